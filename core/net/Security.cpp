#include "core/net/Security.h"

#include "core/bus/RevocationListSource.h"
#include "core/crypto/CertAndPKey.h"
#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Clock.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/http/AuthRestClient.h"
#include "core/http/NetworkManager.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkRequest>
#include <QSslConfiguration>

#include <openssl/bn.h>
#include <openssl/pem.h>

#include <algorithm>
#include <atomic>
#include <limits>

std::mutex gRevocationListMutex;
// The last refresh loaded the lists of every CA for clients; until one does, every check tries.
std::atomic<bool> gRevocationListsCurrent { false };
std::vector<CertificateRevocationList> Security::_revocationListVector;
const QString Security::kCaForClientsFileName = QStringLiteral("ca_for_clients.crt");

namespace {

std::atomic<Security*> registeredIdentity { nullptr };

std::mutex& caForClientsMutex()
{
    static std::mutex mutex;
    return mutex;
}


// The bus trusts the loaded lists beside its CA; it reads them through this source.
[[maybe_unused]] const bool g_revocationListsGivenToBus = (msg::nats::setRevocationListSource(&Security::revocationListData), true);

// The serial as a signed 64-bit number; nothing when it needs more bits.
std::optional<long long> serialOf(const ASN1_INTEGER* serial)
{
    int64_t value = 0;
    if (ASN1_INTEGER_get_int64(&value, serial) != 1)
        return std::nullopt;
    return static_cast<long long>(value);
}

struct BignumFree {
    void operator()(BIGNUM* number) const { BN_free(number); }
};

// Where the list of this CA is published: its distribution point, else the certificate service.
QUrl revocationListAddress(const QSslCertificate& caCertificate)
{
    const QUrl distributionPoint = CertAndPKey(caCertificate, QSslKey()).crlUrl();
    if (!distributionPoint.isEmpty() && distributionPoint.host() != QLatin1String("localhost"))
        return distributionPoint;
    DLOG(DEBUG, "[%1]: No CRL in CA for clients.", "updateRevokedSerialNumbersAndCheckCA");
    const AuthRestClient* service = AuthRestClient::instance();
    return QUrl(qstr("https://%1:%2/crl/ca_for_clients.crl", service->host(), service->port()));
}

} // namespace

Security::Security(const QString& certificateFolder, QString keyFileName, QString certificateFileName,
                   QObject* parent)
    : QObject(parent)
    , m_certificateFolder(certificateFolder)
    , m_keyFileName(std::move(keyFileName))
    , m_certificateFileName(std::move(certificateFileName))
{
    // A check asked for on another thread runs on the identity's.
    connect(this, &Security::signalCheckCertificate, this, &Security::slotCheckCertificate);
    expiryTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(kExpiryCheckPeriod).count(),
                      Qt::CoarseTimer, this);
}

QString Security::privateKeyPath() const
{
    return m_certificateFolder.filePath(m_keyFileName);
}

QString Security::certificatePath() const
{
    return m_certificateFolder.filePath(m_certificateFileName);
}

QString Security::caForClientsPath() const
{
    return m_certificateFolder.filePath(kCaForClientsFileName);
}

CertAndPKey Security::getCertificate() const
{
    // Every request and download asks for the identity: its files are read and decoded again
    // only once one of them changed.
    const QString certificateFile = certificatePath();
    const QString keyFile = privateKeyPath();
    const auto stampsNow = [&] {
        return BV::FileSystem::fileStamp(certificateFile) + '\n' + BV::FileSystem::fileStamp(keyFile);
    };
    const QByteArray stamps = stampsNow();
    {
        const std::lock_guard lock(m_identityMutex);
        if (m_identityRead && m_identityRead->stamps == stamps)
            return m_identityRead->identity;
    }
    const QSslCertificate certificate(readIdentityFile(certificateFile), QSsl::Pem);
    const QSslKey key(readIdentityFile(keyFile), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey, QByteArray());
    const CertAndPKey identity(certificate, key);
    // Kept only when the files did not change while they were read.
    if (stampsNow() == stamps) {
        const std::lock_guard lock(m_identityMutex);
        m_identityRead = IdentityRead { stamps, identity };
    }
    return identity;
}

BV::ClientSecurityContext* Security::securityContext()
{
    if (!m_securityContext)
        m_securityContext = std::make_unique<BV::ClientSecurityContext>(true);
    return m_securityContext.get();
}

QByteArray Security::readIdentityFile(const QString& path, bool* opened)
{
    // The identity's files are small; anything larger than this is not one of them.
    constexpr qint64 kMaxIdentityFileSize = 1 << 20;
    QFile file(path);
    const bool open = file.open(QIODevice::ReadOnly) && !file.isSequential() && file.size() <= kMaxIdentityFileSize;
    if (opened)
        *opened = open;
    return open ? file.readAll() : QByteArray();
}

Security* Security::clientIdentity()
{
    return registeredIdentity.load(std::memory_order_acquire);
}

void Security::setClientIdentity(Security* identity)
{
    registeredIdentity.store(identity, std::memory_order_release);
}

CertificateRevocationList::CertificateRevocationList(const QByteArray& data)
    : m_data(data)
{
    CryptoInitializer::ensureInitialized();
    const BV::crypto::ClearErrorsOnExit clearErrors;
    const BV::crypto::BioPtr buffer = BV::crypto::getBIO(m_data);
    if (!buffer)
        return;
    m_crl.reset(PEM_read_bio_X509_CRL(buffer.get(), nullptr, nullptr, nullptr));
    if (!m_crl)
        return;
    std::set<long long> serials;
    std::set<QByteArray> texts;
    const STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(m_crl.get());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const ASN1_INTEGER* serial = X509_REVOKED_get0_serialNumber(sk_X509_REVOKED_value(revoked, i));
        if (const std::optional<long long> value = serialOf(serial))
            serials.insert(*value);
        const QByteArray text = normalisedSerial(serial);
        if (!text.isEmpty())
            texts.insert(text);
    }
    m_revokedSerials = std::move(serials);
    m_revokedSerialTexts = std::move(texts);
}

bool CertificateRevocationList::containsSerial(const QByteArray& normalised) const
{
    return m_revokedSerialTexts && !normalised.isEmpty() && m_revokedSerialTexts->count(normalised) > 0;
}

bool CertificateRevocationList::checkSignature(const QSslCertificate& caCertificate) const
{
    if (!m_crl || caCertificate.isNull())
        return false;
    const BV::crypto::ClearErrorsOnExit clearErrors;
    const BV::crypto::X509Ptr certificate = BV::crypto::getX509(caCertificate.toPem());
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    return key && X509_CRL_verify(m_crl.get(), key) == 1;
}

QDateTime CertificateRevocationList::nextUpdate() const
{
    const ASN1_TIME* next = m_crl ? X509_CRL_get0_nextUpdate(m_crl.get()) : nullptr;
    if (!next)
        return {};
    const BV::crypto::ClearErrorsOnExit clearErrors;
    const std::unique_ptr<ASN1_TIME, decltype(&ASN1_TIME_free)> epoch(ASN1_TIME_set(nullptr, 0), &ASN1_TIME_free);
    int days = 0;
    int seconds = 0;
    if (!epoch || ASN1_TIME_diff(&days, &seconds, epoch.get(), next) != 1)
        return {};
    return QDateTime::fromSecsSinceEpoch(0, Qt::UTC).addDays(days).addSecs(seconds).toLocalTime();
}

bool CertificateRevocationList::isExpired() const
{
    const QDateTime next = nextUpdate();
    return !next.isValid() || next < BV::Clock::current().now();
}

QByteArray CertificateRevocationList::normalisedSerial(const ASN1_INTEGER* serial)
{
    if (!serial)
        return {};
    const BV::crypto::ClearErrorsOnExit clearErrors;
    const std::unique_ptr<BIGNUM, BignumFree> number(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!number)
        return {};
    char* hex = BN_bn2hex(number.get());
    if (!hex)
        return {};
    QByteArray text(hex);
    OPENSSL_free(hex);
    // The library writes whole bytes: "0A" for ten.
    const bool negative = text.startsWith('-');
    if (negative)
        text.remove(0, 1);
    while (text.size() > 1 && text.startsWith('0'))
        text.remove(0, 1);
    return negative ? '-' + text : text;
}

QByteArray CertificateRevocationList::normalisedSerial(const QSslCertificate& certificate)
{
    if (certificate.isNull())
        return {};
    // The TLS backend's own certificate, when it has one: no text round trip per handshake.
    if (const auto* native = static_cast<const X509*>(certificate.handle()))
        return normalisedSerial(X509_get0_serialNumber(native));
    const BV::crypto::X509Ptr x509 = BV::crypto::getX509(certificate.toPem());
    return x509 ? normalisedSerial(X509_get0_serialNumber(x509.get())) : QByteArray();
}

QList<QSslCertificate>& Security::caForClientsCerts()
{
    static QList<QSslCertificate> certificates;
    return certificates;
}

QList<QSslCertificate> Security::caForClientsCertsCopy()
{
    const std::lock_guard lock(caForClientsMutex());
    return caForClientsCerts();
}

void Security::setCAForClientsCerts(const QList<QSslCertificate>& certificates, bool* outOfDate)
{
    if (certificates == caForClientsCerts()) {
        if (!gRevocationListsCurrent.load())
            updateRevokedSerialNumbersAndCheckCA(outOfDate);
        return;
    }
    {
        const std::lock_guard lock(caForClientsMutex());
        caForClientsCerts() = certificates;
    }
    updateRevokedSerialNumbersAndCheckCA(outOfDate);
}

void Security::updateRevokedSerialNumbersAndCheckCA(bool* outOfDate)
{
    const char* const where = "updateRevokedSerialNumbersAndCheckCA";
    if (outOfDate)
        *outOfDate = false;
    gRevocationListsCurrent.store(false);
    const QList<QSslCertificate> authorities = caForClientsCerts();
    if (authorities.isEmpty()) {
        DLOG(FATAL, "[%1]: No CA for clients has been set.", where);
        return;
    }

    std::vector<CertificateRevocationList> lists;
    for (const QSslCertificate& authority : authorities) {
        QNetworkRequest request(revocationListAddress(authority));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificateChain({});
        tls.setPrivateKey(QSslKey());
        request.setSslConfiguration(tls);
        const QString application = QCoreApplication::applicationName();
        if (!application.isEmpty())
            request.setHeader(QNetworkRequest::UserAgentHeader,
                              qstr("%1/%2", application, BrevaneVersion().toString(3)));
        const NetworkReply reply = NetworkManager::blockingGet(request);
        if (!reply.errorString.isEmpty()) {
            DLOG(FATAL, "Failed to get CRL: %1", reply.errorMessage());
            return;
        }
        CertificateRevocationList list(reply.body);
        if (!list.checkSignature(authority)) {
            DLOG(FATAL, "[%1]: the signature of the CRL could not be checked.", where);
            if (outOfDate)
                *outOfDate = true;
            return;
        }
        lists.push_back(std::move(list));
    }
    replaceRevocationLists(std::move(lists));
    gRevocationListsCurrent.store(true);
    DLOG(INFO, "CRL(s) updated");
}

bool Security::isRevoked(long long serialNumber)
{
    const std::lock_guard lock(gRevocationListMutex);
    for (const CertificateRevocationList& list : _revocationListVector) {
        if (list.revokedSerials() && list.revokedSerials()->count(serialNumber) > 0)
            return true;
    }
    return false;
}

bool Security::isCertificateInCrl(const QSslCertificate& certificate)
{
    {
        // Every handshake asks: without a revoked serial the certificate is not read.
        const std::lock_guard lock(gRevocationListMutex);
        if (std::none_of(_revocationListVector.cbegin(), _revocationListVector.cend(),
                         [](const CertificateRevocationList& list) {
                             return list.revokedSerialTexts() && !list.revokedSerialTexts()->empty();
                         }))
            return false;
    }
    const QByteArray serial = CertificateRevocationList::normalisedSerial(certificate);
    if (serial.isEmpty())
        return false;
    const std::lock_guard lock(gRevocationListMutex);
    for (const CertificateRevocationList& list : _revocationListVector) {
        if (list.containsSerial(serial))
            return true;
    }
    return false;
}

long long Security::revocationCount()
{
    const std::lock_guard lock(gRevocationListMutex);
    long long count = 0;
    for (const CertificateRevocationList& list : _revocationListVector) {
        if (list.revokedSerialTexts())
            count += static_cast<long long>(list.revokedSerialTexts()->size());
    }
    return count;
}

QByteArray Security::revocationListData()
{
    const std::lock_guard lock(gRevocationListMutex);
    QByteArray data;
    for (const CertificateRevocationList& list : _revocationListVector)
        data += list.data();
    return data;
}

void Security::replaceRevocationLists(std::vector<CertificateRevocationList> lists)
{
    // The old lists are freed after the lock is released.
    std::vector<CertificateRevocationList> old;
    {
        const std::lock_guard lock(gRevocationListMutex);
        old.swap(_revocationListVector);
        _revocationListVector = std::move(lists);
    }
}
