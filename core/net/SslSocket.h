#pragma once

// The TLS socket of every link to the server and the boosters, and of every connection the
// booster engine accepts. TLS 1.2 or later; every blocking wait is bounded by the read time-out,
// waited in one-second slices that end at disconnection and at shut-down. Reads and writes the
// legacy records and raw data (optionally into a file with a running CRC-32), limits the
// transfer rate when asked, closes stale sockets on timers, deletes unowned sockets by itself and
// feeds connection and traffic metrics.

#include "core/net/BvFunctorBase.h"

#include <QBasicTimer>
#include <QList>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QString>

#include <atomic>
#include <chrono>

class BoosterReply;
class BoosterRequest;

namespace BV {

class CRC32;

enum class SslSocketMode : int {
    Normal = 0,
    // Whatever unread data remains when the peer has finished sending is dropped.
    RemoveDataOnChannelFinished = 1,
};

// The socket's timer periods and limits. The defaults are the system's; tests shorten them.
struct SslSocketTimings {
    static constexpr std::chrono::milliseconds kFirstDataPeriod { 5000 };
    static constexpr std::chrono::milliseconds kIdleCheckPeriod { 60000 };
    static constexpr std::chrono::seconds kIdleLimit { 120 };
    static constexpr int kReadTimeoutMs = 30000;

    // An accepted socket that receives nothing within this period is closed.
    std::chrono::milliseconds firstDataPeriod = kFirstDataPeriod;
    // A persistent socket checks its idle time this often...
    std::chrono::milliseconds idleCheckPeriod = kIdleCheckPeriod;
    // ...and is closed once it has seen no I/O for more than this.
    std::chrono::seconds idleLimit = kIdleLimit;
    // The bound of every blocking wait.
    int readTimeoutMs = kReadTimeoutMs;
};

// What the booster engine's TLS server tells the sockets. The engine registers one; the daemon
// never does, and then no socket sees a server callback object or an acceptor.
class SslSocketEngineHook {
public:
    virtual ~SslSocketEngineHook();

    // The callback object that the engine's TLS server holds; null when it holds none.
    virtual BvFunctorBase* serverFunctor() = 0;
    // A socket is being destroyed: the server's acceptor, when it has one, re-checks its
    // notifiers.
    virtual void socketDestroyed() = 0;
};

class SslSocket : public QSslSocket {
    Q_OBJECT

public:
    // Raw writes and reads into a file move at most this many bytes per step; one wait for
    // incoming data takes about as many from the connection.
    static constexpr qint64 kChunkSize = 524288;

    SslSocket(SslSocketMode mode, bool serverSide, bool owned);
    ~SslSocket() override;

    // The identity that accepted sockets present, process-wide.
    static void setSslServerKey(const QSslKey& key);
    static void setSslServerCertChain(const QList<QSslCertificate>& chain);
    static QList<QSslCertificate> sslServerCertChain();

    // The number of live sockets.
    static int socketCount();

    // Installs the booster engine's hook (not owned); nullptr removes it.
    static void setEngineHook(SslSocketEngineHook* hook);

    // The timings every socket made afterwards uses (a running timer keeps its period).
    static SslSocketTimings timings();
    static void setTimingsForTest(const SslSocketTimings& timings);

    // The server side of the handshake on an accepted socket, with the process-wide identity.
    void startEnc();

    // The callback object (not owned) that is told when data arrives.
    void setFunctor(BvFunctorBase* functor);
    BvFunctorBase* functor() const { return m_functor; }

    // A persistent socket is closed once it has been idle for longer than the idle limit.
    void persistent(bool on);
    bool isPersistent() const { return m_persistent; }

    // An unowned socket deletes itself (later, on its event loop) when it is closed for time-out.
    void setOwned(bool owned);

    // KiB per second; 0 for no limit.
    void setTransferRateLimit(quint32 kibPerSecond) { m_transferRateLimit = kibPerSecond; }
    quint32 transferRateLimit() const { return m_transferRateLimit; }

    // A raw write that moves fewer than bytesPerSecond over one window (or, near its end, not
    // all it has left) aborts the connection; 0 for no floor. Below a transfer-rate limit the
    // floor is half that limit.
    void setMinimumSendRate(qint64 bytesPerSecond, std::chrono::milliseconds window);

    quint64 id() const { return m_id; }
    SslSocketMode mode() const { return m_mode; }
    QString hostName() const { return m_hostName; }
    // Seconds since the epoch, by BV::Clock.
    qint64 lastIOTime() const { return m_lastIOTime; }
    int readTimeout() const { return m_readTimeout; }

    using QAbstractSocket::connectToHost;
    using QIODevice::read;
    using QIODevice::write;

    // Stores the host name for the metric labels, then connects.
    void connectToHost(const QString& hostName, quint16 port, OpenMode openMode = ReadWrite,
                       NetworkLayerProtocol protocol = AnyIPProtocol) override;
    // Waits in slices of 1000 ms: msecs / 1000 slices (at least one), or without limit for -1,
    // ending early at disconnection and shut-down. True when data arrived.
    bool waitForReadyRead(int msecs = SslSocketTimings::kReadTimeoutMs) override;
    // True once nothing is left to write, counting the plain and the encrypted buffers.
    bool waitForBytesWritten(int msecs = SslSocketTimings::kReadTimeoutMs) override;

    // Reads exactly length bytes under the read time-out. The count read; -1 on a read error or
    // when nothing came for a non-zero length.
    qint64 readRawData(void* buffer, qint64 length);
    // Copies length bytes into the file, feeding crc when given. 0 on success, -1 on any failure
    // (a negative length too).
    int readRawDataAndWriteToFile(QIODevice& file, qint64 length, CRC32* crc);
    // Writes length bytes, in chunks, at the transfer-rate limit. The count written, or -1.
    virtual qint64 writeRawData(const void* data, qint64 length);
    // Copies length bytes from the file: 0 on success, -1 when the file yields no byte (or the
    // length is negative), -2 when the socket takes fewer bytes than were read.
    int writeRawDataFromFile(QIODevice& file, qint64 length);

    // A record: its size (32, or 20 or 44), or -1.
    int write(const BoosterRequest& request);
    virtual int write(BoosterReply& reply);
    // What the record's fromStream returns: its size, or 0.
    int read(BoosterRequest& request);
    int read(BoosterReply& reply);

    // "local:port <-> peer:port", or "Socket not connected".
    QString getTransportAddrString() const;

    // Closes the socket when its callback object is the one the engine's TLS server holds (both
    // null in the daemon) and nothing is left to read.
    void closeIfServerSocket();

signals:
    void connectionTimeout();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // readRawData, feeding each piece read to crc when one is given.
    qint64 readRawDataInto(char* target, qint64 length, CRC32* crc);
    void handleReadyRead();
    void removeDataOnChannelFinished();
    bool updateLastIOTimeAndTimer();
    void closeForTimeout();
    void handleSocketError(QAbstractSocket::SocketError error);
    void handleEncrypted();
    QString addressText() const;
    // Waits until nothing is left to write; with a floor, a window that moves too little of
    // the `length` bytes of the write aborts the socket.
    struct SendWindow;
    bool waitForBytesWrittenAtFloor(SendWindow& window, qint64 handedOver, qint64 length);

    static QSslKey& _srvKey();
    static QList<QSslCertificate> _srvCertChain;
    static std::atomic<quint64> lastId_;
    static std::atomic<int> m_nSocketCount;

    BvFunctorBase* m_functor = nullptr;
    bool m_waiting = false;
    bool m_readyReadPending = false;
    quint32 m_transferRateLimit = 0;
    qint64 m_minimumSendRate = 0;
    std::chrono::milliseconds m_minimumSendRateWindow { 0 };
    QBasicTimer m_firstDataTimer;
    int m_readTimeout = SslSocketTimings::kReadTimeoutMs;
    QString m_hostName;
    quint64 m_id = 0;
    SslSocketMode m_mode = SslSocketMode::Normal;
    bool m_persistent = false;
    qint64 m_lastIOTime = 0;
    QBasicTimer m_idleTimer;
    std::chrono::milliseconds m_idleCheckPeriod;
    std::chrono::seconds m_idleLimit;
    QMetaObject::Connection m_errorConnection;
    QMetaObject::Connection m_closeOnDisconnectConnection;
};

} // namespace BV
