#pragma once

// The engine's TLS listener: a normal and a high-priority port, each accepted connection handed
// by its descriptor to one of a fixed set of I/O threads, where a server-side TLS socket that
// demands a client certificate (chained to the CAs for clients, not revoked, with an expected
// subject alternative name) reports arriving data to the host's callback object. Accepting on
// the normal port pauses while the process holds too many TLS sockets; rejected connections are
// counted.

#include "core/net/BvFunctorBase.h"
#include "core/net/SslSocket.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslError>
#include <QTcpServer>
#include <QThread>
#include <QtGlobal>

#include <atomic>
#include <memory>

Q_DECLARE_METATYPE(BV::BvFunctorBase*)

namespace BV {

class Acceptor;

// The accepted connections of each peer address whose TLS handshake has not ended yet.
class PendingHandshakes {
public:
    explicit PendingHandshakes(int perAddress)
        : m_perAddress(perAddress)
    {
    }

    // Counts one more for the address; false, counting nothing, when it has its cap.
    bool admit(const QHostAddress& address);
    void release(const QHostAddress& address);
    int count(const QHostAddress& address) const;

    // The peer of a connected descriptor, an IPv4-mapped one as IPv4.
    static QHostAddress peerOf(qintptr descriptor);

private:
    const int m_perAddress;
    mutable QMutex m_mutex;
    QHash<QHostAddress, int> m_counts;
};

// Makes the sockets of one thread.
class SocketCreator : public QObject {
    Q_OBJECT

public:
    explicit SocketCreator(QObject* parent = nullptr);

    // The count that an encrypting socket leaves once its handshake ends or it goes.
    void setPendingHandshakes(std::shared_ptr<PendingHandshakes> pending) { m_pending = std::move(pending); }

public slots:
    void instanciateSocket(qintptr descriptor, bool encrypt, BV::SslSocketMode mode, BV::BvFunctorBase* functor);

signals:
    // Emitted on another thread, runs instanciateSocket on the creator's.
    void needSocket(qintptr descriptor, bool encrypt, BV::SslSocketMode mode, BV::BvFunctorBase* functor);
    void sslConnectionRejected();

private:
    std::shared_ptr<PendingHandshakes> m_pending;
};

// One I/O thread: a plain event loop with its own socket creator.
class IOThread : public QThread {
public:
    // index counts from 1.
    explicit IOThread(int index);
    ~IOThread() override;

    SocketCreator* creator() const { return m_creator; }
    bool isBusy() const { return m_busy; }
    void setBusy(bool busy) { m_busy = busy; }

private:
    SocketCreator* m_creator;
    bool m_busy = false;
};

class IOThreadMgr : public QObject {
    Q_OBJECT

public:
    // The most connections of one peer address that may await their handshake; one more is
    // closed at once and counted as rejected.
    static constexpr int kMaxHandshakesPerAddress = 16;

    IOThreadMgr(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, QObject* parent = nullptr);
    ~IOThreadMgr() override;

    // Makes the socket on the thread the descriptor selects, or at once on the calling thread
    // when none fits; closes the descriptor instead when its peer address has its cap.
    void createSocket(qintptr descriptor, bool encrypt, SslSocketMode mode, bool highPriority, BvFunctorBase* functor);
    // The thread for the descriptor: the first high-priority threads serve the high-priority
    // port, the rest the normal port; a busy one passes the socket to an idle one.
    IOThread* ioThreadFromSocketId(qintptr descriptor, bool highPriority);
    // Marks the calling I/O thread busy or idle; nothing on any other thread.
    void notifyBusy(bool busy);

    // The threads in creation order.
    QList<IOThread*> threads() const;
    const PendingHandshakes& pendingHandshakes() const { return *d->pending; }

signals:
    void sslConnectionRejected();

private:
    struct Data {
        SocketCreator fallbackCreator;
        QMutex mutex;
        QList<IOThread*> threads;
        unsigned int highPriorityCount = 0;
        std::shared_ptr<PendingHandshakes> pending;
    };
    std::unique_ptr<Data> d;
};

// A listener that only reports the descriptors it accepts (Acceptor::TcpServer).
class AcceptorTcpServer : public QTcpServer {
    Q_OBJECT

public:
    using QTcpServer::QTcpServer;

signals:
    void newSocket(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override;
};

class Acceptor : public QObject {
    Q_OBJECT

public:
    using TcpServer = AcceptorTcpServer;

    // The most TLS sockets the process holds while the normal port accepts.
    static constexpr int kMaxLiveSockets = 100;

    Acceptor(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, SslSocketMode mode,
             BvFunctorBase* functor, QObject* parent = nullptr);

    // Listens on both ports (any address); true when both listen. The high-priority port is not
    // tried when the normal one fails.
    bool setPorts(quint16 port, quint16 highPriorityPort);
    void setPaused(bool paused);
    // For the host's request handling on an I/O thread.
    void notifyCurrentThreadBusy(bool busy);

    TcpServer& normalListener() { return m_normal; }
    TcpServer& highPriorityListener() { return m_highPriority; }
    IOThreadMgr& ioThreadMgr() { return *m_ioThreadMgr; }

public slots:
    // Resumes or pauses the normal port by the live socket count; true when it accepts.
    bool slotEnableDisableNotifiers();

signals:
    void needCheckNotifiers();
    void sslConnectionRejected();

private:
    void onNormalConnection(qintptr descriptor);
    void onHighPriorityConnection(qintptr descriptor);

    SslSocketMode m_mode;
    BvFunctorBase* m_functor;
    TcpServer m_normal;
    TcpServer m_highPriority;
    QList<TcpServer*> m_listeners;
    IOThreadMgr* m_ioThreadMgr;
};

// The process's engine listener. Once initialised it is the sockets' engine hook: they report
// to it when they are destroyed, and it names the callback object whose sockets it closes.
class SslServer : public QObject, public SslSocketEngineHook {
    Q_OBJECT

public:
    SslServer();
    ~SslServer() override;

    // Takes the callback object (deleting the one an earlier call gave) and listens on both
    // ports with new I/O threads; true when both listen.
    bool init(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, BvFunctorBase* functor, quint16 port,
              quint16 highPriorityPort, SslSocketMode mode);
    // False without an acceptor.
    bool setPaused(bool paused);
    bool setPorts(quint16 port, quint16 highPriorityPort);

    Acceptor* acceptor() const { return m_acceptor; }
    quint32 rejectedCount() const { return m_rejectedCount.load(); }
    quint32 maxSockets() const { return m_maxSockets; }

    BvFunctorBase* serverFunctor() override { return m_functor.load(); }
    void socketDestroyed() override;

signals:
    void sslConnectionRejected();

private slots:
    void slotSslConnectionRejected();

private:
    // Guards the acceptor pointer against the sockets' destructors on other threads.
    QMutex m_acceptorMutex;
    Acceptor* m_acceptor = nullptr;
    std::atomic<BvFunctorBase*> m_functor { nullptr };
    const quint32 m_maxSockets = Acceptor::kMaxLiveSockets;
    std::atomic<quint32> m_rejectedCount { 0 };
};

} // namespace BV
