#include "QtClient/daemon/StartUp.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/ClientIdentityHooks.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/settings/CustomFields.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/foundation/VariantHelpers.h"
#include "core/http/AuthRestClient.h"
#include "core/net/ClientSecurity.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/LoggedOnUsers.h"
#include "core/system/Monitoring.h"
#include "core/system/ProcessGuard.h"
#include "core/system/Translations.h"
#include "platform/PlatformRoot.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QSettings>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The write end of the pipe that handle_term wakes the main thread through; -1 until made.
std::atomic<int> g_wakeFd { -1 };

void print(std::FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void printOut(const QString& text)
{
    print(stdout, text);
}

void printErr(const QString& text)
{
    print(stderr, text);
}

// The element after the option, when the option occurs: found tells whether it does, the
// result is null when nothing follows it.
QString valueAfter(const QStringList& arguments, const QString& option, bool& found)
{
    const qsizetype index = arguments.indexOf(option);
    found = index >= 0;
    if (!found || index + 1 >= arguments.size())
        return QString();
    return arguments.at(index + 1);
}

// The first line of the input, trimmed, of at most this many bytes.
constexpr int kMaxTokenLength = 4096;

QString readTokenLine(std::FILE* input)
{
    QByteArray line;
    for (int c = std::fgetc(input); c != EOF && c != '\n' && line.size() <= kMaxTokenLength; c = std::fgetc(input))
        line.append(static_cast<char>(c));
    return QString::fromLocal8Bit(line).trimmed();
}

bool listsFingerprint(const QJsonObject& answer, const char* key, const QString& fingerprint)
{
    return answer.value(QLatin1String(key)).toArray().contains(QJsonValue(fingerprint));
}

int clearWithToken(AuthRestClient* client, const QString& token)
{
    printOut(QStringLiteral("Using token.\n"));
    client->setSharedSecret(token);
    const QString fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    const NetworkReply reply = client->blockingClearCertificates({ fingerprint });
    if (reply.networkError == QNetworkReply::NoError) {
        const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
        if (listsFingerprint(answer, "SUCCESS", fingerprint)) {
            printOut(QStringLiteral("Cleared the certificate successfully.\n"));
            return 0;
        }
        if (listsFingerprint(answer, "NOT_FOUND", fingerprint)) {
            printOut(QStringLiteral("The certificate was not found for this device. This can mean that its "
                                    "certificate is revoked already.\n"));
            return 0;
        }
        if (listsFingerprint(answer, "ERROR", fingerprint))
            printErr(QStringLiteral("An error occurred when revoking the certificate.\n"));
        else
            printErr(QStringLiteral("The server returned an unexpected payload: ") + QString::fromUtf8(reply.body)
                     + QLatin1Char('\n'));
        return 1;
    }
    if (reply.statusCode == 403)
        printErr(QStringLiteral("The server rejected the request. Please check your token and that the corresponding "
                                "admin has the rights to modify clients.\n"));
    else
        printErr(QStringLiteral("Could not contact the server: ") + reply.errorMessage() + QLatin1Char('\n'));
    return 1;
}

int clearWithCertificate(AuthRestClient* client)
{
    const CertAndPKey identity = ClientSecurity::instance()->getCertificate();
    if (identity.certificate().isNull() || identity.privateKey().isNull()) {
        printErr(QStringLiteral("Client could not get the local certificate.\n"));
        return 1;
    }
    printOut(QStringLiteral("Using client certificate.\n"));
    const NetworkReply reply = client->blockingClearCertificate(identity);
    if (reply.networkError == QNetworkReply::NoError) {
        printOut(QStringLiteral("Cleared the certificate successfully.\n"));
        return 0;
    }
    if (reply.statusCode == 400) {
        // Already revoked: nothing is left to do.
        printErr(QStringLiteral("The corresponding certificate could not be revoked. Was it revoked already?\n"));
        return 0;
    }
    printErr(QStringLiteral("Could not contact the server. It could be due to invalid client certificate.\n"));
    return 1;
}

} // namespace

BVClientApplication::BVClientApplication(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
    Translations::loadTranslations(this, { QStringLiteral("client") }, {}, false);
}

BVClientApplication::~BVClientApplication() = default;

bool BVClientApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception& exception) {
        DLOG(FATAL, "Caught exception: %1", QString::fromLocal8Bit(exception.what()));
        return false;
    }
}

void handle_term(int signalNumber)
{
    const int savedErrno = errno;
    setShutdownRequested();
    const int fd = g_wakeFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a wake-up; nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &number, 1);
    }
    errno = savedErrno;
}

bool installTerminationNotifier(QCoreApplication* application)
{
    if (g_wakeFd.load() >= 0)
        return true;
    int fds[2] = { -1, -1 };
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        DLOG(FATAL, "Could not create the signal pipe: %1", BV::Utilities::getCurrentErrorString());
        return false;
    }
    auto* notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, application);
    const int readFd = fds[0];
    QObject::connect(notifier, &QSocketNotifier::activated, application, [application, readFd] {
        unsigned char numbers[64];
        ssize_t count = 0;
        while ((count = ::read(readFd, numbers, sizeof numbers)) > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                DLOG(FATAL, "Received signal (%1): triggering process termination.", int(numbers[i]));
                QCoreApplication::postEvent(application, new QEvent(QEvent::Quit));
            }
        }
    });
    g_wakeFd.store(fds[1]);
    return true;
}

void initTrustStoreAndSecurity(bool checkCertificate)
{
    auto* trustStore = new SSLCertificateTrustStore(QCoreApplication::instance(), BV::PathTool::trustStoreLocation());
    ClientSecurity* identity = ClientSecurity::instance();
    BV::connectClientIdentity(BV::BVSingleton<BV::PrefManager>::instance(), identity);
    QObject::connect(trustStore, &SSLCertificateTrustStore::updated, identity, &Security::updateCaCertificates);
    if (checkCertificate)
        emit identity->signalCheckCertificate();
}

bool get_custom_field_args(int argc, char** argv, QString& key, QVariant& value, bool& silent)
{
    const QString path = BV::PathTool::getCustomDataFilePath();
    const QFileInfo file(path);
    if (!BV::createCustomFieldFile(path) || !file.isFile() || !file.isWritable()) {
        printErr(QStringLiteral("the custom.ini file at '") + path + QStringLiteral("'' cannot be written to.\n"));
        return false;
    }
    silent = false;
    for (int i = 0; i < argc; ++i) {
        const QString element = QString::fromLocal8Bit(argv[i]);
        const QString next = i + 1 < argc ? QString::fromLocal8Bit(argv[i + 1]) : QString(QLatin1String(""));
        if (element == QLatin1String("-key"))
            key = next;
        else if (element == QLatin1String("-value"))
            value = next;
        else if (element == QLatin1String("-silent"))
            silent = true;
    }
    if (key.isEmpty()) {
        printErr(QStringLiteral("the value of the -key parameter must be specified, and it must not be empty\n"));
        return false;
    }
    return true;
}

void move_app_setting(const QString& key, const QString& sourceApplication, const QString& targetApplication)
{
    std::unique_ptr<QSettings> source
        = BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, sourceApplication);
    if (!source->contains(key))
        return;
    // Beside the source, in the organisation's system-wide folder under the platform root.
    QSettings target(QFileInfo(source->fileName()).absolutePath() + QLatin1Char('/') + targetApplication
                         + QStringLiteral(".ini"),
                     QSettings::IniFormat);
    target.setValue(key, source->value(key));
    source->remove(key);
}

namespace BV::StartUp {

QString usageText()
{
    static const char* const lines[] = {
        "bvcld <params>:",
        "-help/-h, this help message",
        "-log, override the logging properties file settings (full pathname to .properties file required)",
        "-D, detaches the process into the background",
        "-V, print version information",
        "-VV, print detailed revision information",
        "-u, print out the list of non-local logged in users",
        "-s, print out status information",
        "-writecustomfield, set custom.ini key/values (e.g. -writecustomfield -key custom_string_16 -value "
        "my_new_value [-silent])",
        "-deletecustomfield, remove custom.ini key (e.g. -deletecustomfield -key custom_string_16 [-silent])",
        "--path/-c <path>, override the default configuration file path",
        "-clearStoredFingerprint, remove stored fingerprint from settings",
        "-clearCertificate, will connect to Brevane Server to ask to revoke the machine's certificate",
        "    -serverHost, host name to use as a Brevane Server (use with -clearCertificate)",
        "    -serverPort, port to use as a Brevane Server (use with -clearCertificate)",
        "    -token, unencoded Administrator App token to use for authentication (use with -clearCertificate). "
        "For example {1a2b3c4d-5e6f-4071-8293-a4b5c6d7e8f9}.",
        "        -token -, reads the token from standard input, so that no other user sees it",
        "-console, run in console aka not service mode (Windows)",
        "-verify/--verify, run client verify",
    };
    QString text;
    for (const char* line : lines)
        text += QLatin1String(line) + QLatin1Char('\n');
    text += QStringLiteral("--help/--version, the same as -help and -V\n");
    text += QStringLiteral("--once, quit once the first pass after the logon leaves nothing to install: exit 0 when "
                           "every fileset revision is active, else 1; exit %1 when no logon succeeds within %2 s\n")
                .arg(kExitNoLogon)
                .arg(onceLogonWaitMs() / 1000);
    return text;
}

QStringList ignoredArguments(const QStringList& arguments)
{
    static const QStringList flags = { QStringLiteral("-u"),       QStringLiteral("-load"),
                                       QStringLiteral("-v"),       QStringLiteral("--imaging"),
                                       QStringLiteral("--verify"), QStringLiteral("-verify"),
                                       QStringLiteral("--once"),   QStringLiteral("-console"),
                                       QStringLiteral("--console"), QStringLiteral("-clearCertificate") };
    static const QStringList withValue = { QStringLiteral("-c"), QStringLiteral("--path") };
    static const QStringList certificateOptions
        = { QStringLiteral("-serverHost"), QStringLiteral("-serverPort"), QStringLiteral("-token") };
    // Named in the usage text, but not implemented.
    static const QStringList unimplemented = { QStringLiteral("-log"), QStringLiteral("-D") };
    const bool clearingCertificate = arguments.contains(QStringLiteral("-clearCertificate"));

    QStringList lines;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& element = arguments.at(i);
        if (flags.contains(element))
            continue;
        if (withValue.contains(element) || (clearingCertificate && certificateOptions.contains(element))) {
            ++i;
            continue;
        }
        if (unimplemented.contains(element))
            lines.append(QStringLiteral("bvcld: ignoring %1, an option this daemon does not implement\n").arg(element));
        else if (element.startsWith(QLatin1Char('-')))
            lines.append(QStringLiteral("bvcld: ignoring unknown option %1\n").arg(element));
        else
            lines.append(QStringLiteral("bvcld: ignoring argument %1\n").arg(element));
    }
    return lines;
}

int writeCustomField(int argc, char** argv)
{
    QString key;
    QVariant value;
    bool silent = false;
    if (!get_custom_field_args(argc, argv, key, value, silent))
        return 1;
    QSettings settings(PathTool::getCustomDataFilePath(), QSettings::IniFormat);
    const bool null = isVariantNull(value);
    settings.setValue(key, null ? QVariant() : value);
    settings.sync();
    if (!silent)
        printOut(QStringLiteral("set key '") + key + QStringLiteral("' to value '")
                 + (null ? QStringLiteral("NULL") : value.toString()) + QStringLiteral("'\n"));
    return 0;
}

int deleteCustomField(int argc, char** argv)
{
    QString key;
    QVariant value;
    bool silent = false;
    if (!get_custom_field_args(argc, argv, key, value, silent))
        return 1;
    QSettings settings(PathTool::getCustomDataFilePath(), QSettings::IniFormat);
    settings.remove(key);
    settings.sync();
    if (!silent)
        printOut(QStringLiteral("remove key '") + key + QStringLiteral("'\n"));
    return 0;
}

int clearCertificate(const QStringList& arguments, const QString& configPath, std::FILE* input)
{
    AuthRestClient* client = AuthRestClient::instance();
    bool found = false;
    const QString host = valueAfter(arguments, QStringLiteral("-serverHost"), found);
    if (found) {
        if (host.isNull()) {
            printErr(QStringLiteral("You need to specify the server host after the serverHost parameter.\n"));
            return 1;
        }
        client->setHost(host);
    } else {
        PrefManager* settings = BVSingleton<PrefManager>::instance();
        settings->setConfigPath(configPath, true);
        settings->readConfig(false, false);
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        client->setHost(settings->server.value);
    }

    const QString portText = valueAfter(arguments, QStringLiteral("-serverPort"), found);
    int port = 20443;
    if (found) {
        if (portText.isNull()) {
            printErr(QStringLiteral("You need to specify the server port after the serverPort parameter.\n"));
            return 1;
        }
        bool ok = false;
        port = portText.toInt(&ok, 10);
        if (!ok) {
            printErr(QStringLiteral("Invalid port specified: ") + portText + QLatin1Char('\n'));
            return 1;
        }
    }
    client->setPort(port);

    initTrustStoreAndSecurity(false);
    printOut(QStringLiteral("Making request to ") + client->host() + QLatin1Char(':') + QString::number(client->port())
             + QLatin1Char('\n'));
    const QString tokenText = valueAfter(arguments, QStringLiteral("-token"), found);
    if (found && tokenText.isNull()) {
        printErr(QStringLiteral("You need to specify the token after the -token parameter.\n"));
        return 1;
    }
    if (!found)
        return clearWithCertificate(client);
    // "-" keeps the token off the command line, which every local user can read.
    const QString token = tokenText == QLatin1String("-") ? readTokenLine(input) : tokenText;
    return clearWithToken(client, token);
}

bool monitoringEnabled()
{
    static const bool enableMonitoring = qEnvironmentVariableIsSet("ENABLE_MONITORING");
    return enableMonitoring;
}

std::int32_t pushIntervalMs(const QByteArray& text, bool isSet)
{
    if (!isSet)
        return 15000;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : 0;
}

void initMonitoring()
{
    if (!monitoringEnabled())
        return;
    DLOG(INFO, "Monitoring is initialized successfully.");
    const QByteArray host = qEnvironmentVariableIsSet("PUSHGATEWAY_HOST") ? qgetenv("PUSHGATEWAY_HOST")
                                                                          : QByteArrayLiteral("127.0.0.1:21091");
    const std::int32_t interval = pushIntervalMs(qgetenv("PUSHGATEWAY_PUSHING_INTERVAL"),
                                                 qEnvironmentVariableIsSet("PUSHGATEWAY_PUSHING_INTERVAL"));
    Monitoring::Controller::initPushGateway(host.toStdString(), "bvcld", interval, "brevane_client");
}

QString deferredInstallMarkerPath()
{
    QByteArray output;
    Utilities::readProcessOutput(QStringLiteral("/usr/bin/getconf"), { QStringLiteral("DARWIN_USER_CACHE_DIR") }, 30000,
                                 output);
    const QString folder = QString::fromLocal8Bit(output).trimmed();
    // An empty answer would leave a name relative to the current folder.
    if (!folder.startsWith(QLatin1Char('/')))
        return QString();
    return Platform::path(folder + QStringLiteral("DeferredInstallFixup.file_list"));
}

bool waitForPendingInstallation()
{
    if (!LoggedOnUsers::activeUser().isEmpty())
        return false;
    const QString marker = deferredInstallMarkerPath();
    if (marker.isEmpty() || !QFileInfo::exists(marker))
        return false;
    DLOG(INFO, "Installer pending. Computer is not ready. Waiting 15 seconds.");
    Sleeper::current().sleep(std::chrono::milliseconds(15000));
    while (!getPidsForProcessName(QStringLiteral("Installer"), kAnyUserId).isEmpty()
           || !getPidsForProcessName(QStringLiteral("Setup Assistant"), kAnyUserId).isEmpty()) {
        DLOG(INFO, "Installer running. Computer is not ready. Waiting 5 seconds.");
        Sleeper::current().sleep(std::chrono::milliseconds(5000));
    }
    return true;
}

int onceExitCode(const Catalog& catalog)
{
    for (const QSharedPointer<FilesetContainer>& container : catalog._inventory) {
        if (!container->isActive())
            return 1;
    }
    return 0;
}

qint64 onceLogonWaitMs()
{
    return ServerConnection::retryBudgetMs(ServerConnection::kRequestRetry);
}

int runGuarded(const std::function<int()>& body)
{
    try {
        return body();
    } catch (...) {
        printErr(QStringLiteral("CATASTROPHIC ERROR\n"));
        return kExitCatastrophic;
    }
}

} // namespace BV::StartUp
