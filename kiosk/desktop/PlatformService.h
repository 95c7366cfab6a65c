#pragma once

// The shell's side of the native channel as the kiosk's services see it: the logged-in user and
// the display names of network interfaces.

#include <QFuture>
#include <QString>

#include <optional>

namespace kiosk {

class NativeChannel;

class KioskPlatformService {
public:
    virtual ~KioskPlatformService() = default;
    // The console user's short name; an answer that is no text fails (KioskException).
    virtual QFuture<QString> getLoggedInUserName() = 0;
    // The display name of the interface with that system name ("en0"); none when it has none.
    virtual QFuture<std::optional<QString>> getNetworkInterfaceDisplayName(const QString& bsdName) = 0;
};

// Over the shell's channel: its methods of the same names.
class DesktopPlatformService : public KioskPlatformService {
public:
    explicit DesktopPlatformService(NativeChannel* shell);

    QFuture<QString> getLoggedInUserName() override;
    QFuture<std::optional<QString>> getNetworkInterfaceDisplayName(const QString& bsdName) override;

private:
    NativeChannel* m_shell;
};

} // namespace kiosk
