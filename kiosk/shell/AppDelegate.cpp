#include "kiosk/shell/AppDelegate.h"

#include "core/foundation/CommandLineOptions.h"
#include "kiosk/AppHost.h"
#include "kiosk/shell/ShellChannel.h"
#include "kiosk/shell/SingleInstanceGuard.h"

#include <QApplication>
#include <QLibrary>
#include <QWidget>

#include <cstdio>
#include <cstring>

namespace kiosk::shell {

namespace {

// As the daemon answers -h.
constexpr int kExitUsage = 1;

const char kUsage[] = "Brevane Kiosk <params>:\n"
                      "--help/-h, this help message\n"
                      "--verify/-verify, ask the client to verify this device, then quit\n"
                      "--silent/-silent, no log lines on the console\n";

void logLine(const QString& text)
{
    std::fprintf(stderr, "[%s] %s\n", qPrintable(AppDelegate::logTag()), qPrintable(text));
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(AppDelegate::logTag());
    resize(1024, 600);
}

bool AppDelegate::isVerificationLaunch(int argc, const char* const* argv)
{
    for (const char* flag : { "--verify", "-verify" }) {
        for (int index = 1; index < argc; ++index) {
            if (argv[index] && std::strcmp(argv[index], flag) == 0)
                return true;
        }
    }
    return false;
}

bool AppDelegate::handleReopen(bool hasVisibleWindows)
{
    if (!m_started) {
        m_started = true;
        return false;
    }
    if (hasVisibleWindows)
        return true;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->windowType() != Qt::Window && window->windowType() != Qt::Dialog)
            continue;
        if (!window->isVisible())
            window->show();
        window->raise();
        window->activateWindow();
    }
    return true;
}

QString appLibraryPath()
{
    const QString named = qEnvironmentVariable("BV_KIOSK_APP_LIBRARY");
    if (!named.isEmpty())
        return named;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/" BV_KIOSK_APP_FILE_NAME);
}

int runKioskShell(int argc, char** argv)
{
    // Before the application, which needs a display.
    if (BV::CommandLine::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitUsage;
    }
    const bool verifying = AppDelegate::isVerificationLaunch(argc, argv);
    QApplication application(argc, argv);
    // What Qt took for itself is no longer among them.
    BV::CommandLine::warnOfUnknownOptions(QStringLiteral("Brevane Kiosk"), application.arguments(),
                                          { QStringLiteral("--verify"), QStringLiteral("-verify"),
                                            QStringLiteral("--silent"), QStringLiteral("-silent") });
    application.setQuitOnLastWindowClosed(false);

    SingleInstanceGuard guard;
    if (!verifying && !guard.acquire()) {
        logLine(QStringLiteral("Another instance is running, quitting"));
        guard.notifyRunningInstance();
        return 0;
    }

    QLibrary library(appLibraryPath());
    const auto entry = reinterpret_cast<BvKioskAppEntryPoint>(library.resolve(kAppEntryPointName));
    if (!entry) {
        logLine(QStringLiteral("Cannot load App: ") + library.errorString());
        return 1;
    }

    // The host outlives the window, which owns App's root.
    ShellChannel host(application.arguments());
    MainWindow window;
    AppDelegate delegate;
    QObject::connect(&guard, &SingleInstanceGuard::showWindowRequested, &window, [&host]() { host.showMainWindow(); });
    if (QWidget* root = entry(&host))
        window.setCentralWidget(root);
    return application.exec();
}

} // namespace kiosk::shell
