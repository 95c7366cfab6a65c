#include "core/http/NetworkManager.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/WaitForResult.h"
#include "platform/OperatingSystem.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QMutexLocker>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSysInfo>

const QByteArray NetworkManager::AdminKeyHeader = "BVAdminId";
const QByteArray NetworkManager::AdminNameHeader = "BVAdminName";
const QByteArray NetworkManager::AdminAcceptLanguageHeader = "accept-language";
const QString NetworkManager::AdminAcceptLanguageValue = QStringLiteral("en,*");
const QByteArray NetworkManager::BrevaneUIHeader = "Brevane-UI";
const QByteArray NetworkManager::BrevaneUIValue = "Corvel";
const QByteArray NetworkManager::OsTypeHeader = "Os-Type";
const QByteArray NetworkManager::PlatformHeader = "Platform";
const QString NetworkManager::kRequestNotSent = QStringLiteral("Request not sent");

namespace {

std::atomic<NetworkManager*> s_overrideInstance { nullptr };

// A cookie jar whose whole content can be read and replaced.
class CookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    using QNetworkCookieJar::allCookies;
    using QNetworkCookieJar::setAllCookies;
};

CookieJar* jarOf(QNetworkAccessManager* manager)
{
    return static_cast<CookieJar*>(manager->cookieJar());
}

} // namespace

namespace NetworkPrivate {

NetworkManagerWorker::NetworkManagerWorker() = default;

NetworkManagerWorker::~NetworkManagerWorker() = default;

QByteArray NetworkManagerWorker::managerKey(const QNetworkRequest& request)
{
    // Qt reuses a kept-alive connection for any request to the same host and port on a manager,
    // whatever that request's TLS settings: requests that verify their peer differently must not
    // share one, or a strict request could ride on a connection nobody verified.
    const QSslConfiguration configuration = request.sslConfiguration();
    QByteArray key = configuration.localCertificate().digest(QCryptographicHash::Sha256);
    key += '|' + QByteArray::number(static_cast<int>(configuration.peerVerifyMode()));
    for (const QSslCertificate& authority : configuration.caCertificates())
        key += '|' + authority.digest(QCryptographicHash::Sha256);
    return key;
}

QNetworkAccessManager* NetworkManagerWorker::manager(const QNetworkRequest& request)
{
    const QByteArray key = managerKey(request);
    if (QNetworkAccessManager* existing = m_managers.value(key)) {
        m_recentKeys.move(m_recentKeys.indexOf(key), m_recentKeys.size() - 1);
        return existing;
    }
    auto* manager = new QNetworkAccessManager(this);
    auto* jar = new CookieJar(manager);
    jar->setAllCookies(m_defaultCookies);
    manager->setCookieJar(jar);
    m_managers.insert(key, manager);
    m_recentKeys.append(key);
    freeIdleManagers(manager);
    return manager;
}

void NetworkManagerWorker::freeIdleManagers(const QNetworkAccessManager* keep)
{
    for (qsizetype index = 0; index < m_recentKeys.size() && m_managers.size() > kKeptManagers;) {
        QNetworkAccessManager* candidate = m_managers.value(m_recentKeys.at(index));
        // Replies are children of their manager until they are deleted.
        if (candidate == keep || !candidate->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).isEmpty()) {
            ++index;
            continue;
        }
        m_managers.remove(m_recentKeys.takeAt(index));
        delete candidate;
    }
}

void NetworkManagerWorker::sendRequest(NetworkReplyWrapper* wrapper, const QNetworkRequest& request,
                                       const QByteArray& verb)
{
    DLOG(TRACE, "%1, _NetworkManagerWorker::sendRequest", reinterpret_cast<quintptr>(this));
    QNetworkAccessManager* target = manager(request);
    wrapper->send(target, request, verb);
}

void NetworkManagerWorker::updateCookies(const QString& oldHost, const QString& newHost)
{
    for (QNetworkAccessManager* manager : std::as_const(m_managers)) {
        CookieJar* jar = jarOf(manager);
        QList<QNetworkCookie> cookies = jar->allCookies();
        for (QNetworkCookie& cookie : cookies) {
            if (cookie.domain().isEmpty() || cookie.domain().compare(oldHost, Qt::CaseInsensitive) == 0)
                cookie.setDomain(newHost.toLower());
        }
        jar->setAllCookies(cookies);
    }
}

void NetworkManagerWorker::setCookies(const QList<QNetworkCookie>& cookies)
{
    m_defaultCookies = cookies;
    for (QNetworkAccessManager* manager : std::as_const(m_managers))
        jarOf(manager)->setAllCookies(cookies);
}

NetworkManagerThread::NetworkManagerThread(NetworkManager* manager)
    : QThread(manager)
    , m_worker(new NetworkManagerWorker)
{
    setObjectName(QStringLiteral("Network"));
    qRegisterMetaType<NetworkReplyWrapper*>("NetworkReplyWrapper*");
    qRegisterMetaType<NetworkReply>("NetworkReply");
    qRegisterMetaType<SharedHttpData>("SharedHttpData");
    m_worker->moveToThread(this);
    connect(manager, &NetworkManager::signalUpdateCookies, m_worker, &NetworkManagerWorker::updateCookies);
    connect(manager, &NetworkManager::signalSetCookies, m_worker, &NetworkManagerWorker::setCookies);
    connect(manager, &NetworkManager::sendCustomRequest, m_worker, &NetworkManagerWorker::sendRequest);
}

NetworkManagerThread::~NetworkManagerThread()
{
    quit();
    wait();
}

void NetworkManagerThread::run()
{
    exec();
    delete m_worker;
}

} // namespace NetworkPrivate

NetworkManager::NetworkManager()
{
    m_thread = new NetworkPrivate::NetworkManagerThread(this);
    if (QCoreApplication* application = QCoreApplication::instance())
        moveToThread(application->thread());
    m_thread->start(QThread::InheritPriority);
    // The network thread ends while the application and Qt's TLS back end are still there, not
    // at exit, even when no event loop ran since this was made.
    qAddPostRoutine(&NetworkManager::appTerminated);
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &NetworkManager::clean);
}

NetworkManager::~NetworkManager()
{
    clean();
}

NetworkManager* NetworkManager::instance()
{
    if (NetworkManager* replacement = s_overrideInstance.load())
        return replacement;
    return BV::BVSingleton<NetworkManager>::instance();
}

void NetworkManager::setQAInstance(NetworkManager* manager)
{
    s_overrideInstance.store(manager);
}

void NetworkManager::appTerminated()
{
    instance()->clean();
}

void NetworkManager::clean()
{
    QMutexLocker locker(&m_mutex);
    NetworkPrivate::NetworkManagerThread* thread = m_thread;
    m_thread = nullptr;
    delete thread;
}

AdminInfo NetworkManager::adminInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_adminInfo;
}

void NetworkManager::setAdminInfo(const AdminInfo& admin)
{
    QMutexLocker locker(&m_mutex);
    m_adminInfo = admin;
}

QNetworkRequest NetworkManager::prepared(const QNetworkRequest& request) const
{
    QNetworkRequest copy(request);
    const AdminInfo admin = adminInfo();
    if (!admin.adminKey.isEmpty()) {
        copy.setRawHeader(AdminKeyHeader, admin.adminKey.toUtf8());
        copy.setRawHeader(AdminNameHeader, admin.adminName.toUtf8());
    }
    copy.setRawHeader(AdminAcceptLanguageHeader, AdminAcceptLanguageValue.toUtf8());
    copy.setRawHeader(BrevaneUIHeader, BrevaneUIValue);
    copy.setRawHeader("referer", request.url().toString().toUtf8());
    copy.setRawHeader(OsTypeHeader, BV::Platform::operatingSystemName().toUtf8());
    copy.setRawHeader(PlatformHeader, QSysInfo::currentCpuArchitecture().toUtf8());
    if (copy.transferTimeout() == 0)
        copy.setTransferTimeout(kDefaultTransferTimeoutMs);
    // Every redirect comes back to the wrapper, which follows it under its own rules.
    copy.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return copy;
}

NetworkReply NetworkManager::operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                                         NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait)
{
    if (m_requestsDisabled.load()) {
        delete wrapper;
        return NetworkReply::cancelled(kRequestNotSent);
    }
    const QNetworkRequest copy = prepared(request);
    {
        QMutexLocker locker(&m_mutex);
        if (!m_thread) {
            locker.unlock();
            delete wrapper;
            return NetworkReply::cancelled(kRequestNotSent);
        }
        wrapper->moveToThread(m_thread);
        // The body objects are used on the network thread from now on.
        const SharedHttpData& data = wrapper->requestData();
        for (QObject* body : { static_cast<QObject*>(data.bodyBuffer.get()), static_cast<QObject*>(data.multiPart.get()) }) {
            if (body && body->thread() == QThread::currentThread())
                body->moveToThread(m_thread);
        }
    }
    const auto start = [this, wrapper, &copy, &verb] { emit sendCustomRequest(wrapper, copy, verb); };
    if (!wait) {
        start();
        return NetworkReply();
    }
    try {
        return waitForResult<NetworkReply>(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, start);
    } catch (const std::runtime_error& error) {
        DLOG(FATAL, "Failed to wait for result on URL %1: %2", request.url(), error.what());
        return NetworkReply::cancelled(QString::fromUtf8(error.what()));
    }
}

NetworkReply NetworkManager::blocking(const QNetworkRequest& request, const QByteArray& verb, const QByteArray& body,
                                      const std::shared_ptr<QIODevice>& device)
{
    auto* wrapper = new NetworkPrivate::NetworkReplyWrapper(SharedHttpData(body, QByteArray()), device);
    NetworkReply reply = instance()->operateImpl(request, verb, wrapper, true);
    reply.outputDevice = device;
    return reply;
}

NetworkReply NetworkManager::blockingGet(const QNetworkRequest& request, const std::shared_ptr<QIODevice>& device)
{
    return blocking(request, "GET", {}, device);
}

NetworkReply NetworkManager::blockingPut(const QNetworkRequest& request, const QByteArray& body)
{
    return blocking(request, "PUT", body, {});
}

NetworkReply NetworkManager::blockingPost(const QNetworkRequest& request, const QByteArray& body)
{
    return blocking(request, "POST", body, {});
}

NetworkReply NetworkManager::blockingDelete(const QNetworkRequest& request)
{
    return blocking(request, "DELETE", {}, {});
}

NetworkReply NetworkManager::blockingPatch(const QNetworkRequest& request, const QByteArray& body)
{
    return blocking(request, "PATCH", body, {});
}
