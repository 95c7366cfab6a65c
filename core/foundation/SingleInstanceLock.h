#pragma once

// One running instance per name: a lock file and a user-only local socket, both named after the
// instance, in one folder that the user owns with mode 0700 (XDG_RUNTIME_DIR, else a folder of
// the user's own in the temporary folder); a folder that is not such is never used, so another
// user can neither hold the lock nor answer on the socket. The process that takes
// the lock listens on the socket; a later one finds the lock held and may send the first one
// short message over the socket. Taking the lock is atomic, so of starts at the same moment
// exactly one wins; a lock or socket left by a killed instance is taken over.

#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace BV {

class SingleInstanceLock : public QObject {
    Q_OBJECT

public:
    // XDG_RUNTIME_DIR when it is a private folder (isPrivateFolder), else "bv-<euid>" in the
    // temporary folder, made with mode 0700 when missing; empty when that is not private.
    static QString defaultFolder();
    // A folder, not a link, that the effective user owns and no one else may enter.
    static bool isPrivateFolder(const QString& path);

    // Messages longer than maxMessageSize bytes are dropped unread.
    SingleInstanceLock(const QString& folder, const QString& name, qsizetype maxMessageSize,
                       QObject* parent = nullptr);
    ~SingleInstanceLock() override;

    // Takes the lock: true when this process now holds it (it then listens on the socket; a
    // failure to listen leaves listenError() set); false when a running instance holds it. In a
    // folder that is not private nothing is taken: the process runs alone, true, with
    // listenError() saying why.
    bool acquire();
    // Why the holder does not listen; empty when it does.
    QString listenError() const { return m_listenError; }

    // Sends the message to the holder, retrying while it does not listen yet; false when it
    // could not be delivered within the time.
    bool send(const QByteArray& message, int timeoutMs) const;

    QString lockPath() const { return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".lock"); }
    QString socketPath() const { return m_folder + QLatin1Char('/') + m_name + QStringLiteral(".socket"); }

signals:
    // A whole message of a later instance (at most maxMessageSize bytes).
    void messageReceived(const QByteArray& message);

private:
    void onNewConnection();

    QString m_folder;
    QString m_name;
    qsizetype m_maxMessageSize;
    QLockFile m_lock;
    QLocalServer m_server;
    QString m_listenError;
};

} // namespace BV
