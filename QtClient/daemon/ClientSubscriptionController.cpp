#include "QtClient/daemon/ClientSubscriptionController.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/StatusServerRequestExecutor.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/bus/Subscription.h"
#include "core/filesystem/FileSystem.h"
#include "core/filesystem/FolderHandle.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"
#include "core/http/RestClient.h"
#include "core/net/ClientSecurity.h"
#include "core/transport/DataPaths.h"
#include "core/transport/KeyFilePaths.h"
#include "platform/KeychainPasswords.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QThread>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <mutex>

namespace BV::client {

const QString ClientSubscriptionController::kTvSessionPathPrefix = QStringLiteral("/v15/");

namespace {

// How long a handler waits for the main thread's catalog and kiosk server before it answers
// without them.
constexpr std::chrono::seconds kMainThreadWait { 10 };

constexpr const char* kParameterRequired = "parameter is required";

// The function's result, computed on the context's thread; the fallback when that thread does
// not get to it in time (it may be busy or waiting for this one).
template <class T>
T onThreadOf(QObject* context, std::function<T()> function, T fallback)
{
    if (!context || context->thread() == QThread::currentThread())
        return function();
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> result = promise->get_future();
    QMetaObject::invokeMethod(
        context, [promise, function] { promise->set_value(function()); }, Qt::QueuedConnection);
    if (result.wait_for(kMainThreadWait) != std::future_status::ready)
        return fallback;
    return result.get();
}

// The path with its links and ".." resolved; empty when nothing is there.
QString resolved(const QString& path)
{
    return QFileInfo(path).canonicalFilePath();
}

std::function<void(const QString&)>& beforeLogOpenHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

bool isInside(const QString& path, const QString& folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

// The daemon's own secrets, which no log command reads: the client key, the provisioned key
// files, the recovery-key store and the keychain's password items.
bool isSecretFile(const QString& resolvedPath)
{
    for (const QString& secret : { ClientSecurity::instance()->privateKeyPath(), bvcldPrivateKeyPath(),
                                   bvcldSymmetricKeyPath(), PathTool::getPersonalRecoveryKeyPath(),
                                   Platform::path(getDBEncryptionKeyPath()) }) {
        const QString resolvedSecret = resolved(secret);
        if (!resolvedSecret.isEmpty() && resolvedSecret == resolvedPath)
            return true;
    }
    return isInside(resolvedPath, resolved(Platform::keychainPasswordsFolder()));
}

// The resolved platform root; empty when it is "/" (every path lies inside).
QString platformRootFolder()
{
    const QString root = resolved(Platform::root());
    return root == QLatin1String("/") ? QString() : root;
}

// A name that cannot leave the folder it is joined to.
bool isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QStringLiteral(".."))
        && !name.contains(QChar(0));
}

// The user of a "~/" path: the first of the kiosk server's logins, in its order, that is not
// "SYSTEM" and whose name stays one folder name; empty without one.
QString lastUser()
{
    Catalog* catalog = Catalog::instance();
    return onThreadOf<QString>(
        catalog,
        [catalog] {
            for (const BVIUserLogin& login : catalog->kioskServer().userLoginListSortedByLoginTime()) {
                const QString name = login.getUsername();
                if (name != QLatin1String("SYSTEM") && isPlainName(name))
                    return name;
            }
            return QString();
        },
        QString());
}

} // namespace

ClientSubscriptionController::ClientSubscriptionController(msg::MessagingControllerBase* controller, QObject* parent)
    : QObject(parent)
    , m_controller(controller)
{
    m_controller->subscribe(msg::kTopicLightCRLChanged, this, &ClientSubscriptionController::crlChanged);
    for (const QByteArray& command :
         { commandGetPreferences, commandSetPreferences, commandGetStatus, commandGetLogContents,
           commandGetFilesetLogContents, commandGetFilesetScriptLogContents, commandGetLogList })
        m_controller->addEncryptedSubject(QByteArrayLiteral("client.\\d+.") + command);

    m_handlers = {
        { ConnectUpdateControllerMsgType, &ClientSubscriptionController::onConnectClientMonitorService },
        { kPrkChangedMsgType, &ClientSubscriptionController::onPrkChanged },
        { kClientVerifyMsgType, &ClientSubscriptionController::onClientVerify },
        { StartTvSessionRequestMessageType, &ClientSubscriptionController::onStartRemoteSession },
        { kTVRolloutKeyRequestMessageType, &ClientSubscriptionController::onRemoteControlRolloutKey },
        { commandGetPreferences, &ClientSubscriptionController::onGetPreferences },
        { commandSetPreferences, &ClientSubscriptionController::onSetPreferences },
        { commandGetStatus, &ClientSubscriptionController::onGetStatus },
        { commandGetLogContents, &ClientSubscriptionController::onGetLogContents },
        { commandGetFilesetLogContents, &ClientSubscriptionController::onGetFilesetLogContents },
        { commandGetFilesetScriptLogContents, &ClientSubscriptionController::onGetFilesetScriptLogContents },
        { commandGetLogList, &ClientSubscriptionController::onGetLogList },
    };
}

ClientSubscriptionController::~ClientSubscriptionController()
{
    delete m_inbox;
}

void ClientSubscriptionController::onUserIdChanged(ucgid_t id)
{
    DLOG(INFO, "SubscriptionController::Subscriptions: user id changed - userId=%1", id);
    delete m_inbox;
    m_inbox = nullptr;
    if (id == ucgid_t(0))
        return;
    m_inbox = m_controller->subscribe(msg::clientSubject(id), this, &ClientSubscriptionController::onClientMsg);
}

QByteArray ClientSubscriptionController::inboxSubject() const
{
    return m_inbox ? m_inbox->subjectFilter() : QByteArray();
}

void ClientSubscriptionController::onClientMsg(const msg::Message& message)
{
    const QByteArray command = message.subject.mid(message.subject.lastIndexOf('.') + 1);
    // The body may carry settings: only its length is logged.
    DLOG(DEBUG, "[%1] received message of type %2, topic is %3, %4.", "onClientMsg", command, message.subject,
         qstr("%1 bytes", message.data.size()));
    const auto handler = m_handlers.find(command);
    if (handler == m_handlers.end()) {
        DLOG(DEBUG, "[%1] Unknown msgType:%2 not handled", "onClientMsg", command);
        return;
    }
    handler->second(this, message);
}

void ClientSubscriptionController::replyError(const msg::Message& request, int code, const QString& text)
{
    m_controller->replyError(request, code, text.toStdString(), QByteArray(), {});
}

bool ClientSubscriptionController::hasRequired(const msg::Message& request, const QJsonObject& body, const char* field,
                                               const char* rule, const char* handler)
{
    if (body.contains(QLatin1String(field)))
        return true;
    DLOG(FATAL, "[%1] Invalid command: '%2' %3", handler, field, rule);
    replyError(request, 400, qstr("Invalid request: '%1' %2", field, rule));
    return false;
}

void ClientSubscriptionController::onConnectClientMonitorService(const msg::Message& message)
{
    const QJsonObject body = jsonParseMessage(message);
    const QString hostName = body.value(QStringLiteral("hostName")).toString();
    const qint64 port = body.value(QStringLiteral("port")).toInteger(0);
    if (hostName.isEmpty() || port < 0 || port > 65535) {
        DLOG(FATAL, "[%1] received invalid ConnectUpdateControllerMsg", "onConnectClientMonitorService");
        return;
    }
    emit onConnectUpdateController(hostName, static_cast<unsigned short>(port));
}

void ClientSubscriptionController::onPrkChanged(const msg::Message&)
{
    emit prkChanged();
}

void ClientSubscriptionController::onClientVerify(const msg::Message&)
{
    emit verifyRequested();
}

void ClientSubscriptionController::onRemoteControlRolloutKey(const msg::Message&)
{
    emit tvRolloutKeyRequested();
}

QUrl ClientSubscriptionController::tvSessionUrl(const QString& sessionId)
{
    QString host;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        host = BVSingleton<PrefManager>::instance()->tvSessionHost;
    }
    if (host.isEmpty())
        return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host, QUrl::StrictMode);
    url.setPath(kTvSessionPathPrefix + RestClient::encodedUrlPart(sessionId), QUrl::StrictMode);
    return url;
}

void ClientSubscriptionController::onStartRemoteSession(const msg::Message& message)
{
    DLOG(INFO, "[%1] Received Start TV Session Request", "onStartTeamViewerSession");
    const QString sessionId = jsonParseMessage(message).value(QStringLiteral("session_id")).toString();
    const QUrl url = tvSessionUrl(sessionId);
    if (!url.isValid() || url.host().isEmpty()) {
        DLOG(WARN, "[%1] Received invalid URL <%2>, ignoring the request ....", "onStartTeamViewerSession",
             url.toString());
        return;
    }
    emit newTvSessionRequested(url);
}

void ClientSubscriptionController::onGetPreferences(const msg::Message& message)
{
    QVariantMap preferences;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        preferences = BVSingleton<PrefManager>::instance()->toClientMonitorFormat();
    }
    m_controller->reply(message, jsonSerialize(QVariant(preferences)), {});
}

void ClientSubscriptionController::onSetPreferences(const msg::Message& message)
{
    const QVariantMap changes = jsonParseMessage(message).toVariantMap();
    PrefManager* settings = BVSingleton<PrefManager>::instance();
    QVariantMap preferences;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        settings->fromClientMonitorFormat(changes);
        settings->checkValidity();
        settings->writeConfig();
    }
    emit settings->preferencesChanged(settings);
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        preferences = settings->toClientMonitorFormat();
    }
    m_controller->reply(message, jsonSerialize(QVariant(preferences)), {});
}

void ClientSubscriptionController::onGetStatus(const msg::Message& message)
{
    m_controller->reply(message, jsonSerialize(QVariant(BVSingleton<StatusServer>::instance()->toVariantMap())), {});
}

QString ClientSubscriptionController::getLastUserPath(const QString& path)
{
    if (!path.startsWith(QLatin1String("~/")))
        return QString();
    const QString user = lastUser();
    if (user.isEmpty())
        return QString();
    return QStringLiteral("/Users/%1/%2").arg(user, path.mid(2));
}

void ClientSubscriptionController::onGetLogContents(const msg::Message& message)
{
    const QJsonObject body = jsonParseMessage(message);
    if (!hasRequired(message, body, "path", kParameterRequired, "onGetLogContents"))
        return;
    QString path = body.value(QStringLiteral("path")).toString();
    if (path.startsWith(QLatin1Char('~'))) {
        // Only the last user's own home: "~name/..." would name another user's.
        if (!path.startsWith(QLatin1String("~/"))) {
            DLOG(FATAL, "[%1] Invalid command: only '~/' paths name a user's folder", "onGetLogContents");
            replyError(message, 400, QStringLiteral("Invalid request: only '~/' paths name a user's folder"));
            return;
        }
        const QString userPath = getLastUserPath(path);
        if (userPath.isNull()) {
            replyError(message, 500, QStringLiteral("Error getting log file from last logged-in user"));
            return;
        }
        DLOG(INFO, "[%1] User-specific logs path: %2", "onGetLogContents", userPath);
        path = Platform::path(userPath);
        // Neither ".." nor a link may lead out of that home.
        const QString home = Platform::path(userPath.section(QLatin1Char('/'), 0, 2));
        const QString target = QFileInfo::exists(path) ? resolved(path) : QDir::cleanPath(path);
        const QString resolvedHome = resolved(home);
        const QString inside = resolvedHome.isEmpty() ? QDir::cleanPath(home) : resolvedHome;
        if (!isInside(target, inside)) {
            DLOG(FATAL, "[%1] Invalid command: '%2' leaves the user's folder", "onGetLogContents", userPath);
            replyError(message, 400, QStringLiteral("Invalid request: the path leaves the user's folder"));
            return;
        }
        replyFileContent(message, path, inside);
        return;
    }
    path = logPathUnderPlatformRoot(path);
    if (path.isNull()) {
        DLOG(FATAL, "[%1] Invalid command: the path leaves the platform root", "onGetLogContents");
        replyError(message, 400, QStringLiteral("Invalid request: the path leaves the platform root"));
        return;
    }
    replyFileContent(message, path, platformRootFolder());
}

QString ClientSubscriptionController::logPathUnderPlatformRoot(const QString& requested)
{
    if (!requested.startsWith(QLatin1Char('/')))
        return QString();
    // ".." is resolved before the mapping, so that no name of the request decides whether it
    // is mapped; the links after it.
    const QString mapped = Platform::path(QDir::cleanPath(requested));
    const QString target = QFileInfo::exists(mapped) ? resolved(mapped) : QDir::cleanPath(mapped);
    const QString root = platformRootFolder();
    if (root.isEmpty())
        return target;
    return isInside(target, root) ? target : QString();
}

quint32 ClientSubscriptionController::revisionForFileset(quint32 filesetId)
{
    Catalog* catalog = Catalog::instance();
    return onThreadOf<quint32>(
        catalog,
        [catalog, filesetId] {
            // The active revision, else the newest one the catalog holds.
            quint32 revision = 0;
            for (auto entry = catalog->_inventory.cbegin(); entry != catalog->_inventory.cend(); ++entry) {
                if (entry.value()->filesetId() != filesetId)
                    continue;
                if (entry.value()->isActive())
                    return entry.key();
                revision = std::max(revision, entry.key());
            }
            return revision == 0 ? filesetId : revision;
        },
        filesetId);
}

void ClientSubscriptionController::onGetFilesetLogContents(const msg::Message& message)
{
    const QJsonObject body = jsonParseMessage(message);
    if (!hasRequired(message, body, "fileset_id", kParameterRequired, "onGetFilesetLogContents"))
        return;
    const auto filesetId = static_cast<quint32>(body.value(QStringLiteral("fileset_id")).toInteger(0));
    // The logs carry the revision's number, the server names the fileset.
    replyFileContent(message, PathTool::getLogfilePathForFileset(filesetId == 0 ? 0 : revisionForFileset(filesetId)),
                     platformRootFolder());
}

void ClientSubscriptionController::onGetFilesetScriptLogContents(const msg::Message& message)
{
    const QJsonObject body = jsonParseMessage(message);
    if (!hasRequired(message, body, "fileset_id", kParameterRequired, "onGetFilesetScriptLogContents")
        || !hasRequired(message, body, "script_name", kParameterRequired, "onGetFilesetScriptLogContents"))
        return;
    const QString scriptName = body.value(QStringLiteral("script_name")).toString();
    if (!isPlainName(scriptName)) {
        DLOG(FATAL, "[%1] Invalid command: 'script_name' must be a plain name", "onGetFilesetScriptLogContents");
        replyError(message, 400, QStringLiteral("Invalid request: 'script_name' must be a plain name"));
        return;
    }
    const auto filesetId = static_cast<quint32>(body.value(QStringLiteral("fileset_id")).toInteger(0));
    replyFileContent(message, File::getLogFilePath(revisionForFileset(filesetId), scriptName), platformRootFolder());
}

void ClientSubscriptionController::onGetLogList(const msg::Message& message)
{
    const QJsonObject body = jsonParseMessage(message);
    if (!hasRequired(message, body, "log_files", "field is required", "onGetLogList"))
        return;
    QJsonArray kept;
    for (const QJsonValue& item : body.value(QStringLiteral("log_files")).toArray()) {
        const QJsonObject entry = item.toObject();
        if (!hasRequired(message, entry, "path", "field is required for log_files item", "onGetLogList"))
            return;
        QString path = entry.value(QStringLiteral("path")).toString();
        if (path.startsWith(QLatin1Char('~')))
            path = getLastUserPath(path);
        if (!path.isNull())
            path = logPathUnderPlatformRoot(path);
        if (path.isNull())
            continue;
        const QFileInfo file(path);
        if (file.exists() && file.isFile())
            kept.append(entry);
    }
    m_controller->reply(message, jsonSerialize(QJsonObject { { QStringLiteral("log_files"), kept } }), {});
}

void ClientSubscriptionController::setBeforeLogOpenHookForTests(std::function<void(const QString&)> hook)
{
    beforeLogOpenHook() = std::move(hook);
}

void ClientSubscriptionController::replyFileContent(const msg::Message& request, const QString& path,
                                                    const QString& folder)
{
    const QString target = resolved(path);
    if (target.isEmpty() || isSecretFile(target)) {
        DLOG(FATAL, "[%1] file '%2' does not exist", "replyFileContent", path);
        replyError(request, 404, QStringLiteral("The file does not exist"));
        return;
    }
    if (beforeLogOpenHook())
        beforeLogOpenHook()(target);
    // Opened once, as checked: the resolved path holds no link, so one there now was put in
    // its place since.
    const int fd = openWithoutLinks(AT_FDCWD, QFile::encodeName(target), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    QFile file;
    const bool opened = fd >= 0 && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (fd >= 0 && !opened)
        ::close(fd);
    // What was opened: a regular file, at the path checked, inside the folder, no secret.
    struct stat info {};
    const QString openedPath = opened ? QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget() : QString();
    const bool asChecked = opened && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && openedPath == target
        && (folder.isEmpty() || isInside(openedPath, folder)) && !isSecretFile(openedPath);
    if (opened && !asChecked)
        DLOG(WARN, "[%1] file '%2' changed while it was checked, not read", "replyFileContent", path);
    QByteArray tail;
    if (!asChecked || !StatusServerRequestExecutor::readLogTail(file, tail)) {
        DLOG(FATAL, "[%1] failed to open file '%2' for reading", "replyFileContent", path);
        replyError(request, 500, QStringLiteral("Failed to read log file on the device"));
        return;
    }
    m_controller->reply(request, tail, {});
}

} // namespace BV::client
