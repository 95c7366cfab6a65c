#include "gui/FastUserNotifier.h"

#include "core/foundation/DLog.h"

FastUserNotifier::FastUserNotifier(QObject* parent, SourceFactory factory)
    : QObject(parent)
    , m_factory(factory ? std::move(factory) : SourceFactory(&UserActivitySource::createDefault))
{
    registerForFastUserNotifications();
}

FastUserNotifier::~FastUserNotifier()
{
    unregisterForFastUserNotifications();
}

void FastUserNotifier::registerForFastUserNotifications()
{
    m_source = m_factory();
    if (m_source)
        connect(m_source.get(), &UserActivitySource::activeChanged, this, &FastUserNotifier::setActive);
}

void FastUserNotifier::unregisterForFastUserNotifications()
{
    // Nothing reaches the notifier once its source is gone.
    m_source.reset();
}

void FastUserNotifier::setActive(bool active)
{
    if (active == m_active)
        return;
    m_active = active;
    DLOG(INFO, "[%1] got fast user switch %2 active notification", "void FastUserNotifier::setActive(bool)",
         active ? "became" : "not");
    emit activeChanged(active);
}
