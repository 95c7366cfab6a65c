#include "kiosk/filters/SubscribersUtils.h"

#include <algorithm>

namespace kiosk {

namespace {

bool sameAs(const std::weak_ptr<const SubscriberCallback>& held, const Subscriber& subscriber)
{
    return !held.owner_before(subscriber) && !subscriber.owner_before(held) && !held.expired();
}

} // namespace

void SubscribersUtils::prune() const
{
    std::erase_if(m_subscribers, [](const auto& held) { return held.expired(); });
}

void SubscribersUtils::addSubscriber(const Subscriber& subscriber)
{
    prune();
    if (!subscriber || hasSubscriber(subscriber))
        return;
    m_subscribers.push_back(subscriber);
}

void SubscribersUtils::removeSubscriber(const Subscriber& subscriber)
{
    std::erase_if(m_subscribers, [&subscriber](const auto& held) { return held.expired() || sameAs(held, subscriber); });
}

bool SubscribersUtils::hasSubscriber(const Subscriber& subscriber) const
{
    return std::any_of(m_subscribers.cbegin(), m_subscribers.cend(),
                       [&subscriber](const auto& held) { return sameAs(held, subscriber); });
}

qsizetype SubscribersUtils::subscriberCount() const
{
    prune();
    return qsizetype(m_subscribers.size());
}

void SubscribersUtils::callAllSubscribers() const
{
    prune();
    const std::vector<std::weak_ptr<const SubscriberCallback>> snapshot = m_subscribers;
    for (const auto& held : snapshot) {
        const Subscriber subscriber = held.lock();
        // Removed by an earlier callback of this round.
        if (!subscriber || !hasSubscriber(subscriber))
            continue;
        (*subscriber)();
    }
}

} // namespace kiosk
