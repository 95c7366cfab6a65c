#include "core/net/ImagingRestClient.h"

#include "core/foundation/DLog.h"
#include "core/net/SSLCertificateTrustStore.h"

#include <QNetworkReply>
#include <QSet>
#include <QSslConfiguration>
#include <QUuid>

const QString ImagingRestClient::kPathPrefix = QStringLiteral("imaging");
QMap<QString, ImagingRestClient*> ImagingRestClient::_instances;

ImagingRestClient::ImagingRestClient(const QString& name)
    : DjangoRestClient(QString(), 0, kPathPrefix, true)
    , m_name(name)
{
}

ImagingRestClient::~ImagingRestClient() = default;

ImagingRestClient* ImagingRestClient::instance(const QString& name)
{
    ImagingRestClient*& client = _instances[name];
    if (!client)
        client = new ImagingRestClient(name);
    return client;
}

bool ImagingRestClient::exists(const QString& name)
{
    return _instances.contains(name);
}

void ImagingRestClient::destroyInstance(const QString& name)
{
    const auto entry = _instances.find(name);
    if (entry == _instances.end())
        return;
    entry.value()->deleteLater();
    _instances.erase(entry);
}

void ImagingRestClient::updateServerList(const gpb_server::DjangoServerDataList& list, bool checkOnline)
{
    QSet<QString> names;
    for (const gpb_server::DjangoServerData& entry : list.items()) {
        const QString name = entry.has_uuid() && !entry.uuid().empty() ? QString::fromStdString(entry.uuid())
                                                                        : QUuid::createUuid().toString();
        names.insert(name);
        instance(name)->configure(entry, checkOnline);
    }
    for (const QString& name : _instances.keys()) {
        if (!names.contains(name))
            destroyInstance(name);
    }
}

QStringList ImagingRestClient::instanceNames()
{
    return _instances.keys();
}

QNetworkRequest ImagingRestClient::request(const QString& path, const QByteArray& contentType,
                                           const CertAndPKey& clientCertificate, const AdminInfo& admin) const
{
    QNetworkRequest prepared = DjangoRestClient::request(path, contentType, clientCertificate, admin);
    QSslConfiguration configuration = prepared.sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setCaCertificates(QSslConfiguration::defaultConfiguration().caCertificates()
                                    + SSLCertificateTrustStore::folderCertificates());
    prepared.setSslConfiguration(configuration);
    return prepared;
}

NetworkReply ImagingRestClient::blockingUpdateSharedKey(const QString& key)
{
    return blockingPut(QStringLiteral("set_shared_key/"), key);
}

void ImagingRestClient::updateAdminUserData(const QString& user, const QString& password)
{
    post(QStringLiteral("set_admin_settings/"), this, &ImagingRestClient::adminUserDataUpdated,
         QVariantMap { { QStringLiteral("user"), user }, { QStringLiteral("pwd"), password } });
}

void ImagingRestClient::getServerInfo()
{
    get(QStringLiteral("get_information/"), this, &ImagingRestClient::slotServerInfoFetched);
}

void ImagingRestClient::adminUserDataUpdated(const NetworkReply& reply)
{
    if (!reply.errorString.isEmpty())
        DLOG(FATAL, "Error while setting imaging admin credentials to appliance %1: %2", reply.request.url(),
             reply.errorMessage());
    else
        DLOG(TRACE, "Successfully sent imaging admin credentials to appliance: %1", reply.request.url());
}

void ImagingRestClient::slotServerInfoFetched(const NetworkReply& reply)
{
    if (reply.errorString.isEmpty()) {
        emit serverInfoFetched(m_name, reply.json.toMap());
        return;
    }
    switch (reply.networkError) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::UnknownNetworkError:
        emit serverInfoFetched(m_name, {});
        return;
    default:
        emit serverInfoFetched(m_name, { { QStringLiteral("error"), reply.statusCode } });
    }
}

DashBoardClient::DashBoardClient()
    : DjangoRestClient(QStringLiteral("127.0.0.1"), 20445, QStringLiteral("dashboard"), true)
{
}
