#include "core/bus/UserNotificationMessage.h"

namespace notifications {

namespace {

void registerMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<Message>("notifications::Message");
        qRegisterMetaType<Messages>("std::vector<notifications::Message>");
        return true;
    }();
    (void)registered;
}

} // namespace

Message::Message()
{
    registerMetaTypes();
}

Message::Message(int id, const QJsonObject& message)
    : id(id)
    , message(message)
{
    registerMetaTypes();
}

} // namespace notifications
