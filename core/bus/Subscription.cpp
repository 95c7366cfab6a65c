#include "core/bus/Subscription.h"

namespace msg {

Subscription::Subscription(Configuration configuration, QObject* parent)
    : QObject(parent)
    , m_configuration(std::move(configuration))
{
}

} // namespace msg
