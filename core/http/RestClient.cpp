#include "core/http/RestClient.h"

#include <QMutexLocker>
#include <QSslConfiguration>
#include <QUrl>

QMutex RestClient::g_restClientMutex;

namespace {

QSslCertificate& storedServerCertificate()
{
    static QSslCertificate certificate;
    return certificate;
}

QMutex& serverCertificateMutex()
{
    static QMutex mutex;
    return mutex;
}

} // namespace

RestClient::RestClient(const QString& host, int port, const QString& pathPrefix, bool verifyPeer)
    : m_verifyPeer(verifyPeer)
{
    setHost(host);
    setPort(port);
    setPathPrefix(pathPrefix);
}

RestClient::~RestClient() = default;

QString RestClient::host() const
{
    QMutexLocker locker(&g_restClientMutex);
    return m_host;
}

int RestClient::port() const
{
    QMutexLocker locker(&g_restClientMutex);
    return m_port;
}

QString RestClient::pathPrefix() const
{
    QMutexLocker locker(&g_restClientMutex);
    return m_pathPrefix;
}

QString RestClient::sharedSecret() const
{
    QMutexLocker locker(&g_restClientMutex);
    return m_sharedSecret;
}

void RestClient::setHost(const QString& host)
{
    QMutexLocker locker(&g_restClientMutex);
    if (!m_host.isEmpty() && m_host != host)
        emit NetworkManager::instance()->signalUpdateCookies(m_host, host);
    m_host = host;
}

void RestClient::setPort(int port)
{
    QMutexLocker locker(&g_restClientMutex);
    m_port = port;
}

void RestClient::setPathPrefix(const QString& prefix)
{
    QMutexLocker locker(&g_restClientMutex);
    m_pathPrefix = prefix;
    if (!m_pathPrefix.isEmpty() && !m_pathPrefix.endsWith(QLatin1Char('/')))
        m_pathPrefix += QLatin1Char('/');
}

void RestClient::setSharedSecret(const QString& secret)
{
    QMutexLocker locker(&g_restClientMutex);
    m_sharedSecret = secret;
}

void RestClient::setCookies(const QList<QNetworkCookie>& cookies)
{
    QMutexLocker locker(&g_restClientMutex);
    emit NetworkManager::instance()->signalSetCookies(cookies);
}

QSslCertificate RestClient::getBvxserverCertificate()
{
    QMutexLocker locker(&serverCertificateMutex());
    return storedServerCertificate();
}

void RestClient::setBvxserverCertificate(const QSslCertificate& certificate)
{
    QMutexLocker locker(&serverCertificateMutex());
    storedServerCertificate() = certificate;
}

QString RestClient::getFullUrl(const QString& path) const
{
    QMutexLocker locker(&g_restClientMutex);
    return QStringLiteral("https://%1:%2/%3%4").arg(m_host, QString::number(m_port), m_pathPrefix, path);
}

QNetworkRequest RestClient::request(const QString& path, const QByteArray& contentType,
                                    const CertAndPKey& clientCertificate, const AdminInfo& admin) const
{
    QNetworkRequest prepared(QUrl::fromUserInput(getFullUrl(path)));
    if (!admin.adminKey.isEmpty()) {
        prepared.setRawHeader(NetworkManager::AdminKeyHeader, admin.adminKey.toUtf8());
        prepared.setRawHeader(NetworkManager::AdminNameHeader, admin.adminName.toUtf8());
    }
    prepared.setRawHeader(NetworkManager::AdminAcceptLanguageHeader, NetworkManager::AdminAcceptLanguageValue.toUtf8());
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    if (!contentType.isEmpty())
        prepared.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    const QString secret = sharedSecret();
    if (!secret.isEmpty())
        prepared.setRawHeader("Authorization", secret.toUtf8().toBase64());
    if (!clientCertificate.certificate().isNull()) {
        configuration.setLocalCertificate(clientCertificate.certificate());
        configuration.setPrivateKey(clientCertificate.privateKey());
    }
    if (m_verifyPeer) {
        configuration.setPeerVerifyMode(QSslSocket::AutoVerifyPeer);
        const QSslCertificate pinned = getBvxserverCertificate();
        if (!pinned.isNull())
            configuration.setCaCertificates({ pinned });
    } else {
        configuration.setPeerVerifyMode(QSslSocket::QueryPeer);
    }
    prepared.setSslConfiguration(configuration);
    return prepared;
}
