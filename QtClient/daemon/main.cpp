#include "QtClient/catalog/Catalog.h"
#include "QtClient/daemon/AnalyticsManager.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/daemon/StartUp.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/inventory/InventoryManager.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/DLog.h"
#include "core/http/NetworkManager.h"
#include "core/net/ClientSecurity.h"
#include "core/net/NetworkLayer.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/LoggedOnUsers.h"
#include "core/system/ProcessGuard.h"
#include "core/system/SystemProbes.h"
#include "platform/Folders.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

// Set by -load: the main controller ticks without a pause.
bool g_loadTestMode = false;

namespace {

void printOut(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

struct Options {
    QString configPath = QStringLiteral("/usr/local/etc/bvcld.plist");
    bool listUsers = false;
    bool consoleEcho = false;
    bool imaging = false;
    bool clearCertificate = false;
    bool verify = false;
    bool once = false;
};

int listUsers()
{
    printOut(QStringLiteral("Fetching GUI logins\n"));
    for (const QString& name : BV::LoggedOnUsers::loggedOnGUIUsers())
        printOut(QStringLiteral("GUI user details --> ") + name + QLatin1Char('\n'));
    printOut(QStringLiteral("Fetching current logged on non-local users (can take some time)...\n"));
    const gpb_server::ClientIdentitySet users = BV::LoggedOnUsers::getLoggedOnLDAPUsers();
    for (const auto& user : users.client())
        printOut(QStringLiteral("user details -->") + QString::fromStdString(user.DebugString()) + QLatin1Char('\n'));
    printOut(QStringLiteral("-- done --\n"));
    return 1;
}

int runDaemon(int argc, char** argv, const Options& options, const BrevaneVersion& version)
{
    auto application = std::make_unique<BVClientApplication>(argc, argv);
    initMetaTypesAndNetworkLayer(true, QSslSocket::AutoVerifyPeer);
    BV::StartUp::initMonitoring();

    // The log is not open yet, so the text also goes to standard error.
    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    if (!settings->setConfigPath(options.configPath, false)) {
        QString path;
        {
            std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
            path = settings->configPath; // the file itself, under the platform root
        }
        const QString text = QStringLiteral("Failed to start the client because preferences could not be read from:");
        qDebug() << text << path;
        std::fprintf(stderr, "%s %s\n", text.toLocal8Bit().constData(), path.toLocal8Bit().constData());
        return BV::StartUp::kExitSettingsUnreadable;
    }

    QString logFilePath;
    QString pidFilePath;
    int debugLevel = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        logFilePath = settings->logFilePath;
        pidFilePath = settings->pidFilePath;
        debugLevel = settings->debugLevel;
    }
    dlog_init(options.verify ? QString() : logFilePath, debugLevel, options.consoleEcho || options.verify, "CLIENT");
    // Given on standard error before the log was open.
    for (const QString& warning : settings->settingWarnings())
        DLOG(WARN, "%1", warning);
    if (options.verify) {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings->verifyRequested = true;
        settings->verifyOnly = true;
    }

    // A verify run may go beside a running daemon.
    BV::StartUp::waitForPendingInstallation();
    // A fresh platform root lacks the run folder that a Mac always has.
    if (!options.verify)
        BV::Platform::makeFolderPath(QFileInfo(pidFilePath).absolutePath(), 0755);
    if (!options.verify && check_pidfile(pidFilePath) != 0) {
        DLOG(FATAL, "failed to start the client or lock the pid file, aborting...");
        return 1;
    }

    DLOG(DEBUG, "Setting up signal handlers");
    installTerminationNotifier(application.get());
    bv_sigaction(SIGINT, handle_term);
    bv_sigaction(SIGTERM, handle_term);
    if (::chdir("/") != 0)
        DLOG(WARN, "Could not change to the root folder");
    DLOG(INFO, "Brevane Client %1", version.toString(4));
    DLOG(INFO, "Setting debug level to: %1", debugLevel);
    dlog_write_sys_infos();

    // The bus connection opens once the client identity delivers a configuration.
    auto* bus = new msg::nats::MessagingController(application.get());
    bus->addEncryptedSubject(msg::kTopicServerClientRequest);
    bus->addEncryptedSubject(msg::kTopicHttpsFilesetMetadataRequest);
    bus->setClientMessageSecurityHandler(std::make_unique<msg::nats::ClientMessageSecurityHandler>(bus));
    QObject::connect(ClientSecurity::instance(), &Security::onMessagingConfigurationChanged, bus,
                     &msg::nats::MessagingController::configureClientConnection);

    initTrustStoreAndSecurity();
    // Every file is created with its final mode; 022 keeps a missed one from being writable by all.
    bv_umask(022);
    // What the writers of a killed run left half written.
    BV::PathTool::removeLeftoverTemporaryFiles(BV::PathTool::getBasePath().absolutePath());
    BV::PathTool::removeLeftoverTemporaryFiles(PolicyManager::policyFolder());
    BV::BVSingleton<BV::AnalyticsManager>::instance();
    BV::MainController* controller = BV::BVSingleton<BV::MainController>::instance();
    controller->setLoadTestMode(g_loadTestMode);
    controller->setup(bus);

    // A verify run ends when the scanners that follow the verification are done (not those the
    // first inventory settings start before it), at once when none follow it (no inventory
    // settings came); without an inventory manager (imaging mode) with the verification itself.
    if (options.verify) {
        if (InventoryManager* inventory = controller->inventoryManager())
            QObject::connect(controller, &BV::MainController::verifyDone, inventory, [inventory, app = application.get()] {
                // A lambda: Qt refuses a unique connection to the static quit.
                QObject::connect(inventory, &InventoryManager::finishedRunningScanners, app, [app] { app->quit(); },
                                 Qt::QueuedConnection);
                // After the other receivers of verifyDone, which start the standard scanners.
                QTimer::singleShot(0, inventory, [inventory, app] {
                    const int mode = inventory->scanMode();
                    if (mode != InventoryManager::StandardScanners && mode != InventoryManager::AllScanners)
                        app->quit();
                });
            });
        else
            QObject::connect(controller, &BV::MainController::verifyDone, application.get(), &QCoreApplication::quit,
                             Qt::QueuedConnection);
    }

    // --once ends after the first pass that leaves nothing to install, with or without work,
    // or when no logon succeeded within the time the connection retries a request.
    if (options.once) {
        BV::Catalog* catalog = BV::Catalog::instance();
        QObject::connect(
            catalog, &BV::Catalog::worklistDone, application.get(),
            [catalog] { QCoreApplication::exit(BV::StartUp::onceExitCode(*catalog)); }, Qt::QueuedConnection);
        QObject::connect(
            catalog, &BV::Catalog::worklistFailed, application.get(),
            [catalog] {
                DLOG(FATAL, "The first pass could not complete every installation (the lines above say why): the "
                            "--once run ends.");
                QCoreApplication::exit(BV::StartUp::onceExitCode(*catalog));
            },
            Qt::QueuedConnection);
        auto* logonWait = new QTimer(application.get());
        logonWait->setSingleShot(true);
        QObject::connect(catalog, &BV::Catalog::connected, logonWait, [logonWait](bool connected) {
            if (connected)
                logonWait->stop();
        });
        QObject::connect(logonWait, &QTimer::timeout, application.get(), [] {
            DLOG(FATAL, "No logon to the server within %1 s, the time the connection retries a request: the --once "
                        "run ends.",
                 BV::StartUp::onceLogonWaitMs() / 1000);
            // The request's retries end at their next wait.
            setShutdownRequested();
            QCoreApplication::exit(BV::StartUp::kExitNoLogon);
        });
        logonWait->start(int(BV::StartUp::onceLogonWaitMs()));
    }

    const int exitCode = application->exec();
    // What still runs on other threads (a wait for a location fix) ends now, not at its time-out.
    setShutdownRequested();
    // No bus command may reach the catalog, the settings or the status server while they go.
    controller->stopMessagingThread();
    BV::Catalog* catalog = BV::Catalog::instance();
    // The kiosk thread ends first, so the logouts of its clients are saved with the logins.
    catalog->kioskServer().stopServer();
    catalog->kioskServer().saveData();
    catalog->saveCatalog();
    application.reset();
    // The bus library's threads end before the exit handlers free what they still use.
    msg::nats::MessagingController::closeLibrary(std::chrono::seconds(5));
    bv_sigaction(SIGINT, SIG_IGN);
    bv_sigaction(SIGTERM, SIG_IGN);
    return exitCode;
}

int bvcldMain(int argc, char** argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Brevane Client"));
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    // No resource bundle: the two key files are provisioned files (see BV::bvcldPrivateKeyPath).
    BV::installSystemMachineFacts();
    BV::ClientFingerprint::setImagingModeSource([] { return BV::MainController::m_IsImagingMode; });
    const BrevaneVersion version;

    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    Options options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& element = arguments.at(i);
        if (element == QLatin1String("-h") || element == QLatin1String("-help") || element == QLatin1String("--help")) {
            printOut(BV::StartUp::usageText());
            return BV::StartUp::kExitUsage;
        }
        if (element == QLatin1String("-V") || element == QLatin1String("--version")) {
            printOut(QStringLiteral("bvcld ") + version.toString(3) + QLatin1Char('\n'));
            return 0;
        }
        if (element == QLatin1String("-VV")) {
            printOut(QStringLiteral("bvcld ") + version.build() + QStringLiteral(" (") + version.revision()
                     + QStringLiteral(")\n"));
            return 0;
        }
        if (element == QLatin1String("-arch")) {
            printOut(QStringLiteral("64 bit\n"));
            return BV::StartUp::kExitArchitecture;
        }
        if (element == QLatin1String("-s")) {
            QCoreApplication application(argc, argv);
            BV::Catalog::printCatalogStatus();
            return 0;
        }
        if (element == QLatin1String("-fingerprint")) {
            printOut(BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint() + QLatin1Char('\n'));
            return 0;
        }
        if (element == QLatin1String("-clearStoredFingerprint")) {
            QCoreApplication application(argc, argv);
            BV::BVSingleton<BV::ClientFingerprint>::instance()->clearStoredFingerprint();
            printOut(QStringLiteral("fingerprint removed\n"));
            return 0;
        }
        if (element == QLatin1String("-writecustomfield") || element == QLatin1String("-custom_write"))
            return BV::StartUp::writeCustomField(argc, argv);
        if (element == QLatin1String("-deletecustomfield"))
            return BV::StartUp::deleteCustomField(argc, argv);

        if (element == QLatin1String("-u"))
            options.listUsers = true;
        else if ((element == QLatin1String("-c") || element == QLatin1String("--path")) && i + 1 < arguments.size())
            options.configPath = arguments.at(i + 1); // examined again as an element of its own
        else if (element == QLatin1String("-load"))
            g_loadTestMode = true;
        else if (element == QLatin1String("-v"))
            options.consoleEcho = true;
        else if (element == QLatin1String("--imaging"))
            options.imaging = true;
        else if (element == QLatin1String("-clearCertificate"))
            options.clearCertificate = true;
        else if (element == QLatin1String("--verify") || element == QLatin1String("-verify"))
            options.verify = true;
        else if (element == QLatin1String("--once"))
            options.once = true;
    }

    for (const QString& line : BV::StartUp::ignoredArguments(arguments))
        std::fputs(line.toLocal8Bit().constData(), stderr);

    if (options.listUsers)
        return listUsers();

    BV::MainController::m_IsImagingMode = options.imaging;
    if (options.clearCertificate) {
        QCoreApplication application(argc, argv);
        initMetaTypesAndNetworkLayer(true, QSslSocket::AutoVerifyPeer);
        // With -v the lines of the request go to the console, at every level.
        if (options.consoleEcho)
            dlog_init(QString(), TRACE, true, "CLIENT");
        const int exitCode = BV::StartUp::clearCertificate(arguments, options.configPath, stdin);
        // The network thread ends while the application object still exists.
        NetworkManager::instance()->clean();
        return exitCode;
    }
    return runDaemon(argc, argv, options, version);
}

} // namespace

int main(int argc, char* argv[])
{
    keepTlsLibraryThroughExit();
    return BV::StartUp::runGuarded([&] { return bvcldMain(argc, argv); });
}
