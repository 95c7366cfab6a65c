#include "core/net/ClientSecurityContext.h"

#include "core/bus/Subjects.h"
#include "core/crypto/CertAndPKey.h"
#include "core/foundation/DLog.h"
#include "core/net/NetMetrics.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "core/net/Security.h"
#include "core/net/SslSocket.h"

#include <QSslSocket>

#include <algorithm>

namespace BV {

namespace {

bool peerIsAmongCaCertificates(const SslSocket* socket)
{
    const QSslCertificate peer = socket->peerCertificate();
    return !peer.isNull() && socket->sslConfiguration().caCertificates().contains(peer);
}

// True when the presented chain, followed by signatures from its first certificate upwards,
// reaches one of the anchors: a certificate that is an anchor or is signed by one. Certificates
// sent along that signed nothing on the way are never looked at.
bool chainReachesAnchor(const QList<QSslCertificate>& chain, const QList<QSslCertificate>& anchors)
{
    if (chain.isEmpty() || anchors.isEmpty())
        return false;
    QSslCertificate current = chain.first();
    QList<QSslCertificate> above = chain.mid(1);
    for (;;) {
        const QByteArray pem = current.toPem();
        for (const QSslCertificate& anchor : anchors) {
            if (anchor == current || CertAndPKey::checkSignature(pem, anchor))
                return true;
        }
        const auto issuer = std::find_if(above.begin(), above.end(), [&pem](const QSslCertificate& candidate) {
            return CertAndPKey::checkSignature(pem, candidate);
        });
        if (issuer == above.end())
            return false;
        current = *issuer;
        above.erase(issuer);
    }
}

// A lone host-name mismatch on a server link is excused for a chain to a CA an administrator
// put in the trust-store folder, never for one through the CA for clients: that CA signs every
// enrolled client, whose certificate would otherwise pass as the server.
bool mismatchExcused(const QList<QSslCertificate>& chain)
{
    return chainReachesAnchor(chain, SSLCertificateTrustStore::folderCertificates())
        && !chainReachesAnchor(chain, Security::caForClientsCertsCopy());
}

bool namesServingNode(const QSslCertificate& certificate)
{
    const auto matches = [](const QString& name) {
        return name.compare(msg::kBoosterOrServerHostname, Qt::CaseInsensitive) == 0;
    };
    const QList<QString> dnsNames = certificate.subjectAlternativeNames().values(QSsl::DnsEntry);
    const QStringList commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    return std::any_of(dnsNames.cbegin(), dnsNames.cend(), matches)
        || std::any_of(commonNames.cbegin(), commonNames.cend(), matches);
}

void pinnedCertificateCallback(SslSocket* socket, const QList<QSslError>& errors)
{
    if (peerIsAmongCaCertificates(socket)) {
        socket->ignoreSslErrors();
        return;
    }
    if (dlog_level_enabled(FATAL)) {
        for (const QSslError& error : errors)
            DLOG(FATAL, "SSL Error %1", error.errorString());
    }
}

} // namespace

ClientSecurityContext::ClientSecurityContext(bool tls, SslErrorCallback callback)
    : useTls(tls)
    , sslConfiguration(tls ? QSslConfiguration::defaultConfiguration() : QSslConfiguration())
    , sslErrorCallback(std::move(callback))
{
}

void ClientSecurityContext::pinCertificateChain(const QList<QSslCertificate>& chain)
{
    pinnedChain = chain;
    sslErrorCallback = &pinnedCertificateCallback;
    sslConfiguration.setCaCertificates({ certificate() });
    sslConfiguration.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
}

QSslCertificate ClientSecurityContext::certificate() const
{
    return pinnedChain.isEmpty() ? QSslCertificate() : pinnedChain.first();
}

void sslServerErrorCallback(SslSocket* socket, const QList<QSslError>& errors)
{
    if (peerIsAmongCaCertificates(socket)) {
        socket->ignoreSslErrors();
        return;
    }
    if (errors.size() == 1 && errors.first().error() == QSslError::HostNameMismatch
        && mismatchExcused(socket->peerCertificateChain())) {
        DLOG(TRACE, "The bvxserver certificate is for a host name not matching the configuration (%1). Ignoring Error.",
             socket->peerName());
        socket->ignoreSslErrors();
        return;
    }
    if (CertAndPKey(socket->peerCertificate(), QSslKey()).systemCheckCertificate()) {
        socket->ignoreSslErrors();
        return;
    }
    for (qsizetype i = 0; i < errors.size(); ++i) {
        DLOG(FATAL, "SSL Error connecting to bvxserver %1", errors[i].errorString());
        if (i == 0)
            addToCounter("connection_error_total", "error while creating socket connection", {}, 1,
                         "sslServerErrorCallback");
    }
}

void boosterSSLErrorCallback(SslSocket* socket, const QList<QSslError>& errors)
{
    const QSslCertificate peer = socket->peerCertificate();
    if (Security::isCertificateInCrl(peer)) {
        DLOG(FATAL, "serial number 0x%1 is in CRL, connection will be dropped",
             QString::fromLatin1(peer.serialNumber()).remove(QLatin1Char(':')));
        // Called after a handshake without errors: nothing is left to refuse, so drop the link.
        if (socket->isEncrypted())
            socket->abort();
        return;
    }
    if (errors.isEmpty()) {
        socket->ignoreSslErrors();
        return;
    }
    const bool mismatchesOnly = std::all_of(errors.cbegin(), errors.cend(), [](const QSslError& error) {
        return error.error() == QSslError::HostNameMismatch;
    });
    if (mismatchesOnly && namesServingNode(peer)) {
        socket->ignoreSslErrors();
        return;
    }
    if (dlog_level_enabled(FATAL)) {
        for (const QSslError& error : errors)
            DLOG(FATAL, "SSL Error connecting to booster %1: %2", socket->peerAddress(), error.errorString());
    }
}

} // namespace BV
