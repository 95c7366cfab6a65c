#pragma once

// The pieces of bvcld's start-up: the application class, the termination signal handler, the
// trust store, the one-shot command-line modes and the waits and checks that come before the
// daemon's objects exist. main() strings them together.

#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstdint>
#include <cstdio>
#include <functional>

class BVClientApplication : public QCoreApplication {
public:
    // Loads the translations of the "client" unit.
    BVClientApplication(int& argc, char** argv);
    ~BVClientApplication() override;

    // A std::exception that escapes an event handler is logged (FATAL "Caught exception: %1")
    // and the event counts as not handled; other exceptions pass through.
    bool notify(QObject* receiver, QEvent* event) override;
};

// The SIGINT and SIGTERM handler: sets the shutdown flag and wakes the main thread through a
// pipe; nothing more happens in signal context. Without installTerminationNotifier it only
// sets the flag.
void handle_term(int signalNumber);
// On the main thread, once: the pipe and its notifier, which logs FATAL "Received signal (%1):
// triggering process termination." and posts a quit event to the application.
bool installTerminationNotifier(QCoreApplication* application);

// The trust-store watcher on PathTool::trustStoreLocation(), a child of the application, feeding
// the client identity's trusted CAs; the identity's hooks; then, when asked, the first
// certificate check. Certificate removal asks for none: a check would point the certificate
// service's client at the settings' host and could enrol anew while the removal runs.
void initTrustStoreAndSecurity(bool checkCertificate = true);

// The key, value and silent flag of a custom-field mode; false (after a line on standard error)
// when the custom-field file cannot be written or no key is given. Creates the file when it
// does not exist.
bool get_custom_field_args(int argc, char** argv, QString& key, QVariant& value, bool& silent);

// Moves a key from the source application's system-wide settings into the INI settings of the
// target application.
void move_app_setting(const QString& key, const QString& sourceApplication, const QString& targetApplication);

namespace BV {
class Catalog;
}

namespace BV::StartUp {

// Exit codes of the modes.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitArchitecture = 64;
inline constexpr int kExitSettingsUnreadable = 2;
inline constexpr int kExitCatastrophic = 70;
inline constexpr int kExitNoLogon = 3;

// The usage text, every line ended by a newline.
QString usageText();

// What the daemon's scan of the arguments passes over, one line each for standard error
// ("bvcld: ignoring unknown option --frobnicate\n"): neither a flag it takes, nor the value of
// -c/--path, nor, with -clearCertificate, that mode's options and values. The program path
// (the first element) is never named.
QStringList ignoredArguments(const QStringList& arguments);

// The custom-field modes: 0 when done, 1 when the arguments are rejected.
int writeCustomField(int argc, char** argv);
int deleteCustomField(int argc, char** argv);

// The certificate-removal mode over a plain application object of the caller's. The token
// "-" is read from input (its first line, trimmed). Exit code: 0 once the server confirmed
// the removal or reported the certificate gone; 1 for a missing value, an invalid port, no
// local certificate, an error answer, a refusal or no answer.
int clearCertificate(const QStringList& arguments, const QString& configPath, std::FILE* input);

// ENABLE_MONITORING, PUSHGATEWAY_HOST, PUSHGATEWAY_PUSHING_INTERVAL; the monitoring switch is
// read once per process.
bool monitoringEnabled();
// The push interval in milliseconds of the variable's text: 15000 when unset, 0 when it is not
// a decimal number that fits an int.
std::int32_t pushIntervalMs(const QByteArray& text, bool isSet);
void initMonitoring();

// The deferred-install marker in the folder that getconf names for DARWIN_USER_CACHE_DIR;
// empty when getconf gives no absolute folder.
QString deferredInstallMarkerPath();
// With nobody at the console and the marker present: one wait of 15 s, then 5 s steps while a
// process "Installer" or "Setup Assistant" runs. True when it waited.
bool waitForPendingInstallation();

// The exit code of a --once run: 0 when every fileset revision of the catalog's inventory is
// active, else 1.
int onceExitCode(const Catalog& catalog);
// A --once run without a logon within this time (the time the server connection retries one
// request) ends with kExitNoLogon.
qint64 onceLogonWaitMs();

// Runs the body; an exception that escapes it prints "CATASTROPHIC ERROR\n" on standard error
// and gives kExitCatastrophic.
int runGuarded(const std::function<int()>& body);

} // namespace BV::StartUp
