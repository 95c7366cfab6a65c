#pragma once

// The core of a test server that lives on a thread of its own from start to stop.

#include "tests/support/LoopbackPort.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QThread>

#include <atomic>

#include <functional>

namespace bvtest {

class ServerThreadCore : public QObject {
public:
    explicit ServerThreadCore(const QString& threadName) { m_thread.setObjectName(threadName); }

    // The port it listens on; 0 before it does.
    quint16 port() const { return m_port.load(); }

protected:
    // Moves to the thread and runs listen there; true when the server listens.
    bool startOnThread(const std::function<bool()>& listen)
    {
        if (m_thread.isRunning())
            return true;
        moveToThread(&m_thread);
        m_thread.start();
        bool listening = false;
        QMetaObject::invokeMethod(this, [&listening, &listen] { listening = listen(); }, Qt::BlockingQueuedConnection);
        return listening;
    }

    // Runs shutDown on the thread, then ends the thread.
    void stopOnThread(const std::function<void()>& shutDown)
    {
        if (!m_thread.isRunning())
            return;
        QMetaObject::invokeMethod(this, shutDown, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Listens on 127.0.0.1 (0: a port held for the process, which a start again after a stop
    // finds free) and keeps the port it got.
    bool listenOnLoopback(QTcpServer* server, quint16 port)
    {
        if (port == 0)
            port = holdLoopbackPort();
        if (port == 0 || !server->listen(QHostAddress::LocalHost, port))
            return false;
        m_port.store(server->serverPort());
        return true;
    }

    // Drops a connection that is still open at shut-down.
    void dropConnection(QAbstractSocket* socket)
    {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    QThread m_thread;
    std::atomic<quint16> m_port { 0 };
};

} // namespace bvtest
