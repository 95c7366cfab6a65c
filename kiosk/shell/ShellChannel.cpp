#include "kiosk/shell/ShellChannel.h"

#include "kiosk/shell/NetworkInterfaceNames.h"

#include <pwd.h>
#include <unistd.h>

namespace kiosk::shell {

QString loggedInUserName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

ShellChannel::ShellChannel(QStringList arguments)
    : m_arguments(std::move(arguments))
{
}

QVariant ShellChannel::invokeMethod(const QString& method, const QVariant& argument)
{
    if (method == QLatin1String("getLoggedInUserName"))
        return loggedInUserName();
    if (method == QLatin1String("getNetworkInterfaceDisplayName"))
        return networkInterfaceDisplayName(argument);
    return notImplemented();
}

QVariant ShellChannel::invokeAppMethod(const QString& method, const QVariant& argument)
{
    return m_app ? m_app->invokeMethod(method, argument) : QVariant();
}

} // namespace kiosk::shell
