#include "core/net/SslSocket.h"

#include "core/filesystem/CRC32.h"
#include "core/transport/BoosterRecords.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MetricValues.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TlsTestPeer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QThread>

#include <zlib.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;
using bvtest::TlsTestPeer;
using BV::SslSocket;
using BV::SslSocketMode;
using BV::SslSocketTimings;

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

quint32 zlibCrc(const QByteArray& bytes)
{
    return static_cast<quint32>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

class SslSocketTest : public ::testing::Test {
protected:
    // A client socket, encrypted to the peer.
    std::unique_ptr<SslSocket> connectTo(const TlsTestPeer& peer, SslSocketMode mode = SslSocketMode::Normal)
    {
        auto socket = std::make_unique<SslSocket>(mode, false, true);
        socket->setSslConfiguration(peer.clientConfiguration());
        socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), peer.port());
        EXPECT_TRUE(socket->waitForEncrypted(bvtest::kGenerousWaitMs)) << socket->errorString().toStdString();
        return socket;
    }

    // Starts a peer with the script; the test fails when it does not listen.
    std::unique_ptr<TlsTestPeer> startPeer(const TlsTestPeer::Script& script = TlsTestPeer::Script {})
    {
        auto peer = std::make_unique<TlsTestPeer>(certificates, script);
        EXPECT_TRUE(peer->start());
        return peer;
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
};

TEST_F(SslSocketTest, WaitsForReadyReadInSlicesOfOneSecond)
{
    const auto peer = startPeer();
    const auto socket = connectTo(*peer);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(socket->waitForReadyRead(500));
    // One slice of 1000 ms, not two.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 1900);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
}

TEST_F(SslSocketTest, WaitWithoutLimitEndsWhenThePeerDisconnects)
{
    const auto peer = startPeer({ .delayMs = 300, .send = {}, .generatedSize = 0, .closeAfterSending = true });
    const auto socket = connectTo(*peer);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(socket->waitForReadyRead(-1));
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(SslSocketTest, TimeOutErrorIsNeitherLoggedNorCountedAndKeepsTheSocket)
{
    const auto peer = startPeer();
    const auto socket = connectTo(*peer);
    const bvtest::LogCapture log;

    EXPECT_FALSE(socket->waitForReadyRead(500));
    emit socket->errorOccurred(QAbstractSocket::SocketTimeoutError);

    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("DEBUG")).isEmpty()) << log.text().toStdString();
    EXPECT_EQ(bvtest::metricValue("connection_error_total"), 0);
}

TEST_F(SslSocketTest, ReadRawDataReturnsWhatArrivedBeforeThePeerClosed)
{
    const auto peer = startPeer({ .delayMs = 0, .send = randomBytes(10, 1), .generatedSize = 0, .closeAfterSending = true });
    const auto socket = connectTo(*peer);

    char buffer[32];
    EXPECT_EQ(socket->readRawData(buffer, 0), 0);
    EXPECT_EQ(bvtest::metricValue("tcp_received_bytes_total"), 0);

    EXPECT_EQ(socket->readRawData(buffer, 32), 10);
    EXPECT_EQ(QByteArray(buffer, 10), randomBytes(10, 1));
    EXPECT_EQ(bvtest::metricValue("tcp_received_bytes_total"), 10);

    // Nothing more comes: a non-zero request that reads nothing fails.
    EXPECT_EQ(socket->readRawData(buffer, 32), -1);
}

TEST_F(SslSocketTest, ReadIntoAFileRefusesEmptyAndNegativeLengths)
{
    SslSocket socket(SslSocketMode::Normal, false, true);
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    EXPECT_EQ(socket.readRawDataAndWriteToFile(file, 0, nullptr), 0);
    EXPECT_EQ(socket.readRawDataAndWriteToFile(file, -5, nullptr), -1);
    EXPECT_EQ(file.size(), 0);
}

TEST_F(SslSocketTest, ReadIntoAFileCopiesByteForByteWithTheCrc)
{
    const QByteArray data = randomBytes(3 * 1024 * 1024, 3);
    const auto peer = startPeer({ .delayMs = 0, .send = data, .generatedSize = 0, .closeAfterSending = false });
    const auto socket = connectTo(*peer);

    QFile file(bvtest::testPath(QStringLiteral("copy.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    BV::CRC32 crc;
    EXPECT_EQ(socket->readRawDataAndWriteToFile(file, data.size(), &crc), 0);
    file.close();

    EXPECT_EQ(crc.value(), zlibCrc(data));
    EXPECT_EQ(bvtest::readFile(file.fileName()), data);
    EXPECT_EQ(bvtest::metricValue("tcp_received_bytes_total"), data.size());
}

TEST_F(SslSocketTest, OneWaitTakesInABoundedPieceOfWhatTheSenderQueued)
{
    // A fast sender, and a reader that pauses once its receive window has grown: the kernel then
    // holds megabytes, and one wait must not take them all into the socket's buffers.
    constexpr qint64 kWarmUp = 16 * 1024 * 1024;
    const auto peer
        = startPeer({ .delayMs = 0, .send = {}, .generatedSize = 64 * 1024 * 1024, .closeAfterSending = false });
    const auto socket = connectTo(*peer);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    ASSERT_EQ(socket->readRawDataAndWriteToFile(sink, kWarmUp, nullptr), 0);
    sink.buffer().clear();

    qint64 largest = 0;
    for (int pause = 0; pause < 3; ++pause) {
        QThread::msleep(300);
        QByteArray drained = socket->read(socket->bytesAvailable());
        ASSERT_TRUE(socket->waitForReadyRead(bvtest::kGenerousWaitMs));
        largest = std::max(largest, socket->bytesAvailable());
        drained += socket->read(socket->bytesAvailable());
        ASSERT_FALSE(drained.isEmpty());
    }
    EXPECT_LE(largest, 2 * SslSocket::kChunkSize);
}

TEST_F(SslSocketTest, ReadIntoAFileFailsWhenTheStreamEndsEarly)
{
    const auto peer = startPeer({ .delayMs = 0, .send = {}, .generatedSize = 1024 * 1024, .closeAfterSending = true });
    const auto socket = connectTo(*peer);

    QBuffer file;
    file.open(QIODevice::WriteOnly);
    EXPECT_EQ(socket->readRawDataAndWriteToFile(file, 3 * 1024 * 1024, nullptr), -1);
    EXPECT_LE(file.size(), 1024 * 1024);
}

// Records, at each pause, how many plain bytes the socket had handed to TLS so far.
class MarkingSleeper : public bvtest::RecordingSleeper {
public:
    MarkingSleeper(bvtest::FakeClock* clock, const qint64* written)
        : RecordingSleeper(clock)
        , m_written(written)
    {
    }

    void sleep(std::chrono::milliseconds duration) override
    {
        marks.push_back(*m_written);
        RecordingSleeper::sleep(duration);
    }

    std::vector<qint64> marks;

private:
    const qint64* m_written;
};

TEST_F(SslSocketTest, TransferRateLimitWritesOneChunkPerSecond)
{
    const auto peer = startPeer();
    const auto socket = connectTo(*peer);
    qint64 written = 0;
    QObject::connect(socket.get(), &QIODevice::bytesWritten, [&written](qint64 count) { written += count; });
    bvtest::FakeClock clock;
    MarkingSleeper sleeper(&clock, &written);

    const QByteArray data = randomBytes(250 * 1024, 5);
    socket->setTransferRateLimit(100);
    EXPECT_EQ(socket->writeRawData(data.constData(), data.size()), data.size());

    // Chunks of 100, 100 and 50 KiB; a pause fills up the second after each full chunk.
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 1000ms, 1000ms }));
    EXPECT_EQ(sleeper.marks, (std::vector<qint64> { 100 * 1024, 200 * 1024 }));
    EXPECT_EQ(written, data.size());
    EXPECT_EQ(bvtest::metricValue("tcp_transmitted_bytes_total"), data.size());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return peer->receivedCount() >= data.size(); }));
    EXPECT_EQ(peer->received(), data);
}

TEST_F(SslSocketTest, WritesOnAnUnconnectedSocketAreRefused)
{
    const bvtest::LogCapture log;
    SslSocket socket(SslSocketMode::Normal, false, true);
    const QByteArray data("abc");
    BoosterRequest request;
    BoosterReply reply(BoosterReply::REPLY_V2);

    EXPECT_EQ(socket.writeRawData(data.constData(), data.size()), -1);
    EXPECT_EQ(socket.write(request), -1);
    EXPECT_EQ(socket.write(reply), -1);
    EXPECT_EQ(socket.getTransportAddrString(), QStringLiteral("Socket not connected"));

    const QString address = QString::number(reinterpret_cast<quintptr>(&socket));
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              QStringList({ QStringLiteral("SslSocket::writeRawData(). non-connected state: 0. exiting."),
                            QStringLiteral("SslSocket::write(BoosterRequest& request). incorrect state: 0. exiting."),
                            QStringLiteral("SslSocket::write(BoosterReply&). incorrect state:0. socket:%1 exiting.")
                                .arg(address) }));
    EXPECT_EQ(bvtest::metricValue("tcp_transmitted_bytes_total"), 0);
}

TEST_F(SslSocketTest, RecordsTravelInTheirWireForm)
{
    BoosterReply sent(BoosterReply::REPLY_V2);
    sent.requestType = 0x646C4649; // "dlFI"
    sent.setDataLength(0x100000005ULL);
    sent.crc = 0xCAFEBABE;
    QByteArray replyBytes;
    {
        QDataStream stream(&replyBytes, QIODevice::WriteOnly);
        sent.toStream(stream);
    }
    const auto peer = startPeer({ .delayMs = 0, .send = replyBytes, .generatedSize = 0, .closeAfterSending = false });
    const auto socket = connectTo(*peer);

    BoosterRequest request;
    request.requestType = 0x646C4649;
    request.word4 = 77;
    QByteArray requestBytes;
    {
        QDataStream stream(&requestBytes, QIODevice::WriteOnly);
        request.toStream(stream);
    }
    EXPECT_EQ(socket->write(request), 32);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return peer->receivedCount() >= 32; }));
    EXPECT_EQ(peer->received(), requestBytes);

    BoosterReply received(BoosterReply::REPLY_V2);
    EXPECT_EQ(socket->read(received), 44);
    EXPECT_EQ(received.requestType, sent.requestType);
    EXPECT_EQ(received.dataLength(), 0x100000005ULL);
    EXPECT_EQ(received.crc, 0xCAFEBABE);

    EXPECT_TRUE(socket->getTransportAddrString().endsWith(QStringLiteral(" <-> 127.0.0.1:%1").arg(peer->port())))
        << socket->getTransportAddrString().toStdString();
}

TEST_F(SslSocketTest, MetricsFollowTheConnection)
{
    const auto peer = startPeer();
    {
        const auto socket = connectTo(*peer);
        EXPECT_EQ(bvtest::metricValue("tcp_active_connections"), 1);
        EXPECT_EQ(SslSocket::socketCount(), 1);
        ASSERT_TRUE(bvtest::runEventLoopUntil([] {
            return bvtest::metricValue("connection_encrypted_total") == 1;
        }));
        EXPECT_EQ(bvtest::metricValue("connection_encrypted_total",
                                      { { "peer_address", "127.0.0.1" }, { "host_name", "127.0.0.1" } }),
                  1);

        // The peer goes away: counted with its error text, and the socket, with nothing left to
        // read, is closed.
        peer->closeConnections();
        ASSERT_TRUE(bvtest::runEventLoopUntil([] { return bvtest::metricValue("connection_error_total") == 1; }));
        EXPECT_EQ(bvtest::metricValue("connection_error_total",
                                      { { "host_name", "127.0.0.1" },
                                        { "error", socket->errorString().toStdString() } }),
                  1);
        EXPECT_FALSE(socket->isOpen());
    }
    EXPECT_EQ(bvtest::metricValue("tcp_active_connections"), 0);
    EXPECT_EQ(SslSocket::socketCount(), 0);
}

TEST_F(SslSocketTest, ModeOneDropsWhatIsLeftWhenThePeerFinishes)
{
    const bvtest::LogCapture log;
    const auto peer = startPeer({ .delayMs = 0, .send = randomBytes(100, 7), .generatedSize = 0, .closeAfterSending = true });
    const auto socket = connectTo(*peer, SslSocketMode::RemoveDataOnChannelFinished);

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return log.has("TRACE", QStringLiteral("[removeDataOnChannelFinished] Removed 100 bytes from the finished "
                                               "channel, socketId: %1")
                                    .arg(socket->id()));
    })) << log.text().toStdString();
    EXPECT_EQ(socket->bytesAvailable(), 0);
}

TEST_F(SslSocketTest, PersistentSocketIsClosedOnceIdlePastTheLimit)
{
    SslSocketTimings timings;
    timings.idleCheckPeriod = 20ms;
    SslSocket::setTimingsForTest(timings);
    bvtest::FakeClock clock;
    const auto peer = startPeer();
    const auto socket = connectTo(*peer);
    socket->persistent(true);

    clock.advance(120s);
    bvtest::runEventLoop(200);
    EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState) << "exactly the limit is not past it";

    clock.advance(1s);
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return socket->state() == QAbstractSocket::UnconnectedState; }));
}

// Accepts connections as the booster engine does: a server-side socket on the descriptor,
// encrypted with the process-wide identity.
class AcceptingServer : public QTcpServer {
public:
    explicit AcceptingServer(bool owned)
        : m_owned(owned)
    {
    }
    ~AcceptingServer() override
    {
        for (const QPointer<SslSocket>& socket : accepted)
            delete socket.data();
    }

    QList<QPointer<SslSocket>> accepted;
    // Given to every socket at acceptance.
    BV::BvFunctorBase* functor = nullptr;

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto* socket = new SslSocket(SslSocketMode::Normal, true, m_owned);
        socket->setSocketDescriptor(descriptor);
        socket->setFunctor(functor);
        socket->startEnc();
        accepted.append(socket);
    }

private:
    bool m_owned;
};

class AcceptedSocketTest : public SslSocketTest {
protected:
    void SetUp() override
    {
        const bvtest::CertFiles identity = certificates.localhostServer();
        SslSocket::setSslServerCertChain(QSslCertificate::fromData(identity.chainPem(), QSsl::Pem));
        SslSocket::setSslServerKey(bvtest::privateKeyOf(identity));
        clientConfiguration = QSslConfiguration::defaultConfiguration();
        clientConfiguration.setCaCertificates({ bvtest::certificateOf(certificates.rootCa()->files) });
    }

    void useFirstDataPeriod(std::chrono::milliseconds period)
    {
        SslSocketTimings timings;
        timings.firstDataPeriod = period;
        SslSocket::setTimingsForTest(timings);
    }

    // A client on this thread that connects and, when given, sends its greeting once encrypted.
    std::unique_ptr<QSslSocket> connectClient(const AcceptingServer& server, const QByteArray& greeting = {})
    {
        auto client = std::make_unique<QSslSocket>();
        client->setSslConfiguration(clientConfiguration);
        if (!greeting.isEmpty())
            QObject::connect(client.get(), &QSslSocket::encrypted, client.get(),
                             [socket = client.get(), greeting] { socket->write(greeting); });
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), server.serverPort());
        return client;
    }

    QSslConfiguration clientConfiguration;
};

TEST_F(AcceptedSocketTest, SilentUnownedSocketIsClosedAndDeletedAfterTheFirstDataPeriod)
{
    useFirstDataPeriod(300ms);
    AcceptingServer server(false);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto client = connectClient(server);

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server.accepted.size() == 1; }));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return server.accepted.first().isNull(); }));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(AcceptedSocketTest, SilentOwnedSocketIsClosedButKept)
{
    useFirstDataPeriod(300ms);
    AcceptingServer server(true);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto client = connectClient(server);

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server.accepted.size() == 1; }));
    const QPointer<SslSocket> accepted = server.accepted.first();
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return !accepted->isOpen(); }));
    bvtest::runEventLoop(100);
    EXPECT_FALSE(accepted.isNull());
}

TEST_F(AcceptedSocketTest, SocketThatSendsInTimeStays)
{
    useFirstDataPeriod(1500ms);
    AcceptingServer server(false);
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto client = connectClient(server, "BrVa");

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return server.accepted.size() == 1 && server.accepted.first() && server.accepted.first()->bytesAvailable() == 4;
    }));
    bvtest::runEventLoop(2000);
    ASSERT_FALSE(server.accepted.first().isNull());
    EXPECT_EQ(server.accepted.first()->state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(server.accepted.first()->read(4), QByteArray("BrVa"));
}

// The booster engine's side, as a test double.
class RecordingFunctor : public BV::BvFunctorBase {
public:
    int invoke(int kind, void* argument) override
    {
        calls.push_back({ kind, argument });
        return 0;
    }
    std::vector<std::pair<int, void*>> calls;
};

class RecordingHook : public BV::SslSocketEngineHook {
public:
    RecordingHook() { SslSocket::setEngineHook(this); }
    ~RecordingHook() override { SslSocket::setEngineHook(nullptr); }

    BV::BvFunctorBase* serverFunctor() override { return functor; }
    void socketDestroyed() override { ++destroyed; }

    BV::BvFunctorBase* functor = nullptr;
    int destroyed = 0;
};

TEST_F(AcceptedSocketTest, CallbackObjectHearsOfArrivingData)
{
    useFirstDataPeriod(5000ms);
    RecordingFunctor functor;
    AcceptingServer server(true);
    server.functor = &functor;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const auto client = connectClient(server, "BrVa");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server.accepted.size() == 1; }));

    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !functor.calls.empty(); }));
    EXPECT_EQ(functor.calls.front(), std::make_pair(1, static_cast<void*>(server.accepted.first().data())));
}

TEST_F(SslSocketTest, EngineHookDecidesWhichSocketsCloseAndHearsOfEveryDestruction)
{
    RecordingHook hook;
    RecordingFunctor serverFunctor;
    hook.functor = &serverFunctor;
    const auto peer = startPeer();
    {
        const auto socket = connectTo(*peer);
        // A client socket without the server's callback object stays open.
        socket->closeIfServerSocket();
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

        socket->setFunctor(&serverFunctor);
        socket->closeIfServerSocket();
        EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
        EXPECT_EQ(hook.destroyed, 0);
    }
    EXPECT_EQ(hook.destroyed, 1);
}

TEST_F(SslSocketTest, WithoutEngineAClientSocketWithNothingToReadIsClosed)
{
    const auto peer = startPeer();
    const auto socket = connectTo(*peer);
    socket->closeIfServerSocket();
    EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
}

// Also: starting on a socket without a connection does not crash.
TEST_F(SslSocketTest, EmptyServerChainIsReported)
{
    const bvtest::LogCapture log;
    SslSocket::setSslServerCertChain({});
    SslSocket socket(SslSocketMode::Normal, true, true);
    socket.startEnc();
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("The SSL server certificate chain is empty or invalid. Please check "
                                                "your configuration.")));
}

} // namespace
