#pragma once

// A widget application of which one instance runs per application id and user: a lock file and
// a user-only local socket, both named "bvGUI-<id>-<uid>" in a private folder of the user
// (BV::SingleInstanceLock::defaultFolder). The instance that takes the lock listens on the
// socket; a later one finds the lock held (isRunning) and may send the first a text message.
// Taking the lock is atomic, and a lock or socket left by a killed instance is taken over.

#include "core/foundation/SingleInstanceLock.h"

#include <QApplication>
#include <QString>

class QtSingleApplication : public QApplication {
    Q_OBJECT

public:
    QtSingleApplication(const QString& id, int& argc, char** argv);

    // The user's private folder (BV::SingleInstanceLock::defaultFolder).
    static QString defaultFolder();
    // "bvGUI-<id>-<real user id>".
    static QString instanceName(const QString& id);

    QString id() const { return m_id; }
    // True when another instance of this id and user holds the lock.
    bool isRunning() const { return m_running; }
    // Sends the text to the running instance, retrying while it does not listen yet; false when
    // it could not be delivered within the time (or this is the running instance).
    bool sendMessage(const QString& message, int timeoutMs = 5000);

    QString lockPath() const { return m_lock.lockPath(); }
    QString socketPath() const { return m_lock.socketPath(); }

    // The longest message read.
    static constexpr qsizetype kMaxMessageSize = 64 * 1024;

signals:
    void messageReceived(const QString& message);

private:
    QString m_id;
    BV::SingleInstanceLock m_lock;
    bool m_running = false;
};
