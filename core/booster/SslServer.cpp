#include "core/booster/SslServer.h"

#include "core/foundation/DLog.h"
#include "core/net/Security.h"
#include "core/system/Monitoring.h"

#include <QHostAddress>
#include <QMutexLocker>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>

#include <sys/socket.h>
#include <unistd.h>

namespace BV {

namespace {

constexpr int kThreadStopWaitMs = 100;

void setListeningGauge(bool listening)
{
    try {
        Monitoring::Gauge(Monitoring::Builder<Monitoring::Gauge>("tcp_is_listening")
                              .Help("indicator showing if service is listening for new requests")
                              .create()
                              .Add({}))
            .set(listening ? 1 : 0);
    } catch (const std::exception& error) {
        DLOG(INFO, "%1 failed to update monitoring value: %2", "Acceptor", error.what());
    }
}

} // namespace

// ---- PendingHandshakes ---------------------------------------------------------------------------

quint64 PendingHandshakes::admit(const QHostAddress& address)
{
    const QMutexLocker locker(&m_mutex);
    int& count = m_counts[address];
    if (count >= m_perAddress)
        return 0;
    ++count;
    const quint64 ticket = m_nextTicket++;
    m_entries.emplace(ticket, Entry { address });
    ++m_unattached;
    return ticket;
}

void PendingHandshakes::attach(quint64 ticket, QObject* place)
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_entries.find(ticket);
    if (found == m_entries.end() || found->second.place)
        return;
    found->second.place = place;
    --m_unattached;
}

void PendingHandshakes::release(quint64 ticket)
{
    const QMutexLocker locker(&m_mutex);
    const auto found = m_entries.find(ticket);
    if (found == m_entries.end())
        return;
    if (!found->second.place)
        --m_unattached;
    if (found->second.closing)
        --m_closing;
    const auto count = m_counts.find(found->second.address);
    if (count != m_counts.end() && --count.value() <= 0)
        m_counts.erase(count);
    m_entries.erase(found);
}

int PendingHandshakes::unattached() const
{
    const QMutexLocker locker(&m_mutex);
    return m_unattached;
}

int PendingHandshakes::closing() const
{
    const QMutexLocker locker(&m_mutex);
    return m_closing;
}

bool PendingHandshakes::closable(const std::pair<const quint64, Entry>& entry)
{
    return entry.second.place && !entry.second.closing;
}

bool PendingHandshakes::closeOldest()
{
    const QMutexLocker locker(&m_mutex);
    const auto oldest = std::find_if(m_entries.begin(), m_entries.end(), &PendingHandshakes::closable);
    if (oldest == m_entries.end())
        return false;
    oldest->second.closing = true;
    ++m_closing;
    // The place leaves the list only from its own destructor, under this mutex: it is there
    // while the call is posted, and a call posted to an object that then goes is dropped.
    QObject* place = oldest->second.place;
    QMetaObject::invokeMethod(
        place,
        [place] {
            // A handshake that ended meanwhile keeps its connection.
            auto* socket = qobject_cast<QSslSocket*>(place->parent());
            if (socket && !socket->isEncrypted())
                socket->abort();
        },
        Qt::QueuedConnection);
    return true;
}

bool PendingHandshakes::hasClosable() const
{
    const QMutexLocker locker(&m_mutex);
    return std::any_of(m_entries.begin(), m_entries.end(), &PendingHandshakes::closable);
}

int PendingHandshakes::count(const QHostAddress& address) const
{
    const QMutexLocker locker(&m_mutex);
    return m_counts.value(address);
}

QHostAddress PendingHandshakes::peerOf(qintptr descriptor)
{
    sockaddr_storage storage {};
    socklen_t length = sizeof(storage);
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return {};
    QHostAddress address(reinterpret_cast<const sockaddr*>(&storage));
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4) : address;
}

namespace {

// A child of an encrypting socket that holds its connection's place among the pending
// handshakes until it is deleted.
class HandshakePlace : public QObject {
public:
    HandshakePlace(QObject* socket, std::shared_ptr<PendingHandshakes> pending, quint64 ticket)
        : QObject(socket)
        , m_pending(std::move(pending))
        , m_ticket(ticket)
    {
        m_pending->attach(m_ticket, this);
    }
    ~HandshakePlace() override { m_pending->release(m_ticket); }

private:
    std::shared_ptr<PendingHandshakes> m_pending;
    quint64 m_ticket;
};

} // namespace

// ---- SocketCreator -------------------------------------------------------------------------------

SocketCreator::SocketCreator(QObject* parent)
    : QObject(parent)
{
    connect(this, &SocketCreator::needSocket, this, &SocketCreator::instanciateSocket);
}

void SocketCreator::instanciateSocket(qintptr descriptor, bool encrypt, SslSocketMode mode, BvFunctorBase* functor,
                                      quint64 ticket)
{
    auto* socket = new SslSocket(mode, true, false);
    socket->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState, QIODevice::ReadWrite);
    socket->setFunctor(functor);
    if (m_pending && ticket != 0) {
        if (encrypt) {
            // Gives the place back when the handshake ends or when the socket goes before that.
            auto* place = new HandshakePlace(socket, m_pending, ticket);
            connect(socket, &QSslSocket::encrypted, place, &QObject::deleteLater);
        } else {
            m_pending->release(ticket);
        }
    }
    if (!encrypt)
        return;

    QSslConfiguration configuration = socket->sslConfiguration();
    configuration.setCaCertificates(Security::caForClientsCertsCopy());
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // No client resumes a session with the engine, and a stateless ticket re-encodes and decodes
    // the session with the client's certificate (twice per handshake): about a seventh of the
    // handshake's cost on this side.
    configuration.setSslOption(QSsl::SslOptionDisableSessionTickets, true);
    socket->setSslConfiguration(configuration);
    const QString peer = socket->peerAddress().toString();

    connect(socket, &QSslSocket::sslErrors, this, [this, peer](const QList<QSslError>& errors) {
        for (const QSslError& error : errors) {
            const QString text = error.errorString();
            if (text.contains(QLatin1String("The peer did not present any certificate")))
                DLOG(DEBUG, "SSL Error with peer %1: %2", peer, text);
            else
                DLOG(FATAL, "SSL Error with peer %1: %2", peer, text);
        }
        emit sslConnectionRejected();
    });
    connect(socket, &QSslSocket::encrypted, this, [this, socket, peer] {
        DLOG(DEBUG, "Checking CRL: contains %1 revoked serial numbers", Security::revocationCount());
        const QSslCertificate certificate = socket->peerCertificate();
        if (Security::isCertificateInCrl(certificate)) {
            DLOG(INFO, "Serial number 0x%1 is in CRL, closing socket with peer %2",
                 QString::fromLatin1(certificate.serialNumber()).remove(QLatin1Char(':')), peer);
            emit sslConnectionRejected();
            socket->close();
        }
        if (!Security::hasRightClientSubjectAlternativeName(certificate)) {
            DLOG(FATAL,
                 "Client certificate does not have an expected Subject Alternative Name, but %1, closing socket with "
                 "peer %2",
                 QStringList(certificate.subjectAlternativeNames().values()).join(QLatin1String(", ")), peer);
            emit sslConnectionRejected();
            socket->close();
        }
    });
    socket->startEnc();
}

// ---- IOThread ------------------------------------------------------------------------------------

IOThread::IOThread(int index)
    : m_creator(new SocketCreator)
{
    setObjectName(QStringLiteral("IOThread_%1").arg(index));
    m_creator->moveToThread(this);
    QObject::connect(this, &QThread::finished, m_creator, &QObject::deleteLater);
}

IOThread::~IOThread() = default;

// ---- IOThreadMgr ---------------------------------------------------------------------------------

IOThreadMgr::IOThreadMgr(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Data>())
{
    d->highPriorityCount = highPriorityIoThreads;
    d->pending = std::make_shared<PendingHandshakes>(kMaxHandshakesPerAddress);
    d->fallbackCreator.setPendingHandshakes(d->pending);
    connect(&d->fallbackCreator, &SocketCreator::sslConnectionRejected, this, &IOThreadMgr::sslConnectionRejected);
    const unsigned int total = normalIoThreads + highPriorityIoThreads;
    for (unsigned int index = 1; index <= total; ++index) {
        auto* thread = new IOThread(int(index));
        thread->creator()->setPendingHandshakes(d->pending);
        connect(thread->creator(), &SocketCreator::sslConnectionRejected, this, &IOThreadMgr::sslConnectionRejected);
        d->threads.append(thread);
        thread->start(QThread::InheritPriority);
    }
}

IOThreadMgr::~IOThreadMgr()
{
    QMutexLocker locker(&d->mutex);
    for (IOThread* thread : std::as_const(d->threads)) {
        thread->quit();
        thread->requestInterruption();
    }
    for (IOThread* thread : std::as_const(d->threads)) {
        if (!thread->wait(kThreadStopWaitMs)) {
            thread->terminate();
            thread->wait();
        }
    }
    qDeleteAll(d->threads);
    d->threads.clear();
}

QList<IOThread*> IOThreadMgr::threads() const
{
    QMutexLocker locker(&d->mutex);
    return d->threads;
}

void IOThreadMgr::createSocket(qintptr descriptor, bool encrypt, SslSocketMode mode, bool highPriority,
                               BvFunctorBase* functor)
{
    const QHostAddress peer = PendingHandshakes::peerOf(descriptor);
    const quint64 ticket = d->pending->admit(peer);
    if (ticket == 0) {
        DLOG(INFO, "closing connection from %1: %2 of its connections await their handshake", peer.toString(),
             kMaxHandshakesPerAddress);
        ::close(int(descriptor));
        emit sslConnectionRejected();
        return;
    }
    if (IOThread* thread = ioThreadFromSocketId(descriptor, highPriority))
        emit thread->creator()->needSocket(descriptor, encrypt, mode, functor, ticket);
    else
        d->fallbackCreator.instanciateSocket(descriptor, encrypt, mode, functor, ticket);
}

IOThread* IOThreadMgr::ioThreadFromSocketId(qintptr descriptor, bool highPriority)
{
    QMutexLocker locker(&d->mutex);
    const qsizetype total = d->threads.size();
    if (total == 0)
        return nullptr;
    const qsizetype high = std::min<qsizetype>(d->highPriorityCount, total);
    const quint64 key = static_cast<quint64>(descriptor);
    qsizetype start = 0;
    qsizetype index = 0;
    if (highPriority) {
        if (high == 0)
            return nullptr;
        index = qsizetype(key % quint64(high));
    } else {
        const qsizetype normal = total - high;
        if (normal == 0)
            return nullptr;
        start = high;
        index = high + qsizetype(key % quint64(normal));
    }
    if (!d->threads.at(index)->isBusy())
        return d->threads.at(index);

    auto reassign = [&](qsizetype idle) {
        DLOG(TRACE, "Thread for socket %1 is busy. Reassigning to idle thread %2.", qint64(descriptor),
             qint64(idle));
        return d->threads.at(idle);
    };
    for (qsizetype candidate = start; candidate < index; ++candidate) {
        if (!d->threads.at(candidate)->isBusy())
            return reassign(candidate);
    }
    for (qsizetype candidate = index + 1; candidate < total; ++candidate) {
        if (!d->threads.at(candidate)->isBusy())
            return reassign(candidate);
    }
    return d->threads.at(index);
}

void IOThreadMgr::notifyBusy(bool busy)
{
    QMutexLocker locker(&d->mutex);
    QThread* current = QThread::currentThread();
    for (IOThread* thread : std::as_const(d->threads)) {
        if (thread == current) {
            thread->setBusy(busy);
            return;
        }
    }
}

// ---- Acceptor ------------------------------------------------------------------------------------

void AcceptorTcpServer::incomingConnection(qintptr descriptor)
{
    emit newSocket(descriptor);
}

Acceptor::Acceptor(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, SslSocketMode mode,
                   BvFunctorBase* functor, QObject* parent)
    : QObject(parent)
    , m_mode(mode)
    , m_functor(functor)
    , m_normal(this)
    , m_highPriority(this)
    , m_listeners { &m_normal, &m_highPriority }
    , m_ioThreadMgr(new IOThreadMgr(normalIoThreads, highPriorityIoThreads, this))
{
    qRegisterMetaType<BV::SslSocketMode>("BV::SslSocketMode");
    qRegisterMetaType<BV::BvFunctorBase*>("BV::BvFunctorBase*");
    qRegisterMetaType<qintptr>("qintptr");
    connect(this, &Acceptor::needCheckNotifiers, this, &Acceptor::slotEnableDisableNotifiers);
    connect(m_ioThreadMgr, &IOThreadMgr::sslConnectionRejected, this, &Acceptor::sslConnectionRejected);
    connect(&m_normal, &TcpServer::newSocket, this, &Acceptor::onNormalConnection);
    connect(&m_highPriority, &TcpServer::newSocket, this, &Acceptor::onHighPriorityConnection);
}

Acceptor::~Acceptor()
{
    for (const qintptr descriptor : std::as_const(m_waiting))
        ::close(int(descriptor));
}

int Acceptor::liveSockets() const
{
    return SslSocket::socketCount() + m_ioThreadMgr->pendingHandshakes().unattached();
}

void Acceptor::onNormalConnection(qintptr descriptor)
{
    DLOG(TRACE, "Incoming connection on SSL port");
    // Qt accepts every queued connection in one go: each one waits its turn here, so pausing
    // the port after one of them keeps the count of sockets exact.
    if (m_waiting.size() >= kMaxWaitingConnections) {
        DLOG(INFO, "closing connection: %1 connections wait for one of the %2 TLS sockets", kMaxWaitingConnections,
             kMaxLiveSockets);
        ::close(int(descriptor));
        emit sslConnectionRejected();
        return;
    }
    m_waiting.append(descriptor);
    slotEnableDisableNotifiers();
}

void Acceptor::admitWaiting()
{
    while (!m_waiting.isEmpty() && liveSockets() < kMaxLiveSockets)
        m_ioThreadMgr->createSocket(m_waiting.takeFirst(), true, m_mode, false, m_functor);
    // The oldest handshakes make room for the rest; their sockets going bring the next check.
    PendingHandshakes& pending = m_ioThreadMgr->pendingHandshakes();
    while (pending.closing() < m_waiting.size() && pending.closeOldest()) {
        DLOG(INFO, "closing the oldest connection still in its handshake: %1 TLS sockets are live", kMaxLiveSockets);
        emit sslConnectionRejected();
    }
}

void Acceptor::onHighPriorityConnection(qintptr descriptor)
{
    DLOG(TRACE, "Incoming connection on dedicated high priority SSL port");
    m_ioThreadMgr->createSocket(descriptor, true, m_mode, true, m_functor);
}

bool Acceptor::setPorts(quint16 port, quint16 highPriorityPort)
{
    if (!m_normal.listen(QHostAddress::Any, port))
        return false;
    return m_highPriority.listen(QHostAddress::Any, highPriorityPort);
}

void Acceptor::setPaused(bool paused)
{
    setListeningGauge(!paused);
    for (TcpServer* listener : std::as_const(m_listeners)) {
        if (!listener->isListening())
            continue;
        if (paused)
            listener->pauseAccepting();
        else
            listener->resumeAccepting();
    }
}

void Acceptor::notifyCurrentThreadBusy(bool busy)
{
    m_ioThreadMgr->notifyBusy(busy);
}

bool Acceptor::slotEnableDisableNotifiers()
{
    admitWaiting();
    const bool accepting = liveSockets() + m_waiting.size() < kMaxLiveSockets
        || m_ioThreadMgr->pendingHandshakes().hasClosable();
    if (accepting)
        m_normal.resumeAccepting();
    else
        m_normal.pauseAccepting();
    setListeningGauge(accepting);
    return accepting;
}

// ---- SslServer -----------------------------------------------------------------------------------

SslServer::SslServer() = default;

SslServer::~SslServer()
{
    SslSocket::setEngineHook(nullptr);
    Acceptor* acceptor = nullptr;
    {
        QMutexLocker locker(&m_acceptorMutex);
        std::swap(acceptor, m_acceptor);
    }
    delete acceptor;
    delete m_functor.exchange(nullptr);
}

bool SslServer::init(unsigned int normalIoThreads, unsigned int highPriorityIoThreads, BvFunctorBase* functor,
                     quint16 port, quint16 highPriorityPort, SslSocketMode mode)
{
    if (!functor) {
        DLOG(FATAL, "Calling SslServer::init() with no functor set");
        return false;
    }
    SslSocket::setEngineHook(this);
    Acceptor* previous = nullptr;
    {
        QMutexLocker locker(&m_acceptorMutex);
        previous = m_acceptor;
        m_acceptor = nullptr;
    }
    // The old sockets go with the old I/O threads, before their callback object.
    delete previous;
    BvFunctorBase* oldFunctor = m_functor.exchange(functor);
    if (oldFunctor != functor)
        delete oldFunctor;

    auto* acceptor = new Acceptor(normalIoThreads, highPriorityIoThreads, mode, functor, nullptr);
    connect(acceptor, &Acceptor::sslConnectionRejected, this, &SslServer::slotSslConnectionRejected);
    {
        QMutexLocker locker(&m_acceptorMutex);
        m_acceptor = acceptor;
    }
    return acceptor->setPorts(port, highPriorityPort);
}

bool SslServer::setPaused(bool paused)
{
    if (!m_acceptor)
        return false;
    m_acceptor->setPaused(paused);
    return true;
}

bool SslServer::setPorts(quint16 port, quint16 highPriorityPort)
{
    if (!m_acceptor)
        return false;
    return m_acceptor->setPorts(port, highPriorityPort);
}

void SslServer::socketDestroyed()
{
    QMutexLocker locker(&m_acceptorMutex);
    if (m_acceptor)
        emit m_acceptor->needCheckNotifiers();
}

void SslServer::slotSslConnectionRejected()
{
    ++m_rejectedCount;
    emit sslConnectionRejected();
}

} // namespace BV
