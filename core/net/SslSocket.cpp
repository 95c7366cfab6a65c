#include "core/net/SslSocket.h"

#include "core/crypto/CertAndPKey.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/net/NetMetrics.h"
#include "core/system/Monitoring.h"
#include "core/transport/BoosterRecords.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QMutex>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QTimerEvent>

#include <algorithm>
#include <exception>
#include <memory>

#include <sys/socket.h>

namespace BV {

namespace {

QMutex& identityMutex()
{
    static QMutex mutex;
    return mutex;
}

QMutex& timingsMutex()
{
    static QMutex mutex;
    return mutex;
}

SslSocketTimings& currentTimings()
{
    static SslSocketTimings timings;
    return timings;
}

std::atomic<SslSocketEngineHook*> g_engineHook { nullptr };
std::atomic<bool> g_quitHookInstalled { false };

Monitoring::Gauge activeConnections()
{
    return Monitoring::Builder<Monitoring::Gauge>("tcp_active_connections")
        .Help("number of active connections")
        .create()
        .Add({});
}

void countBytes(const char* name, const char* help, qint64 count, const char* caller)
{
    addToCounter(name, help, {}, static_cast<double>(count), caller);
}

} // namespace

SslSocketEngineHook::~SslSocketEngineHook() = default;

QList<QSslCertificate> SslSocket::_srvCertChain;
std::atomic<quint64> SslSocket::lastId_ { 0 };
std::atomic<int> SslSocket::m_nSocketCount { 0 };

SslSocket::SslSocket(SslSocketMode mode, bool serverSide, bool owned)
    : m_id(++lastId_)
    , m_mode(mode)
    , m_lastIOTime(Clock::current().secsSinceEpoch())
{
    const SslSocketTimings timings = SslSocket::timings();
    m_readTimeout = timings.readTimeoutMs;
    m_idleCheckPeriod = timings.idleCheckPeriod;
    m_idleLimit = timings.idleLimit;

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    setSslConfiguration(configuration);
    // Bounds what one wake-up takes from the kernel, encrypted and decrypted, outside the raw
    // reads too (which take less): a reader behind a fast sender took in megabytes at once.
    setReadBufferSize(kChunkSize);

    m_errorConnection = connect(this, &QAbstractSocket::errorOccurred, this, &SslSocket::handleSocketError);
    connect(this, &QAbstractSocket::connected, this, [] { DLOG(TRACE, "SslSocket::handleConnected"); });
    connect(this, &QSslSocket::encrypted, this, &SslSocket::handleEncrypted);
    connect(this, &QSslSocket::modeChanged, this,
            [](QSslSocket::SslMode newMode) { DLOG(TRACE, "SslSocket::handleSslModeChanged: %1", newMode); });
    // Queued, and at most one call pending: a blocking transfer emits readyRead for every TLS
    // record, and a posted call per record made reads five times slower.
    connect(this, &QIODevice::readyRead, this, [this] {
        if (m_readyReadPending)
            return;
        m_readyReadPending = true;
        QMetaObject::invokeMethod(this, &SslSocket::handleReadyRead, Qt::QueuedConnection);
    });
    if (mode == SslSocketMode::RemoveDataOnChannelFinished)
        connect(this, &QIODevice::readChannelFinished, this, &SslSocket::removeDataOnChannelFinished,
                Qt::QueuedConnection);

    ++m_nSocketCount;
    try {
        activeConnections().increment();
    } catch (const std::exception& error) {
        DLOG(INFO, "%1 failed to update monitoring value: %2", "SslSocket", error.what());
    }

    if (!owned)
        setOwned(false);

    if (serverSide) {
        setServerSSLConfig(this);
        m_firstDataTimer.start(static_cast<int>(timings.firstDataPeriod.count()), Qt::CoarseTimer, this);
        m_closeOnDisconnectConnection
            = connect(this, &QAbstractSocket::disconnected, this, &SslSocket::closeForTimeout, Qt::QueuedConnection);
    }

    if (QCoreApplication* application = QCoreApplication::instance()) {
        if (!g_quitHookInstalled.exchange(true))
            connect(application, &QCoreApplication::aboutToQuit, application, [] { setShutdownRequested(); });
    }
}

SslSocket::~SslSocket()
{
    // The base classes may still signal while they close; this part is gone by then.
    disconnect(this, nullptr, this, nullptr);
    const int remaining = --m_nSocketCount;
    try {
        activeConnections().decrement();
    } catch (const std::exception& error) {
        DLOG(INFO, "%1 failed to update monitoring value: %2", "~SslSocket", error.what());
    }
    if (SslSocketEngineHook* hook = g_engineHook.load())
        hook->socketDestroyed();
    DLOG(TRACE, "[%1] Socket: %2 descriptor: %3. m_nSocketCount: %4", "~SslSocket", addressText(), socketDescriptor(),
         remaining);
}

QSslKey& SslSocket::_srvKey()
{
    static QSslKey key;
    return key;
}

void SslSocket::setSslServerKey(const QSslKey& key)
{
    QMutexLocker locker(&identityMutex());
    _srvKey() = key;
}

void SslSocket::setSslServerCertChain(const QList<QSslCertificate>& chain)
{
    QMutexLocker locker(&identityMutex());
    _srvCertChain = chain;
}

QList<QSslCertificate> SslSocket::sslServerCertChain()
{
    QMutexLocker locker(&identityMutex());
    return _srvCertChain;
}

int SslSocket::socketCount()
{
    return m_nSocketCount.load();
}

void SslSocket::setEngineHook(SslSocketEngineHook* hook)
{
    g_engineHook.store(hook);
}

SslSocketTimings SslSocket::timings()
{
    QMutexLocker locker(&timingsMutex());
    return currentTimings();
}

void SslSocket::setTimingsForTest(const SslSocketTimings& timings)
{
    QMutexLocker locker(&timingsMutex());
    currentTimings() = timings;
}

void SslSocket::startEnc()
{
    QList<QSslCertificate> chain;
    QSslKey key;
    {
        QMutexLocker locker(&identityMutex());
        chain = _srvCertChain;
        key = _srvKey();
    }
    const bool invalid = chain.isEmpty()
        || std::any_of(chain.cbegin(), chain.cend(), [](const QSslCertificate& certificate) { return certificate.isNull(); });
    if (invalid)
        DLOG(FATAL, "The SSL server certificate chain is empty or invalid. Please check your configuration.");
    setLocalCertificateChain(chain);
    setPrivateKey(key);
    // The TLS layer crashes when asked to start on a socket that holds no connection.
    if (state() == ConnectedState)
        startServerEncryption();
}

void SslSocket::setFunctor(BvFunctorBase* functor)
{
    m_functor = functor;
}

void SslSocket::persistent(bool on)
{
    m_persistent = on;
    if (on)
        m_idleTimer.start(static_cast<int>(m_idleCheckPeriod.count()), Qt::CoarseTimer, this);
    else
        m_idleTimer.stop();
}

void SslSocket::setOwned(bool owned)
{
    if (owned)
        disconnect(this, &SslSocket::connectionTimeout, this, &QObject::deleteLater);
    else
        connect(this, &SslSocket::connectionTimeout, this, &QObject::deleteLater, Qt::UniqueConnection);
}

void SslSocket::connectToHost(const QString& hostName, quint16 port, OpenMode openMode, NetworkLayerProtocol protocol)
{
    m_hostName = hostName;
    QSslSocket::connectToHost(hostName, port, openMode, protocol);
}

bool SslSocket::waitForReadyRead(int msecs)
{
    m_waiting = true;
    int slices = msecs / 1000;
    bool arrived = false;
    for (;;) {
        if (QSslSocket::waitForReadyRead(1000)) {
            arrived = true;
            break;
        }
        if (msecs != -1) {
            if (slices < 2)
                break;
            --slices;
        }
        const bool closingDown = QCoreApplication::instance() && QCoreApplication::closingDown();
        if (state() != ConnectedState || closingDown || isShutdownRequested())
            break;
    }
    m_waiting = false;
    return arrived;
}

bool SslSocket::waitForBytesWritten(int msecs)
{
    while (bytesToWrite() + encryptedBytesToWrite() > 0) {
        if (!QSslSocket::waitForBytesWritten(msecs))
            return false;
    }
    return true;
}

qint64 SslSocket::readRawData(void* buffer, qint64 length)
{
    return readRawDataInto(static_cast<char*>(buffer), length, nullptr);
}

qint64 SslSocket::readRawDataInto(char* target, qint64 length, CRC32* crc)
{
    // Meanwhile the socket takes at most this much from the network at a time. Unbounded, every
    // wait took all that had arrived, megabytes in a transfer, into buffers of that size, and the
    // fresh pages of those buffers cost more than the bytes they held; of the bounds from 64 KiB
    // to 1 MiB, 512 KiB moved a large transfer fastest (64 KiB: about 10 % slower).
    constexpr qint64 kReadStep = 512 * 1024;
    const qint64 limit = readBufferSize();
    const bool capped = length > kReadStep && (limit == 0 || limit > kReadStep);
    if (capped)
        setReadBufferSize(kReadStep);
    const auto restoreLimit = qScopeGuard([this, capped, limit] {
        if (capped)
            setReadBufferSize(limit);
    });
    qint64 total = 0;
    while (total < length) {
        if (bytesAvailable() <= 0 && !waitForReadyRead(m_readTimeout))
            break;
        const qint64 got = QIODevice::read(target + total, length - total);
        if (got < 0) {
            DLOG(FATAL, "SslSocket::readRawData(): readRawData. error in read: %1", errorString());
            return -1;
        }
        // Each piece while it is still in the core's cache.
        if (crc)
            crc->accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(target + total), got);
        total += got;
    }
    countBytes("tcp_received_bytes_total", "total bytes received", total, "readRawData");
    if (length != 0 && total == 0)
        return -1;
    return total;
}

int SslSocket::readRawDataAndWriteToFile(QIODevice& file, qint64 length, CRC32* crc)
{
    if (length == 0)
        return 0;
    if (length < 0)
        return -1;
    const qint64 bufferSize = std::min(length, kChunkSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    while (length > 0) {
        // The CRC takes the bytes as they arrive; on a failure it is of no use anyway.
        const qint64 got = readRawDataInto(buffer.get(), std::min(length, bufferSize), crc);
        if (got <= 0)
            return -1;
        if (file.write(buffer.get(), got) != got)
            return -1;
        length -= got;
    }
    return 0;
}

void SslSocket::setMinimumSendRate(qint64 bytesPerSecond, std::chrono::milliseconds window)
{
    m_minimumSendRate = std::max<qint64>(bytesPerSecond, 0);
    m_minimumSendRateWindow = window;
}

// The window of a send-rate floor: when it started and how many of the write's bytes had left.
struct SslSocket::SendWindow {
    std::chrono::steady_clock::time_point start;
    qint64 sentAtStart = 0;
};

bool SslSocket::waitForBytesWrittenAtFloor(SendWindow& window, qint64 handedOver, qint64 length)
{
    qint64 least = m_minimumSendRate;
    if (m_transferRateLimit > 0)
        least = std::min<qint64>(least, static_cast<qint64>(m_transferRateLimit) * 1024 / 2);
    const qint64 windowMs = m_minimumSendRateWindow.count();
    if (least <= 0 || windowMs <= 0)
        return waitForBytesWritten(m_readTimeout);
    while (bytesToWrite() + encryptedBytesToWrite() > 0) {
        const auto now = Clock::current().steadyNow();
        qint64 elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - window.start).count();
        if (elapsed >= windowMs) {
            const qint64 sent = std::max<qint64>(handedOver - bytesToWrite() - encryptedBytesToWrite(), 0);
            const qint64 due = std::min(least * windowMs / 1000, length - window.sentAtStart);
            if (sent - window.sentAtStart < due) {
                DLOG(WARN, "SslSocket::writeRawData(). %1 moved %2 bytes in %3 ms, below %4 bytes per second: closing",
                     getTransportAddrString(), sent - window.sentAtStart, elapsed, least);
                // A reset, so that the bytes queued for the client go at once as well.
                const linger reset { 1, 0 };
                ::setsockopt(int(socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
                abort();
                return false;
            }
            window = { now, sent };
            elapsed = 0;
        }
        const int slice = static_cast<int>(std::min<qint64>(m_readTimeout, windowMs - elapsed));
        if (!QSslSocket::waitForBytesWritten(std::max(slice, 1))
            && (state() != ConnectedState || slice >= m_readTimeout))
            return false;
    }
    return true;
}

qint64 SslSocket::writeRawData(const void* data, qint64 length)
{
    if (state() != ConnectedState) {
        DLOG(FATAL, "SslSocket::writeRawData(). non-connected state: %1. exiting.", state());
        return -1;
    }
    const char* bytes = static_cast<const char*>(data);
    qint64 written = 0;
    SendWindow window { Clock::current().steadyNow(), 0 };
    while (isOpen() && written < length) {
        qint64 chunk = kChunkSize;
        const qint64 bytesPerSecond = static_cast<qint64>(m_transferRateLimit) * 1024;
        std::chrono::steady_clock::time_point started;
        if (bytesPerSecond > 0) {
            started = Clock::current().steadyNow();
            chunk = std::min(kChunkSize, bytesPerSecond);
        }
        const qint64 part = QSslSocket::writeData(bytes + written, std::min(chunk, length - written));
        if (part < 0 || !waitForBytesWrittenAtFloor(window, written + part, length))
            return written > 0 ? written : -1;
        if (bytesPerSecond > 0) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                Clock::current().steadyNow() - started);
            const auto pause = std::chrono::seconds(part / bytesPerSecond) - elapsed;
            if (pause > std::chrono::milliseconds::zero())
                Sleeper::current().sleep(pause);
        }
        written += part;
    }
    countBytes("tcp_transmitted_bytes_total", "total bytes transsmitted", written, "writeRawData");
    return written;
}

int SslSocket::writeRawDataFromFile(QIODevice& file, qint64 length)
{
    if (length < 0)
        return -1;
    if (length == 0)
        return 0;
    const qint64 bufferSize = std::min(length, kChunkSize);
    const auto buffer = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(bufferSize));
    while (length > 0) {
        const qint64 got = file.read(buffer.get(), std::min(length, bufferSize));
        if (got <= 0)
            return -1;
        if (writeRawData(buffer.get(), got) != got)
            return -2;
        length -= got;
    }
    return 0;
}

int SslSocket::write(const BoosterRequest& request)
{
    DLOG(TRACE, "SslSocket::write(BoosterRequest&) enter: socket:%1", addressText());
    if (state() != ConnectedState) {
        DLOG(FATAL, "SslSocket::write(BoosterRequest& request). incorrect state: %1. exiting.", state());
        return -1;
    }
    QDataStream stream(this);
    request.toStream(stream);
    const bool sent = waitForBytesWritten(m_readTimeout);
    DLOG(TRACE, "SslSocket::write(BoosterRequest&) exit: socket:%1", addressText());
    return sent ? BoosterRequest::kSize : -1;
}

int SslSocket::write(BoosterReply& reply)
{
    DLOG(TRACE, "SslSocket::write(BoosterReply& reply) enter: socket:%1", addressText());
    if (state() != ConnectedState) {
        DLOG(FATAL, "SslSocket::write(BoosterReply&). incorrect state:%1. socket:%2 exiting.", state(),
             reinterpret_cast<quintptr>(this));
        return -1;
    }
    QDataStream stream(this);
    reply.toStream(stream);
    const bool sent = waitForBytesWritten(m_readTimeout);
    DLOG(TRACE, "SslSocket::write(BoosterReply& reply) exit: socket:%1", addressText());
    return sent ? reply.size() : -1;
}

int SslSocket::read(BoosterRequest& request)
{
    QDataStream stream(this);
    return request.fromStream(stream);
}

int SslSocket::read(BoosterReply& reply)
{
    QDataStream stream(this);
    return reply.fromStream(stream);
}

QString SslSocket::getTransportAddrString() const
{
    if (state() != ConnectedState)
        return QStringLiteral("Socket not connected");
    return qstr("%1:%2 <-> %3:%4", localAddress(), localPort(), peerAddress(), peerPort());
}

void SslSocket::closeIfServerSocket()
{
    SslSocketEngineHook* hook = g_engineHook.load();
    BvFunctorBase* serverFunctor = hook ? hook->serverFunctor() : nullptr;
    if (m_functor != serverFunctor || bytesAvailable() > 0)
        return;
    if (!disconnect(m_errorConnection))
        DLOG(DEBUG, "Unable to disconnect from socket error callbacks.");
    close();
}

void SslSocket::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_firstDataTimer.timerId()) {
        m_firstDataTimer.stop();
        closeForTimeout();
    } else if (event->timerId() == m_idleTimer.timerId()) {
        if (Clock::current().secsSinceEpoch() - m_lastIOTime > m_idleLimit.count()) {
            m_idleTimer.stop();
            closeForTimeout();
        }
    }
    QSslSocket::timerEvent(event);
}

void SslSocket::handleReadyRead()
{
    m_readyReadPending = false;
    if (updateLastIOTimeAndTimer() && m_functor)
        m_functor->invoke(1, this);
}

bool SslSocket::updateLastIOTimeAndTimer()
{
    m_lastIOTime = Clock::current().secsSinceEpoch();
    if (bytesAvailable() <= 0 || m_waiting)
        return false;
    if (m_closeOnDisconnectConnection)
        disconnect(m_closeOnDisconnectConnection);
    m_firstDataTimer.stop();
    return true;
}

void SslSocket::removeDataOnChannelFinished()
{
    m_lastIOTime = Clock::current().secsSinceEpoch();
    const qint64 available = bytesAvailable();
    if (available <= 0)
        return;
    const qint64 removed = QIODevice::skip(available);
    DLOG(TRACE, "[%1] Removed %2 bytes from the finished channel, socketId: %3", "removeDataOnChannelFinished",
         removed, m_id);
}

void SslSocket::closeForTimeout()
{
    DLOG(TRACE, "[%1] Closing stale socket %2 id=%3 descriptor %4", "closeForTimeout", addressText(), m_id,
         socketDescriptor());
    close();
    emit connectionTimeout();
    disconnect(this, nullptr, nullptr, nullptr);
}

void SslSocket::handleSocketError(QAbstractSocket::SocketError error)
{
    if (error == SocketTimeoutError)
        return;
    if (error == RemoteHostClosedError)
        DLOG(DEBUG, "SslSocket - QAbstractSocket::RemoteHostClosed. %1", getTransportAddrString());
    else
        DLOG(DEBUG, "SslSocket::handleSocketError(). Socket:%1. Error:%2. Adddr:%3", addressText(), errorString(),
             getTransportAddrString());
    addToCounter("connection_error_total", "error while creating socket connection",
                 { { "peer_address", peerAddress().toString().toStdString() },
                   { "host_name", m_hostName.toStdString() },
                   { "error", errorString().toStdString() } },
                 1, "handleSocketError");
    closeIfServerSocket();
}

void SslSocket::handleEncrypted()
{
    addToCounter("connection_encrypted_total", "number of encrypted connections",
                 { { "peer_address", peerAddress().toString().toStdString() },
                   { "host_name", m_hostName.toStdString() } },
                 1, "handleEncrypted");
    DLOG(TRACE, "SslSocket::handleEncrypted");
}

QString SslSocket::addressText() const
{
    return QStringLiteral("0x%1").arg(reinterpret_cast<quintptr>(this), 0, 16);
}

} // namespace BV
