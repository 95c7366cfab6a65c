#include "core/bus/Message.h"

#include <mutex>

namespace msg {

void registerMessageMetaType()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<Message>("msg::Message");
        qRegisterMetaType<Message>("Message");
    });
}

} // namespace msg
