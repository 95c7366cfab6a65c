#pragma once

// Follows whether the agent's session is the active one. The controller connects activeChanged to
// KioskClient::setEnabled, so an inactive session holds no link to the daemon and shows nothing.
// It starts as active; the first report that differs flips it.

#include "gui/UserActivitySource.h"

#include <QObject>

#include <functional>
#include <memory>

class FastUserNotifier : public QObject {
    Q_OBJECT

public:
    using SourceFactory = std::function<std::unique_ptr<UserActivitySource>()>;

    // The source is made by the factory (the platform's default when empty) and lives as long as
    // the notifier.
    explicit FastUserNotifier(QObject* parent = nullptr, SourceFactory factory = {});
    ~FastUserNotifier() override;

    bool isActive() const { return m_active; }
    // Called by the source.
    void setActive(bool active);

signals:
    void activeChanged(bool active);

private:
    void registerForFastUserNotifications();
    void unregisterForFastUserNotifications();

    bool m_active = true;
    SourceFactory m_factory;
    std::unique_ptr<UserActivitySource> m_source;
};
