#include "core/http/DjangoService.h"

#include "core/foundation/DLog.h"
#include "core/transport/GPBUtilities.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QTimerEvent>

namespace BV {

HeartBeatWorker::HeartBeatWorker(DjangoService* service)
    : m_service(service)
{
}

void HeartBeatWorker::start()
{
    m_timer.start(kIntervalMs, Qt::CoarseTimer, this);
    forceHeartBeat();
}

void HeartBeatWorker::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timer.timerId())
        forceHeartBeat();
}

void HeartBeatWorker::forceHeartBeat()
{
    if (!m_timer.isActive())
        return;
    QString query;
    {
        QMutexLocker locker(&DjangoService::g_djangoMutex());
        if (!m_service->m_version.isEmpty())
            query = QStringLiteral("?version=%1").arg(m_service->m_version);
    }
    const QNetworkRequest request =
        m_service->request(QStringLiteral("api/health_check%1").arg(query), QByteArray(), CertAndPKey(), AdminInfo());
    DjangoService* service = m_service;
    NetworkManager::get(request, this, [service](const NetworkReply& reply) { service->setServiceHealthStatus(reply); });
}

QRecursiveMutex& DjangoService::g_djangoMutex()
{
    static QRecursiveMutex mutex;
    return mutex;
}

DjangoService::DjangoService()
    : DjangoService(QString::fromLatin1(kDefaultHost), kDefaultPort)
{
}

DjangoService::DjangoService(const QString& host, int port)
    : RestClient(host, port, QString(), true)
    , m_health(std::make_unique<bv_rest_server::HealthCheck>())
    , m_heartBeatThread(new QThread(this))
    , m_worker(new HeartBeatWorker(this))
{
    qRegisterMetaType<bv_rest_server::HealthCheck>("bv_rest_server::HealthCheck");
    m_worker->moveToThread(m_heartBeatThread);
    // Deleted on its thread: when the application quits, or at the latest when the thread ends.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, m_worker, &QObject::deleteLater);
    connect(m_heartBeatThread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_heartBeatThread->start(QThread::InheritPriority);
    connect(this, &DjangoService::configurationChanged, m_worker, &HeartBeatWorker::forceHeartBeat);
    connect(this, &DjangoService::startHeartBeat, m_worker, &HeartBeatWorker::start);
}

DjangoService::~DjangoService()
{
    m_heartBeatThread->quit();
    if (!m_heartBeatThread->wait(1000)) {
        m_heartBeatThread->terminate();
        m_heartBeatThread->wait(1000);
    }
}

void DjangoService::startHeartBeatTimer()
{
    emit startHeartBeat();
}

void DjangoService::setVersion(const QString& version)
{
    QMutexLocker locker(&g_djangoMutex());
    m_version = version;
}

bool DjangoService::isUp() const
{
    QMutexLocker locker(&g_djangoMutex());
    return m_up;
}

bv_rest_server::HealthCheck DjangoService::serviceHealthStatus() const
{
    QMutexLocker locker(&g_djangoMutex());
    return *m_health;
}

bool DjangoService::serviceConfigured() const
{
    QMutexLocker locker(&g_djangoMutex());
    return m_health->apn_cert_uploaded() && m_health->fcm_status() == bv_rest_server::HealthCheck::FCM_STATUS_OK
        && m_health->root_cert_configured();
}

void DjangoService::setServiceHealthStatus(const NetworkReply& reply)
{
    bv_rest_server::HealthCheck health;
    // Whatever the parser read is taken, also when the body did not parse.
    health.ParsePartialFromArray(reply.body.constData(), static_cast<int>(reply.body.size()));
    const bool up = reply.errorString.isEmpty();
    bool changed = false;
    bv_rest_server::HealthCheck stored;
    {
        QMutexLocker locker(&g_djangoMutex());
        changed = m_firstReply || up != m_up || health.ShortDebugString() != m_health->ShortDebugString();
        m_firstReply = false;
        m_up = up;
        m_health->Swap(&health);
        stored = *m_health;
    }
    if (changed)
        emit serviceStatusChanged(up, stored);
    DLOG(TRACE, "[%1]: MDM/FCM heartbeat reply returned: %2", "setServiceHealthStatus", up);
}

void DjangoService::setConfiguration(const gpb_server::MdmServerConfiguration& configuration)
{
    const QString host = QString::fromStdString(configuration.host());
    const QString secret = QString::fromStdString(configuration.shared_secret());
    const int port = configuration.admin_ssl_port();
    {
        QMutexLocker locker(&g_djangoMutex());
        if (this->host() == host && sharedSecret() == secret && this->port() == port)
            return;
        setSharedSecret(secret);
        setHost(host);
        setPort(port);
    }
    emit configurationChanged();
}

void DjangoService::setConfiguration(const gpb_server::DjangoServerData& data)
{
    gpb_server::MdmServerConfiguration configuration;
    configuration.set_host(data.host());
    configuration.set_admin_ssl_port(data.server_ssl_port());
    configuration.set_shared_secret(data.shared_secret());
    setConfiguration(configuration);
}

void DjangoService::setConfiguration(const gpb_server::Preferences& preferences)
{
    setConfiguration(preferences.mdm());
}

NetworkReply DjangoService::setMDMInformation(const QString& fingerprint, const QVariantMap& body,
                                              bool requestInventoryInfo, int priority)
{
    const QString path = QStringLiteral("api/osx_mdm_information/%1?request_inv_info=%2&priority=%3")
                             .arg(fingerprint, QString::number(requestInventoryInfo ? 1 : 0), QString::number(priority));
    return blockingPost(path, body, AdminInfo());
}

NetworkReply DjangoService::blockingGetPackageHashes(const QString& platform, const QString& app)
{
    // Each value stays one query value, whatever characters it holds.
    const QString path = QStringLiteral("api/get-package-hashes?platform=%1&app=%2")
                             .arg(encodedUrlPart(platform), encodedUrlPart(app));
    return blockingGet(path, CertAndPKey());
}

bool DjangoService::readAndParseGPB(const NetworkReply& reply, google::protobuf::Message& message)
{
    return GPBUtilities::parseMessage(message, reply.body);
}

QByteArray DjangoService::getBytes(const google::protobuf::Message& message)
{
    return GPBUtilities::convertToByteArray(message);
}

} // namespace BV
