#include "kiosk/desktop/PlatformService.h"

#include "kiosk/AppHost.h"
#include "kiosk/async/Errors.h"
#include "kiosk/async/Futures.h"

namespace kiosk {

DesktopPlatformService::DesktopPlatformService(NativeChannel* shell)
    : m_shell(shell)
{
}

QFuture<QString> DesktopPlatformService::getLoggedInUserName()
{
    const QVariant answer = m_shell ? m_shell->invokeMethod(QStringLiteral("getLoggedInUserName"), QVariant())
                                    : QVariant();
    if (answer.metaType().id() != QMetaType::QString)
        return failedFuture<QString>(KioskException(QStringLiteral("getLoggedInUserName did not answer a text")));
    return readyFuture(answer.toString());
}

QFuture<std::optional<QString>> DesktopPlatformService::getNetworkInterfaceDisplayName(const QString& bsdName)
{
    const QVariant answer = m_shell ? m_shell->invokeMethod(QStringLiteral("getNetworkInterfaceDisplayName"), bsdName)
                                    : QVariant();
    if (answer.metaType().id() != QMetaType::QString)
        return readyFuture(std::optional<QString>());
    return readyFuture(std::optional<QString>(answer.toString()));
}

} // namespace kiosk
