#include "core/foundation/SingleInstanceLock.h"

#include "core/foundation/LockFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <memory>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

// A client that has not sent its message in this time is dropped.
constexpr int kClientTimeoutMs = 5000;

} // namespace

QString SingleInstanceLock::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime))
        return QDir::cleanPath(runtime);
    const QString own = QDir::tempPath() + QStringLiteral("/bv-") + QString::number(::geteuid());
    if (::mkdir(QFile::encodeName(own).constData(), 0700) != 0 && errno != EEXIST)
        return QString();
    return isPrivateFolder(own) ? own : QString();
}

bool SingleInstanceLock::isPrivateFolder(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

SingleInstanceLock::SingleInstanceLock(const QString& folder, const QString& name, qsizetype maxMessageSize,
                                       QObject* parent)
    : QObject(parent)
    , m_folder(QDir::cleanPath(folder))
    , m_name(name)
    , m_maxMessageSize(maxMessageSize)
    , m_lock(lockPath())
{
    // Stale only when its process is gone, never by age.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceLock::onNewConnection);
}

SingleInstanceLock::~SingleInstanceLock()
{
    m_server.close();
}

bool SingleInstanceLock::acquire()
{
    if (!isPrivateFolder(m_folder)) {
        m_listenError = QStringLiteral("refusing the lock folder \"%1\": not a private folder of this user").arg(m_folder);
        return true;
    }
    if (!m_lock.tryLock(0) && !(removeLockFileNamingNobody(m_lock) && m_lock.tryLock(0)))
        return false;
    // The lock is ours, so a socket there is a killed instance's.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        m_listenError = m_server.errorString();
    return true;
}

bool SingleInstanceLock::send(const QByteArray& message, int timeoutMs) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(message);
            const bool written = socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState)
                socket.waitForDisconnected(1000);
            return written;
        }
        // The holder has taken the lock but may not listen yet.
        QThread::msleep(50);
    } while (elapsed.elapsed() < timeoutMs);
    return false;
}

void SingleInstanceLock::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const QPointer<QLocalSocket> client(socket);
        const auto received = std::make_shared<QByteArray>();
        const qsizetype cap = m_maxMessageSize;
        connect(socket, &QLocalSocket::readyRead, this, [client, received, cap]() {
            received->append(client->read(cap + 1 - received->size()));
            if (received->size() > cap)
                client->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, client, received, cap]() {
            if (client)
                received->append(client->read(cap + 1 - received->size()));
            const bool whole = received->size() <= cap;
            if (client)
                client->deleteLater();
            if (whole)
                emit messageReceived(*received);
        });
        QTimer::singleShot(kClientTimeoutMs, socket, [client]() {
            if (client)
                client->abort();
        });
    }
}

} // namespace BV
