#pragma once

// One message of the bus: subject, payload, the library message behind it and an id.

#include "core/foundation/Ucgid.h"

#include <QByteArray>
#include <QMetaType>

#include <memory>

namespace msg {

class Message {
public:
    Message() = default;
    Message(QByteArray subject, QByteArray data, std::shared_ptr<void> nativeHandle = {}, const ucgid_t& id = {})
        : subject(std::move(subject))
        , data(std::move(data))
        , nativeHandle(std::move(nativeHandle))
        , id(id)
    {
    }

    QByteArray subject;
    QByteArray data;
    // The library message this one was received as or is to be sent as (reply subject, headers);
    // empty for a message built by a caller. Whoever makes the handle decides who frees it.
    std::shared_ptr<void> nativeHandle;
    // Carried along unchanged.
    ucgid_t id;
};

// Registers msg::Message for queued signals under "msg::Message" and "Message"; calling it
// again is harmless.
void registerMessageMetaType();

} // namespace msg

Q_DECLARE_METATYPE(msg::Message)
