#pragma once

// The handler of the server's commands on the client's own bus subjects (client.<id>.<command>)
// and of the revocation-list announcement. Commands that expect an answer (settings, status,
// log files) arrive encrypted and are answered through the bus controller's reply operations;
// the others become signals. Lives on the messaging thread; every handler runs there.
//
// Log files are read only where the server may look: a path is resolved (".." and links) before
// it is read, the daemon's secret files read as missing, and a "~/" path stays in the home of
// the last logged-in user.

#include "core/bus/Message.h"
#include "core/foundation/Ucgid.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <unordered_map>

namespace msg {
class MessagingControllerBase;
class Subscription;
} // namespace msg

namespace BV::client {

inline const QByteArray ConnectUpdateControllerMsgType = QByteArrayLiteral("connect_update_controller");
inline const QByteArray kPrkChangedMsgType = QByteArrayLiteral("prk_changed");
inline const QByteArray kClientVerifyMsgType = QByteArrayLiteral("verify");
inline const QByteArray StartTvSessionRequestMessageType = QByteArrayLiteral("start_tv_session");
inline const QByteArray kTVRolloutKeyRequestMessageType = QByteArrayLiteral("get_tv_rollout_key");
inline const QByteArray commandGetPreferences = QByteArrayLiteral("get_preferences");
inline const QByteArray commandSetPreferences = QByteArrayLiteral("set_preferences");
inline const QByteArray commandGetStatus = QByteArrayLiteral("get_status");
inline const QByteArray commandGetLogContents = QByteArrayLiteral("get_log_contents");
inline const QByteArray commandGetFilesetLogContents = QByteArrayLiteral("get_fileset_log_contents");
inline const QByteArray commandGetFilesetScriptLogContents = QByteArrayLiteral("get_fileset_script_log_contents");
inline const QByteArray commandGetLogList = QByteArrayLiteral("get_log_list");
// Known names without a handler.
inline const QByteArray windowsRebootMessageType = QByteArrayLiteral("windows_reboot");
inline const QByteArray mdmDeviceTriggerSync = QByteArrayLiteral("trigger_mdm_sync");

class ClientSubscriptionController : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<void(ClientSubscriptionController*, const msg::Message&)>;

    // The path of the remote-control session links.
    static const QString kTvSessionPathPrefix;

    // Subscribes the revocation-list subject and registers the encrypted command subjects; the
    // inbox comes with the first client id other than 0.
    ClientSubscriptionController(msg::MessagingControllerBase* controller, QObject* parent = nullptr);
    ~ClientSubscriptionController() override;

    // Subscribes client.<id>.> in place of the inbox before; 0 leaves none.
    void onUserIdChanged(ucgid_t id);
    // Every inbox message: the last part of the subject names the command.
    void onClientMsg(const msg::Message& message);

    void onConnectClientMonitorService(const msg::Message& message);
    void onPrkChanged(const msg::Message& message);
    void onClientVerify(const msg::Message& message);
    void onStartRemoteSession(const msg::Message& message);
    void onRemoteControlRolloutKey(const msg::Message& message);
    void onGetPreferences(const msg::Message& message);
    void onSetPreferences(const msg::Message& message);
    void onGetStatus(const msg::Message& message);
    void onGetLogContents(const msg::Message& message);
    void onGetFilesetLogContents(const msg::Message& message);
    void onGetFilesetScriptLogContents(const msg::Message& message);
    void onGetLogList(const msg::Message& message);

    // Answers with the last 2 MiB of the regular file; 404 when it does not
    // exist or is one of the daemon's secret files, 500 when it cannot be read. The file is
    // opened once, following no link, and read only when what was opened is the regular file
    // checked, inside folder (any folder when empty).
    void replyFileContent(const msg::Message& request, const QString& path, const QString& folder);
    // "~/<rest>" as "/Users/<last user>/<rest>"; null for another form or without a user.
    static QString getLastUserPath(const QString& path);
    // The file a log command's absolute path names: ".." resolved first, then mapped under the
    // platform root, then its links resolved; null unless the result lies under the root.
    static QString logPathUnderPlatformRoot(const QString& requested);
    // Tests: called with the checked path just before a log file is opened.
    static void setBeforeLogOpenHookForTests(std::function<void(const QString&)> hook);

    // The subject of the inbox; empty while there is none.
    QByteArray inboxSubject() const;
    // The session link for the id: HTTPS on the settings' session host, the id one path segment.
    static QUrl tvSessionUrl(const QString& sessionId);

signals:
    void prkChanged();
    void onConnectUpdateController(const QString& hostName, unsigned short port);
    void crlChanged();
    void verifyRequested();
    void newTvSessionRequested(const QUrl& url);
    void tvRolloutKeyRequested();

private:
    // An error answer without data.
    void replyError(const msg::Message& request, int code, const QString& text);
    // True when the body has the field; otherwise the FATAL line and the 400 answer that name
    // the field and the rule it broke.
    bool hasRequired(const msg::Message& request, const QJsonObject& body, const char* field, const char* rule,
                     const char* handler);
    // The fileset's current revision in the catalog (the active one, else the newest); the id
    // itself when the catalog holds none.
    static quint32 revisionForFileset(quint32 filesetId);

    msg::MessagingControllerBase* m_controller = nullptr;
    msg::Subscription* m_inbox = nullptr;
    std::unordered_map<QByteArray, Handler> m_handlers;
};

} // namespace BV::client
