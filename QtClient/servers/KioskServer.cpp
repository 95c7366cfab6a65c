#include "QtClient/servers/KioskServer.h"

#include "QtClient/servers/KioskServerThread.h"
#include "QtClient/servers/LocalServerNeighbours.h"
#include "QtClient/policies/ControlCodes.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/http/JsonHelpers.h"

#include <QCoreApplication>
#include <QMetaType>
#include <QSettings>

#include <algorithm>

namespace {

constexpr unsigned long kStopWaitMs = 3000;

QDateTime nowUtc()
{
    return BV::Clock::current().now().toUTC();
}

// An absent date comes before every present one.
bool earlier(const QDateTime& a, const QDateTime& b)
{
    if (a.isValid() != b.isValid())
        return !a.isValid();
    return a.isValid() && a < b;
}

bool loginOrder(const BVIUserLogin& a, const BVIUserLogin& b)
{
    const bool aIn = a.getCurrently_logged_in();
    const bool bIn = b.getCurrently_logged_in();
    if (aIn != bIn)
        return aIn;
    if (aIn)
        return earlier(a.getLogin_date(), b.getLogin_date());
    return earlier(b.getLogout_date(), a.getLogout_date());
}

} // namespace

const QString KioskServer::kUserLoginsKey = QStringLiteral("KioskServerUserLogins");

KioskServer::KioskServer(BV::LocalServerNeighbours* catalog)
    : m_controller(std::make_unique<KioskServerController>())
    , m_catalog(catalog)
{
    loadUserLogins();
    // Carried by the queued connections to and from the listener thread.
    qRegisterMetaType<QGeoPositionInfoSource::Error>("QGeoPositionInfoSource::Error");
    qRegisterMetaType<QGeoPositionInfo>("QGeoPositionInfo");
    qRegisterMetaType<gpb_kiosk::Request>("gpb_kiosk::Request");
    qRegisterMetaType<gpb_kiosk::ControllerState>("gpb_kiosk::ControllerState");
}

KioskServer::KioskServer(std::unique_ptr<KioskServerController>&& controller)
    : m_controller(std::move(controller))
{
    loadUserLogins();
}

KioskServer::~KioskServer()
{
    stopServer();
    saveData();
}

void KioskServer::loadUserLogins()
{
    m_settings = BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, QString());
    // Written by an earlier run, or by anyone who can write the store: what does not read as
    // an array of objects is left out.
    const QVariantList stored = jsonParse(m_settings->value(kUserLoginsKey).toByteArray()).toList();
    for (const QVariant& element : stored) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        BVIUserLogin login = BVIUserLogin::fromVariant(element.toMap());
        login.setUsername(deleteControlCodes(login.getUsername()));
        // The sessions of the last run ended with it; dates and counts stay.
        login.setCurrently_logged_in(false);
        m_userLogins.append(login);
    }
}

void KioskServer::startServer()
{
    if (m_thread)
        return;
    m_thread = std::make_unique<KioskServerThread>();
    KioskServerThread* thread = m_thread.get();
    connect(thread, &KioskServerThread::requestReceived, m_controller.get(), &KioskServerController::submitRequest);
    connect(thread, &KioskServerThread::userLogin, this, &KioskServer::slotUserLogin);
    connect(thread, &KioskServerThread::userLogout, this, &KioskServer::slotUserLogout);
    connect(m_controller.get(), &KioskServerController::stateChanged, thread, &KioskServerThread::slotUpdateState);
    connect(thread, &KioskServerThread::geoLocationError, this, &KioskServer::geoLocationError);
    connect(thread, &KioskServerThread::geoLocationUpdated, this, &KioskServer::geoLocationUpdated);
    connect(this, &KioskServer::tvSessionRequested, thread, &KioskServerThread::startTVSession);
    connect(thread, &KioskServerThread::userNotificationsRequested, this, &KioskServer::userNotificationsRequested);
    connect(this, &KioskServer::sendUserNotifications, thread, &KioskServerThread::sendUserNotifications);
    connect(thread, &KioskServerThread::userNotificationAcknowledged, this,
            &KioskServer::userNotificationAcknowledged);
    connect(this, &KioskServer::sendNewUserNotifications, thread, &KioskServerThread::sendNewUserNotifications);
    thread->start(QThread::InheritPriority);
    DLOG(DEBUG, "KioskServerThread started");
}

void KioskServer::stopServer()
{
    if (!m_thread)
        return;
    m_thread->quit();
    if (!m_thread->wait(kStopWaitMs)) {
        // Ending it by force could leave a lock held, the log's among them.
        DLOG(FATAL, "KioskServerThread did not end within %1 ms; left running", kStopWaitMs);
        m_thread->disconnect();
        disconnect(m_thread.get());
        (void)m_thread.release();
        return;
    }
    m_thread.reset();
    // The logouts of the sockets that closed with the thread.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

bool KioskServer::mayCollectUserData() const
{
    return m_catalog && m_catalog->allowedUserDataCollection();
}

void KioskServer::saveData()
{
    if (!m_userLogins.empty() && mayCollectUserData())
        m_settings->setValue(kUserLoginsKey, jsonSerialize(m_userLogins.toVariant()));
    else
        m_settings->remove(kUserLoginsKey);
    m_settings->sync();
}

void KioskServer::clearUserLogins()
{
    m_settings->remove(kUserLoginsKey);
    m_settings->sync();
}

JsonObjectList<BVIUserLogin> KioskServer::userLoginList() const
{
    if (!mayCollectUserData())
        return {};
    return m_userLogins;
}

JsonObjectList<BVIUserLogin> KioskServer::userLoginListSortedByLoginTime() const
{
    JsonObjectList<BVIUserLogin> sorted = userLoginList();
    std::stable_sort(sorted.begin(), sorted.end(), loginOrder);
    return sorted;
}

void KioskServer::connectGeoPositionInfoSource(QGeoPositionInfoSource* source)
{
    if (!m_thread || !source)
        return;
    KioskServerThread* thread = m_thread.get();
    // Connections by name queue their arguments by the names of their types.
    qRegisterMetaType<QGeoPositionInfoSource::Error>("QGeoPositionInfoSource::Error");
    qRegisterMetaType<QGeoPositionInfo>("QGeoPositionInfo");
    // By name: the source's own slots, not those of the base.
    bool connected = connect(thread, SIGNAL(geoLocationError(QGeoPositionInfoSource::Error)), source,
                             SLOT(geoLocationError(QGeoPositionInfoSource::Error)), Qt::QueuedConnection);
    connected &= bool(connect(thread, SIGNAL(geoLocationUpdated(QGeoPositionInfo)), source,
                              SLOT(updateGeoLocation(QGeoPositionInfo)), Qt::QueuedConnection));
    connected &= bool(connect(thread, SIGNAL(userLogin(QString)), source, SLOT(userLogin())));
    connected &= bool(connect(thread, SIGNAL(userLogout(QString)), source, SLOT(userLogout())));
    if (!connected)
        DLOG(FATAL, "[%1] the location source lacks the kiosk server's slots", "connectGeoPositionInfoSource");
}

void KioskServer::requestGeoLocationUpdate()
{
    if (m_thread)
        QMetaObject::invokeMethod(m_thread.get(), &KioskServerThread::geoLocationReq, Qt::QueuedConnection);
}

void KioskServer::slotUserLogin(QString name)
{
    const QString user = deleteControlCodes(name);
    DLOG(INFO, "[%1] %2", Q_FUNC_INFO, user);
    // An empty name is no user.
    if (user.isEmpty())
        return;
    auto found = std::find_if(m_userLogins.begin(), m_userLogins.end(),
                              [&user](const BVIUserLogin& login) { return login.getUsername() == user; });
    if (found == m_userLogins.end()) {
        BVIUserLogin login;
        login.setUsername(user);
        m_userLogins.append(login);
        found = std::prev(m_userLogins.end());
    }
    found->setCurrently_logged_in(true);
    found->setLogin_count(found->getLogin_count() + 1);
    found->setLogin_date(nowUtc());
    emit loggedInUserDataChanged();
}

void KioskServer::slotUserLogout(QString name)
{
    const QString user = deleteControlCodes(name);
    DLOG(INFO, "[%1] %2", Q_FUNC_INFO, user);
    const auto found = std::find_if(m_userLogins.begin(), m_userLogins.end(),
                                    [&user](const BVIUserLogin& login) { return login.getUsername() == user; });
    if (found == m_userLogins.end())
        return;
    found->setCurrently_logged_in(false);
    found->setLogout_date(nowUtc());
    emit loggedInUserDataChanged();
}
