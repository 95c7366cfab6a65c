#pragma once

// One user notification as the kiosk server hands it to a client: its id in the store and the
// notification object as received. A value; it crosses threads in queued signals, so making one
// registers the metatype "notifications::Message".

#include <QJsonObject>
#include <QMetaType>

#include <vector>

namespace notifications {

struct Message {
    Message();
    Message(int id, const QJsonObject& message);

    int id = 0;
    QJsonObject message;
};

using Messages = std::vector<Message>;

} // namespace notifications

Q_DECLARE_METATYPE(notifications::Message)
Q_DECLARE_METATYPE(notifications::Messages)
