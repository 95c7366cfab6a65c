#include "kiosk/shell/SingleInstanceGuard.h"

#include "kiosk/AppHost.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

namespace kiosk::shell {

namespace {

// A client that has not sent its message in this time is dropped.
constexpr int kClientTimeoutMs = 5000;

} // namespace

QString SingleInstanceGuard::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString SingleInstanceGuard::guardName()
{
    return QString::fromLatin1(kKioskBundleIdentifier) + QLatin1Char('.') + QString::number(geteuid());
}

SingleInstanceGuard::SingleInstanceGuard(const QString& folder, QObject* parent)
    : QObject(parent)
    , m_folder(QDir::cleanPath(folder))
    , m_lock(lockPath())
{
    // Stale only when its process is gone, never by age.
    m_lock.setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstanceGuard::onNewConnection);
}

SingleInstanceGuard::~SingleInstanceGuard()
{
    m_server.close();
}

bool SingleInstanceGuard::acquire()
{
    if (!m_lock.tryLock(0))
        return false;
    // The lock is ours, so a socket there is a killed kiosk's.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        std::fprintf(stderr, "[Brevane Kiosk] Cannot listen on %s: %s\n", qPrintable(socketPath()),
                     qPrintable(m_server.errorString()));
    return true;
}

bool SingleInstanceGuard::notifyRunningInstance(int timeoutMs) const
{
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(kShowWindowMessage);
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

void SingleInstanceGuard::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const QPointer<QLocalSocket> client(socket);
        const auto received = std::make_shared<QByteArray>();
        const qsizetype cap = qsizetype(std::strlen(kShowWindowMessage));
        connect(socket, &QLocalSocket::readyRead, this, [client, received, cap]() {
            received->append(client->read(cap + 1 - received->size()));
            // Longer than the one message: not ours to read.
            if (received->size() > cap)
                client->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, client, received, cap]() {
            if (client)
                received->append(client->read(cap + 1 - received->size()));
            const bool showWindow = *received == kShowWindowMessage;
            if (client)
                client->deleteLater();
            if (showWindow)
                emit showWindowRequested();
        });
        QTimer::singleShot(kClientTimeoutMs, socket, [client]() {
            if (client)
                client->abort();
        });
    }
}

} // namespace kiosk::shell
