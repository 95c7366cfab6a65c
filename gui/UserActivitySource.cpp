#include "gui/UserActivitySource.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kSessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kActive = QStringLiteral("Active");
// A bus that does not answer must not hold the agent's start-up for long.
constexpr int kCallTimeoutMs = 2000;

} // namespace

UserActivitySource::~UserActivitySource() = default;

std::unique_ptr<UserActivitySource> UserActivitySource::createDefault()
{
    return std::make_unique<LogindActivitySource>();
}

LogindActivitySource::LogindActivitySource()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("GetSessionByPID"));
    call << static_cast<quint32>(::getpid());
    const QDBusReply<QDBusObjectPath> reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid())
        return;
    m_sessionPath = reply.value().path();
    bus.connect(kService, m_sessionPath, kProperties, QStringLiteral("PropertiesChanged"), this,
                SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
}

void LogindActivitySource::onPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                               const QStringList& invalidated)
{
    if (interface != kSessionInterface)
        return;
    if (changed.contains(kActive))
        emit activeChanged(changed.value(kActive).toBool());
    else if (invalidated.contains(kActive))
        readActive();
}

void LogindActivitySource::readActive()
{
    QDBusMessage call = QDBusMessage::createMethodCall(kService, m_sessionPath, kProperties, QStringLiteral("Get"));
    call << kSessionInterface << kActive;
    const QDBusReply<QDBusVariant> reply = QDBusConnection::systemBus().call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.isValid())
        emit activeChanged(reply.value().variant().toBool());
}
