#include "core/http/RestClient.h"

#include "core/foundation/DLog.h"
#include "core/foundation/SecretKeys.h"
#include "records/RecordLogText.h"
#include "core/http/JsonHelpers.h"

#include <QMutexLocker>
#include <QSslConfiguration>
#include <QUrl>

QMutex RestClient::g_restClientMutex;

const QByteArray RestClient::kJsonContentType = "application/json";
const QByteArray RestClient::kOctetStreamContentType = "application/octet-stream";
const QByteArray RestClient::kAuthorizationHeader = "Authorization";

namespace {

QMutex& serverCertificateMutex()
{
    static QMutex mutex;
    return mutex;
}

QSslCertificate& storedServerCertificate()
{
    static QSslCertificate certificate;
    return certificate;
}

} // namespace

QVariant toRestValue(const QList<unsigned int>& values)
{
    QVariantList list;
    list.reserve(values.size());
    for (unsigned int value : values)
        list.append(value);
    return list;
}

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

QString RestClient::encodedUrlPart(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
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
        prepared.setRawHeader(kAuthorizationHeader, secret.toUtf8().toBase64());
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

SharedHttpData RestClient::jsonBody(const QVariant& value)
{
    return SharedHttpData(jsonSerialize(value), QByteArray());
}

void RestClient::traceBody(const char* call, const QNetworkRequest& request, const QByteArray& body) const
{
    if (!dlog_level_enabled(TRACE))
        return;
    QString data = BV::redactedBodyText(body, isSecretLogKey);
    // The shared secret never reaches the log, whatever key it was sent under.
    const QString secret = sharedSecret();
    if (!secret.isEmpty()) {
        data.replace(secret, BV::kRedactedText);
        data.replace(QString::fromLatin1(secret.toUtf8().toBase64()), BV::kRedactedText);
    }
    DLOG(TRACE, "RestClient::%1: url is %2, data is %3", call, request.url().toString(), data);
}

NetworkReply RestClient::blockingGet(const QString& path, const CertAndPKey& clientCertificate)
{
    return NetworkManager::blockingGet(request(path, QByteArray(), clientCertificate, AdminInfo()));
}

NetworkReply RestClient::blockingPost(const QString& path, const CertAndPKey& clientCertificate,
                                      const QByteArray& body, const QByteArray& contentType)
{
    return NetworkManager::blockingPost(request(path, contentType, clientCertificate, AdminInfo()), body);
}

NetworkReply RestClient::blockingPost(const QString& path, const QByteArray& body, const QByteArray& contentType,
                                      const AdminInfo& admin)
{
    const QNetworkRequest prepared = request(path, contentType, CertAndPKey(), admin);
    traceBody("blockingPost", prepared, body);
    return NetworkManager::blockingPost(prepared, body);
}

NetworkReply RestClient::blockingPostUnlogged(const QString& path, const QByteArray& body,
                                              const QByteArray& contentType, const AdminInfo& admin)
{
    return NetworkManager::blockingPost(request(path, contentType, CertAndPKey(), admin), body);
}

NetworkReply RestClient::blockingPost(const QString& path, const QVariant& value, const AdminInfo& admin)
{
    return blockingPost(path, jsonSerialize(value), kJsonContentType, admin);
}

NetworkReply RestClient::blockingPut(const QString& path, const QVariant& value, const AdminInfo& admin)
{
    return NetworkManager::blockingPut(request(path, kJsonContentType, CertAndPKey(), admin), jsonSerialize(value));
}

NetworkReply RestClient::blockingPut(const QString& path, const QByteArray& body)
{
    return NetworkManager::blockingPut(request(path, kOctetStreamContentType, CertAndPKey(), AdminInfo()), body);
}

NetworkReply RestClient::blockingDelete(const QString& path, const AdminInfo& admin)
{
    return NetworkManager::blockingDelete(request(path, QByteArray(), CertAndPKey(), admin));
}

NetworkReply RestClient::blockingPatch(const QString& path, const QVariant& value)
{
    const QByteArray body = jsonSerialize(value);
    const QNetworkRequest prepared = request(path, kJsonContentType, CertAndPKey(), AdminInfo());
    traceBody("blockingPatch", prepared, body);
    return NetworkManager::blockingPatch(prepared, body);
}
