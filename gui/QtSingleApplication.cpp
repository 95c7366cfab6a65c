#include "gui/QtSingleApplication.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <cstdio>

#include <unistd.h>

namespace {

// A client that has not sent its message in this time is dropped.
constexpr int kClientTimeoutMs = 5000;

} // namespace

QString QtSingleApplication::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

QString QtSingleApplication::instanceName(const QString& id)
{
    return QStringLiteral("bvGUI-%1-%2").arg(id).arg(::getuid());
}

QtSingleApplication::QtSingleApplication(const QString& id, int& argc, char** argv)
    : QApplication(argc, argv)
    , m_id(id)
    , m_folder(QDir::cleanPath(defaultFolder()))
{
    m_lock = std::make_unique<QLockFile>(lockPath());
    // Stale only when its process is gone, never by age.
    m_lock->setStaleLockTime(0);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &QtSingleApplication::onNewConnection);
    if (!m_lock->tryLock(0)) {
        m_running = true;
        return;
    }
    // The lock is ours, so a socket there is a killed instance's.
    QLocalServer::removeServer(socketPath());
    if (!m_server.listen(socketPath()))
        std::fprintf(stderr, "Cannot listen on %s: %s\n", qPrintable(socketPath()), qPrintable(m_server.errorString()));
}

QtSingleApplication::~QtSingleApplication()
{
    m_server.close();
}

QString QtSingleApplication::lockPath() const
{
    return m_folder + QLatin1Char('/') + instanceName(m_id) + QStringLiteral(".lock");
}

QString QtSingleApplication::socketPath() const
{
    return m_folder + QLatin1Char('/') + instanceName(m_id) + QStringLiteral(".socket");
}

bool QtSingleApplication::sendMessage(const QString& message, int timeoutMs)
{
    if (!m_running)
        return false;
    const QByteArray bytes = message.toUtf8().left(kMaxMessageSize);
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        QLocalSocket socket;
        socket.connectToServer(socketPath());
        if (socket.waitForConnected(500)) {
            socket.write(bytes);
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

void QtSingleApplication::onNewConnection()
{
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        const QPointer<QLocalSocket> client(socket);
        const auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [client, received]() {
            received->append(client->read(kMaxMessageSize + 1 - received->size()));
            if (received->size() > kMaxMessageSize)
                client->abort();
        });
        connect(socket, &QLocalSocket::disconnected, this, [this, client, received]() {
            if (client)
                received->append(client->read(kMaxMessageSize + 1 - received->size()));
            const bool whole = received->size() <= kMaxMessageSize;
            if (client)
                client->deleteLater();
            if (whole)
                emit messageReceived(QString::fromUtf8(*received));
        });
        QTimer::singleShot(kClientTimeoutMs, socket, [client]() {
            if (client)
                client->abort();
        });
    }
}
