// bvGUI, the agent of each graphical session: one per user, it reads the daemon's settings,
// opens its own log, puts on the application style, the custom style sheet and the
// translations, and runs the controller until the service manager stops it.
//
// BVGUI_TEST_HOOK makes the tests' cases happen in the running program: "close" sends the
// application a Close event once the controller runs, "throw" lets a standard exception escape.

#include "gui/Installer.h"
#include "gui/TallowStyle.h"
#include "gui/UnquittableSingleApplication.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/CommandLineOptions.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/net/NetworkLayer.h"
#include "core/system/SystemProbes.h"
#include "core/system/Translations.h"
#include "core/transport/DataPathSetup.h"

#include <QDir>
#include <QEvent>
#include <QTimer>

#include <cstdio>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <unistd.h>

// Outside every namespace, as the resource initialisers are.
static void registerResources()
{
    Q_INIT_RESOURCE(BVKioskLib);
    initGuiLibResources();
}

namespace {

// As the daemon answers -h.
constexpr int kExitUsage = 1;

const char kUsage[] = "bvGUI <params>:\n"
                      "--help/-h, this help message\n"
                      "-verify/--verify, handled by Brevane Kiosk now: says so and exits with 1\n";

int debugLevelSetting()
{
    BV::PrefManager* preferences = BV::BVSingleton<BV::PrefManager>::instance();
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    return preferences->debugLevel;
}

int runAgent(int& argc, char** argv)
{
    // Before the application, which needs a display.
    if (BV::CommandLine::asksForHelp(argc, argv)) {
        std::fputs(kUsage, stdout);
        return kExitUsage;
    }
    UnquittableSingleApplication app(argc, argv);
    // The machine facts the fingerprint is made from.
    BV::installSystemMachineFacts();
    initMetaTypesAndNetworkLayer(false, QSslSocket::AutoVerifyPeer);
    registerResources();
    QApplication::setStyle(new TallowStyle);

    // What Qt took for itself is no longer among them.
    const QStringList arguments = QCoreApplication::arguments();
    BV::CommandLine::warnOfUnknownOptions(QStringLiteral("bvGUI"), arguments,
                                          {QStringLiteral("-verify"), QStringLiteral("--verify"), QStringLiteral("--silent")});
    if (arguments.contains(QLatin1String("-verify")) || arguments.contains(QLatin1String("--verify"))) {
        std::fputs("--verify and --silent options are now handled by Brevane Kiosk\n", stdout);
        std::fflush(stdout);
        return 1;
    }
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("run"), 5000);
        return 0;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    setupbvGUISetPaths();
    BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QStringLiteral("/usr/local/etc/bvcld.plist"), true);
    dlog_init(BV_GUI_LOGFILE_PATH, debugLevelSetting(), true, "INSTALLER");
    dlog_write_sys_infos();
    DLOG(INFO, "Brevane Installer GUI Version %1", BrevaneVersion().toString(4));
    app.loadStyleSheet(QDir(BV_GUI_CUSTOM_DIR_PATH).absoluteFilePath(QStringLiteral("bvGUI.qss")));
    DLOG(INFO, "Running as user %1 effective %2 name %3", ::getuid(), ::geteuid(),
         BV::Utilities::getUser(::geteuid()).first);
    Translations::loadTranslations(&app, {QStringLiteral("bvgui"), QStringLiteral("guilib")}, {}, true);

    Installer installer;
    const QByteArray hook = qgetenv("BVGUI_TEST_HOOK");
    if (hook == "throw")
        throw std::runtime_error("test hook");
    if (hook == "close") {
        QTimer::singleShot(0, &app, [&app] {
            QEvent close(QEvent::Close);
            QCoreApplication::sendEvent(&app, &close);
            DLOG(INFO, "Test hook: the application was sent a Close event");
        });
    }
    return app.exec();
}

} // namespace

int main(int argc, char** argv)
{
    keepTlsLibraryThroughExit();
    try {
        return runAgent(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Unexpected error: %s", error.what());
        // A failure: the service manager brings the agent back.
        return 1;
    }
}
