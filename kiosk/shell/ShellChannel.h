#pragma once

// The shell's side of the native channel, handed to App as its host: it answers
// "getLoggedInUserName" and "getNetworkInterfaceDisplayName" and gives the not-implemented answer
// to any other method, and it calls App's side ("showMainWindow").

#include "kiosk/AppHost.h"

namespace kiosk::shell {

class ShellChannel : public KioskHost {
public:
    explicit ShellChannel(QStringList arguments = {});

    QVariant invokeMethod(const QString& method, const QVariant& argument) override;
    QStringList arguments() const override { return m_arguments; }
    void setAppChannel(NativeChannel* channel) override { m_app = channel; }

    // Calls App's side; null when App has installed none.
    QVariant invokeAppMethod(const QString& method, const QVariant& argument = QVariant());
    // Asks App to show its main window; the answer is not waited for.
    void showMainWindow() { invokeAppMethod(QStringLiteral("showMainWindow")); }

private:
    QStringList m_arguments;
    NativeChannel* m_app = nullptr;
};

// The short name of the process's effective user; empty when it has no passwd entry.
QString loggedInUserName();

} // namespace kiosk::shell
