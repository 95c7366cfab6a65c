#pragma once

// One kiosk per user: a lock file and a user-only local socket, both named from the kiosk's
// bundle identifier and the user id, in a private folder of the user
// (BV::SingleInstanceLock::defaultFolder). The
// process that takes the lock listens on the socket; a later launch finds the lock held and
// sends "showWindow" over the socket instead. Taking the lock is atomic, so of launches at the
// same moment exactly one wins; a lock or socket left by a killed kiosk is taken over.

#include "core/foundation/SingleInstanceLock.h"

#include <QObject>
#include <QString>

namespace kiosk::shell {

class SingleInstanceGuard : public QObject {
    Q_OBJECT

public:
    // The message a second launch sends.
    static constexpr char kShowWindowMessage[] = "showWindow";

    // The user's private folder (BV::SingleInstanceLock::defaultFolder).
    static QString defaultFolder();
    // The kiosk's bundle identifier and the effective user id, joined by ".".
    static QString guardName();

    explicit SingleInstanceGuard(const QString& folder = defaultFolder(), QObject* parent = nullptr);

    // Takes the guard: true when this process now holds the lock (it then listens on the socket,
    // and a failure to listen is only logged); false when a running kiosk holds it.
    bool acquire();
    // Sends "showWindow" to the kiosk that holds the guard, retrying while it is not yet
    // listening; false when it could not be reached within the time.
    bool notifyRunningInstance(int timeoutMs = 3000) const;

    QString lockPath() const { return m_lock.lockPath(); }
    QString socketPath() const { return m_lock.socketPath(); }

signals:
    // A later launch asked for the window.
    void showWindowRequested();

private:
    BV::SingleInstanceLock m_lock;
};

} // namespace kiosk::shell
