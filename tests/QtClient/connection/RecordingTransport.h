#pragma once

// A request path to the server that records every request (code and body) and answers with
// the result it is given and the reply body scripted for the code; registered for its lifetime.

#include "QtClient/connection/ServerConnection.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>

namespace bvtest {

class RecordingTransport : public BV::client::RequestTransport {
public:
    RecordingTransport() { setRegistered(this); }
    ~RecordingTransport() override { setRegistered(nullptr); }

    bool sendRequest(quint32 requestCode, const QByteArray& body, QByteArray& replyBody) override
    {
        requests.append({ requestCode, body });
        replyBody = replies.value(requestCode);
        return answer && !failing.contains(requestCode);
    }

    // The bodies sent with that code, parsed.
    template <typename Message>
    QList<Message> sent(quint32 requestCode) const
    {
        QList<Message> messages;
        for (const auto& request : requests) {
            if (request.first != requestCode)
                continue;
            Message message;
            message.ParseFromArray(request.second.constData(), int(request.second.size()));
            messages.append(message);
        }
        return messages;
    }

    bool answer = true;
    // Codes whose requests fail, and the reply bodies by code.
    QList<quint32> failing;
    QMap<quint32, QByteArray> replies;
    QList<QPair<quint32, QByteArray>> requests;
};

} // namespace bvtest
