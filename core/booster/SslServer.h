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
#include <map>
#include <memory>

Q_DECLARE_METATYPE(BV::BvFunctorBase*)

namespace BV {

class Acceptor;

// The accepted connections whose TLS handshake has not ended yet, oldest first, counted per
// peer address.
class PendingHandshakes {
public:
    explicit PendingHandshakes(int perAddress)
        : m_perAddress(perAddress)
    {
    }

    // A ticket for one more connection of the address; 0, counting nothing, when it has its cap.
    quint64 admit(const QHostAddress& address);
    // The connection's socket exists: place is a child of it, on the socket's thread.
    void attach(quint64 ticket, QObject* place);
    // The handshake ended or the socket went.
    void release(quint64 ticket);
    int count(const QHostAddress& address) const;
    // Admitted connections whose socket is not made yet.
    int unattached() const;
    // Connections being closed by closeOldest whose socket is still there.
    int closing() const;
    // Aborts, on its own thread, the socket of the oldest connection still in its handshake
    // and not closing yet; false when there is none.
    bool closeOldest();
    // Whether closeOldest would find one.
    bool hasClosable() const;

    // The peer of a connected descriptor, an IPv4-mapped one as IPv4.
    static QHostAddress peerOf(qintptr descriptor);

private:
    struct Entry {
        QHostAddress address;
        QObject* place = nullptr;
        bool closing = false;
    };
    static bool closable(const std::pair<const quint64, Entry>& entry);

    const int m_perAddress;
    mutable QMutex m_mutex;
    QHash<QHostAddress, int> m_counts;
    std::map<quint64, Entry> m_entries;
    quint64 m_nextTicket = 1;
    int m_unattached = 0;
    int m_closing = 0;
};

// Makes the sockets of one thread.
class SocketCreator : public QObject {
    Q_OBJECT

public:
    explicit SocketCreator(QObject* parent = nullptr);

    // The count that an encrypting socket leaves once its handshake ends or it goes.
    void setPendingHandshakes(std::shared_ptr<PendingHandshakes> pending) { m_pending = std::move(pending); }

public slots:
    // ticket: the descriptor's place among the pending handshakes (0 for none).
    void instanciateSocket(qintptr descriptor, bool encrypt, BV::SslSocketMode mode, BV::BvFunctorBase* functor,
                           quint64 ticket = 0);

signals:
    // Emitted on another thread, runs instanciateSocket on the creator's.
    void needSocket(qintptr descriptor, bool encrypt, BV::SslSocketMode mode, BV::BvFunctorBase* functor,
                    quint64 ticket);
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
    PendingHandshakes& pendingHandshakes() { return *d->pending; }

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

    // The most TLS sockets the process holds for the normal port. A connection that finds them
    // all taken waits, accepted, for a place: the oldest connection still in its handshake is
    // closed for it, or it waits for a socket to go.
    static constexpr int kMaxLiveSockets = 100;
    // The most accepted connections that wait; one more is closed at once and counted as
    // rejected.
    static constexpr int kMaxWaitingConnections = 32;

    Acceptor(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, SslSocketMode mode,
             BvFunctorBase* functor, QObject* parent = nullptr);
    ~Acceptor() override;

    // Listens on both ports (any address); true when both listen. The high-priority port is not
    // tried when the normal one fails.
    bool setPorts(quint16 port, quint16 highPriorityPort);
    void setPaused(bool paused);
    // For the host's request handling on an I/O thread.
    void notifyCurrentThreadBusy(bool busy);

    TcpServer& normalListener() { return m_normal; }
    TcpServer& highPriorityListener() { return m_highPriority; }
    IOThreadMgr& ioThreadMgr() { return *m_ioThreadMgr; }

    // The TLS sockets of the process and the accepted connections whose socket is being made.
    int liveSockets() const;
    int waitingConnections() const { return int(m_waiting.size()); }

public slots:
    // Gives waiting connections the places free, then resumes or pauses the normal port: it
    // accepts while places are free or a connection in its handshake can be closed for a new
    // one; true when it accepts.
    bool slotEnableDisableNotifiers();

signals:
    void needCheckNotifiers();
    void sslConnectionRejected();

private:
    void onNormalConnection(qintptr descriptor);
    void onHighPriorityConnection(qintptr descriptor);
    void admitWaiting();

    SslSocketMode m_mode;
    BvFunctorBase* m_functor;
    TcpServer m_normal;
    TcpServer m_highPriority;
    QList<TcpServer*> m_listeners;
    IOThreadMgr* m_ioThreadMgr;
    // Accepted on the normal port, oldest first, waiting for a place.
    QList<qintptr> m_waiting;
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
