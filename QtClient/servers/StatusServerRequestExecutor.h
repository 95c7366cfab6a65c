#pragma once

// What a status monitor or the update controller asks with one request record, and the reply
// record and payload that answer it. The status-monitor server and the update-controller link
// share the executor; each makes one per request through an executor factory.

#include "core/transport/MonitorRecords.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QVariantMap>

#include <memory>

class QFile;

namespace BV {

class StatusServer;

// Who sent a request. Only a peer that may change things has its "BvsP", "BvEX", "BvLo" and
// "ScLo" served: the loopback, the monitor hosts the settings allow, the update-controller link.
struct MonitorPeer {
    QString description; // address and port, for log lines
    bool mayChange = false;
};

class StatusServerRequestExecutorInterface {
public:
    virtual ~StatusServerRequestExecutorInterface();
    // False when the request gets no reply (its magic is not "BrVa").
    virtual bool handleRequest() = 0;
    virtual MonitorReply reply() const = 0;
    virtual QByteArray replyPayload() const = 0;
};

using StatusServerRequestExecutorFactory = std::unique_ptr<StatusServerRequestExecutorInterface> (*)(
    const MonitorRequest& request, const QByteArray& payload, const MonitorPeer& peer);

// A StatusServerRequestExecutor on the process's status server.
std::unique_ptr<StatusServerRequestExecutorInterface>
defaultRequestExecutorFactory(const MonitorRequest& request, const QByteArray& payload, const MonitorPeer& peer);

// The largest request payload either side takes.
inline constexpr quint32 kMaxMonitorPayload = 1048576;

enum class MonitorRequestRead { Incomplete, Taken, TooLarge };

// Takes one whole request (record and payload) from the device when all of it is buffered;
// Incomplete takes nothing, TooLarge (a payload over kMaxMonitorPayload) takes nothing either.
MonitorRequestRead takeMonitorRequest(QIODevice& device, MonitorRequest& request, QByteArray& payload);

class StatusServerRequestExecutor : public StatusServerRequestExecutorInterface {
public:
    // Log-file replies carry at most this many bytes: the end of the file.
    static constexpr qint64 kLogTailSize = 2097152;

    StatusServerRequestExecutor(StatusServer* server, const MonitorRequest& request, const QByteArray& payload,
                                const MonitorPeer& peer);

    bool handleRequest() override;
    MonitorReply reply() const override { return m_reply; }
    QByteArray replyPayload() const override { return m_replyPayload; }

    // One per request code.
    void sendStatus();
    void sendPreferences();
    void receivePreferences();
    void sendLogfile();
    void sendScriptLogfile();
    // JSON for format 1, else miniXML.
    void setReplyPayload(const QVariantMap& map);

    // The settings map that "BvGP" sends: the password always empty.
    static QVariantMap preferencesMap();
    // The last kLogTailSize bytes of a regular file reached without following a final link;
    // false (and no bytes) when it does not open.
    static bool readLogTail(const QString& path, QByteArray& tail);
    // The same from a file already open.
    static bool readLogTail(QFile& file, QByteArray& tail);
    // A script name that stays inside its log folder: no "/", NUL or control characters.
    static bool isAcceptableScriptName(const QString& name);

private:
    StatusServer* m_server;
    MonitorRequest m_request;
    QByteArray m_payload;
    MonitorPeer m_peer;
    MonitorReply m_reply;
    QByteArray m_replyPayload;
};

} // namespace BV
