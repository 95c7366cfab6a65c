#pragma once

// The serving engine's messages: an incoming request as the engine holds it, and outgoing
// messages, each a header with an ordered queue of content writers. Message ids, and the ids
// of incoming requests, come from one process-wide counter; the first id is 1.

#include "core/booster/BoosterWriter.h"
#include "core/transport/BoosterRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <deque>
#include <memory>

namespace BV {

class BoosterMsg {
public:
    BoosterMsg()
        : msgId(nextId())
    {
    }

    // The next id of the process, on any thread.
    static quint64 nextId() { return ++lastId_; }

    quint64 msgId;

private:
    static std::atomic<quint64> lastId_;
};

class BoosterRequestIn {
public:
    BoosterRequestIn(qint32 msgSvcId, quint64 socketId, QHostAddress&& peerAddress);

    quint32 reqType() const { return header.requestType; }
    // "msgSvcId=<n> socketId=<n> reqId=<n> reqType=<code as a number>(<its four characters>)".
    QString requestInfo() const;

    quint64 reqId;
    BoosterRequest header;
    qint32 msgSvcId;
    quint64 socketId;
    QHostAddress peerAddress;
    QByteArray payload;
    // What a reply to the request carries back.
    qint32 replyMsgSvcId;
    qint32 replyStatus = 0;
    quint64 replyReqId;
    QDateTime arrivalTime;
    QDateTime completionTime;
    quint64 bytesReceived = 0;
    quint64 bytesSent = 0;
    bool completed = false;
};

using BoosterWriterQueue = std::deque<std::unique_ptr<BoosterWriter>>;

// The content of a message: writers in the order they were added.
class BoosterContentContainer {
public:
    BoosterContentContainer() = default;
    virtual ~BoosterContentContainer() = default;

    BoosterContentContainer(const BoosterContentContainer&) = delete;
    BoosterContentContainer& operator=(const BoosterContentContainer&) = delete;

    // Appends a writer over the bytes.
    void addContent(QByteArray bytes);
    // Appends the writer and owns it.
    void addContentWriter(std::unique_ptr<BoosterWriter> writer);
    // Puts the queue in place of the current one; the old writers are destroyed.
    void contentWriters(BoosterWriterQueue queue);
    // Hands the whole queue over and leaves the container empty.
    BoosterWriterQueue releaseContentWriters();
    // The sum of the writers' total sizes.
    quint64 contentSize() const;

private:
    BoosterWriterQueue m_writers;
};

class BoosterMsgOut : public BoosterMsg, public BoosterContentContainer {
};

class BoosterRequestOut : public BoosterMsgOut, public BoosterRequest {
public:
    // A fresh header (magic "BrVa", all else zero) and no content.
    explicit BoosterRequestOut(quint64 socketId);
    // The incoming header and socket id; a payload that is not empty becomes the first content.
    explicit BoosterRequestOut(const BoosterRequestIn& request);

    quint64 socketId;
};

} // namespace BV
