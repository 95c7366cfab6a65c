#pragma once

// Callbacks without arguments that something calls when it changes, in the order they were
// added, each at most once. A subscriber is held by whoever added it: the set keeps only a weak
// reference, so a view that goes away without removing its callback is never called again.

#include <QtGlobal>

#include <functional>
#include <memory>
#include <vector>

namespace kiosk {

using SubscriberCallback = std::function<void()>;
using Subscriber = std::shared_ptr<const SubscriberCallback>;

inline Subscriber makeSubscriber(SubscriberCallback callback)
{
    return std::make_shared<const SubscriberCallback>(std::move(callback));
}

class SubscribersUtils {
public:
    SubscribersUtils() = default;
    SubscribersUtils(const SubscribersUtils&) = delete;
    SubscribersUtils& operator=(const SubscribersUtils&) = delete;

    // Does nothing for a subscriber that is there already, or for none.
    void addSubscriber(const Subscriber& subscriber);
    void removeSubscriber(const Subscriber& subscriber);
    bool hasSubscriber(const Subscriber& subscriber) const;
    // The subscribers still alive.
    qsizetype subscriberCount() const;

    // Calls every subscriber in the order of adding. A callback may add or remove subscribers:
    // one removed before its turn is not called, one added is called from the next time on.
    void callAllSubscribers() const;

private:
    void prune() const;

    mutable std::vector<std::weak_ptr<const SubscriberCallback>> m_subscribers;
};

} // namespace kiosk
