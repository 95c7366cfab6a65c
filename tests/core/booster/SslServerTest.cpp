// The engine's listener on real loopback connections: sockets spread over the I/O threads by
// descriptor, busy threads passed over, the normal port paused at the live-socket limit, client
// certificates checked and rejections counted, and the ports' failures.

#include "core/booster/SslServer.h"

#include "core/foundation/BuildInfo.h"
#include "core/net/Security.h"
#include "tests/support/EventLoop.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MetricValues.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QHostAddress>
#include <QMutex>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using bvtest::CertFiles;

// Records each socket that reports data and the thread it reported on.
class RecordingFunctor : public BV::BvFunctorBase {
public:
    int invoke(int kind, void* argument) override
    {
        if (kind != 1 || !argument)
            return 0;
        auto* socket = static_cast<BV::SslSocket*>(argument);
        QMutexLocker locker(&mutex);
        threads.append(QThread::currentThread()->objectName());
        received += socket->readAll();
        return 0;
    }

    QStringList threadNames() const
    {
        QMutexLocker locker(&mutex);
        return threads;
    }

    mutable QMutex mutex;
    QStringList threads;
    QByteArray received;
};

class SslServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QThread::currentThread()->setObjectName(QStringLiteral("main"));
        const CertFiles booster = certificates.boosterServer();
        BV::SslSocket::setSslServerCertChain(QSslCertificate::fromData(booster.chainPem(), QSsl::Pem));
        BV::SslSocket::setSslServerKey(bvtest::privateKeyOf(booster));
        Security::caForClientsCerts() = { bvtest::certificateOf(certificates.clientCa()->files) };
    }

    // Starts the server on two free ports; the functor is the server's from now on.
    bool start(unsigned int normalThreads, unsigned int highThreads)
    {
        functor = new RecordingFunctor;
        port = bvtest::freeLoopbackPort();
        highPort = bvtest::freeLoopbackPort();
        return server.init(normalThreads, highThreads, functor, port, highPort, BV::SslSocketMode::Normal);
    }

    // A client with that certificate (none when null) that sends a few bytes once encrypted.
    std::unique_ptr<QSslSocket> connectClient(quint16 to, const std::optional<CertFiles>& certificate)
    {
        auto client = std::make_unique<QSslSocket>();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates({ bvtest::certificateOf(certificates.clientCa()->files) });
        if (certificate) {
            configuration.setLocalCertificate(bvtest::certificateOf(*certificate));
            configuration.setPrivateKey(bvtest::privateKeyOf(*certificate));
        }
        client->setSslConfiguration(configuration);
        client->setPeerVerifyName(QStringLiteral(BV_BUS_TLS_HOSTNAME));
        QSslSocket* raw = client.get();
        QObject::connect(raw, &QSslSocket::encrypted, raw, [raw] { raw->write("hello engine"); });
        client->connectToHostEncrypted(QStringLiteral("127.0.0.1"), to);
        return client;
    }

    bool reportedOn(int count) const
    {
        return bvtest::runEventLoopUntil([this, count] { return functor->threadNames().size() >= count; });
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    BV::SslServer server;
    RecordingFunctor* functor = nullptr;
    quint16 port = 0;
    quint16 highPort = 0;
};

// Marks the I/O thread busy or idle from that thread itself.
void setBusy(BV::IOThreadMgr& manager, BV::IOThread* thread, bool busy)
{
    QMetaObject::invokeMethod(thread->creator(), [&manager, busy] { manager.notifyBusy(busy); },
                              Qt::BlockingQueuedConnection);
}

TEST(IOThreadMgrTest, DescriptorPicksTheThreadAndBusyOnesArePassedOver)
{
    const bvtest::LogCapture log(TRACE);
    BV::IOThreadMgr manager(4, 2);
    const QList<BV::IOThread*> threads = manager.threads();
    ASSERT_EQ(threads.size(), 6);
    auto nameFor = [&manager](qintptr descriptor, bool high) {
        BV::IOThread* thread = manager.ioThreadFromSocketId(descriptor, high);
        return thread ? thread->objectName() : QStringLiteral("none");
    };
    EXPECT_EQ(nameFor(37, false), QStringLiteral("IOThread_4"));
    EXPECT_EQ(nameFor(37, true), QStringLiteral("IOThread_2"));
    EXPECT_EQ(nameFor(40, false), QStringLiteral("IOThread_3"));

    manager.notifyBusy(true); // not an I/O thread: nothing changes
    EXPECT_EQ(nameFor(37, false), QStringLiteral("IOThread_4"));

    struct Row {
        std::vector<int> busy; // 0-based indexes
        qintptr descriptor;
        bool high;
        const char* expected;
        int reassignedTo; // -1: no reassignment line
    };
    const Row rows[] = {
        { { 3 }, 37, false, "IOThread_3", 2 },
        { { 2, 3 }, 37, false, "IOThread_5", 4 },
        { { 1 }, 37, true, "IOThread_1", 0 },
        { { 0, 1 }, 37, true, "IOThread_3", 2 }, // a high-priority socket lands on a normal thread
        { { 0, 1, 2, 3, 4, 5 }, 37, false, "IOThread_4", -1 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expected);
        for (int index : row.busy)
            setBusy(manager, threads.at(index), true);
        const qsizetype linesBefore = log.messagesOf(QStringLiteral("TRACE")).size();
        EXPECT_EQ(nameFor(row.descriptor, row.high), QLatin1String(row.expected));
        const QStringList lines = log.messagesOf(QStringLiteral("TRACE")).mid(linesBefore);
        QStringList expected;
        if (row.reassignedTo >= 0)
            expected << QStringLiteral("Thread for socket 37 is busy. Reassigning to idle thread %1.").arg(row.reassignedTo);
        EXPECT_EQ(lines, expected);
        for (int index : row.busy)
            setBusy(manager, threads.at(index), false);
    }

    BV::IOThreadMgr normalOnly(3, 0);
    EXPECT_EQ(normalOnly.ioThreadFromSocketId(37, true), nullptr);
    BV::IOThreadMgr none(0, 0);
    EXPECT_EQ(none.ioThreadFromSocketId(37, false), nullptr);
}

TEST_F(SslServerTest, ConnectionsReachTheirThreadsAndTheHighPortWithoutThreadsUsesTheAcceptors)
{
    ASSERT_TRUE(start(2, 0));
    auto normal = connectClient(port, certificates.client());
    ASSERT_TRUE(reportedOn(1));
    EXPECT_TRUE(functor->threadNames().front().startsWith(QLatin1String("IOThread_")))
        << functor->threadNames().front().toStdString();

    auto high = connectClient(highPort, certificates.client());
    ASSERT_TRUE(reportedOn(2));
    EXPECT_EQ(functor->threadNames().at(1), QStringLiteral("main"));
    EXPECT_EQ(server.rejectedCount(), 0u);
    EXPECT_EQ(server.serverFunctor(), functor);
    EXPECT_EQ(bvtest::exactMetricValue("tcp_is_listening"), 1);
}

TEST_F(SslServerTest, TheNormalPortPausesAtTheLiveSocketLimitAndResumesWhenOneGoes)
{
    ASSERT_TRUE(start(2, 1));
    // The process's other TLS sockets count too.
    std::vector<std::unique_ptr<BV::SslSocket>> others;
    while (BV::SslSocket::socketCount() < BV::Acceptor::kMaxLiveSockets - 1)
        others.push_back(std::make_unique<BV::SslSocket>(BV::SslSocketMode::Normal, false, true));

    auto first = connectClient(port, certificates.client());
    ASSERT_TRUE(reportedOn(1)) << "the connection that takes the last place is served";

    // The port pauses at once, or, when the last one was still in its handshake then (one that
    // could have made room), at the next connection, which waits.
    auto waiting = connectClient(port, certificates.client());
    bvtest::runEventLoop(700);
    EXPECT_EQ(functor->threadNames().size(), 1) << "no connection is taken while paused";
    EXPECT_EQ(bvtest::exactMetricValue("tcp_is_listening"), 0);
    auto high = connectClient(highPort, certificates.client());
    ASSERT_TRUE(reportedOn(2)) << "the high-priority port is never paused";

    others.pop_back(); // 100 sockets remain with the served ones
    bvtest::runEventLoop(300);
    EXPECT_EQ(bvtest::exactMetricValue("tcp_is_listening"), 0);
    others.pop_back();
    others.pop_back();
    ASSERT_TRUE(reportedOn(3)) << "accepting resumed below the limit";
    EXPECT_TRUE(bvtest::runEventLoopUntil([] { return bvtest::exactMetricValue("tcp_is_listening") == 1; }));
}

// Peers of eight addresses keep 16 connections each in their handshake and reconnect whenever
// one is closed: the engine never holds more sockets than its cap, closes the oldest handshakes
// to make room, and a certified client is served meanwhile.
TEST_F(SslServerTest, HandshakesThatNeverEndMakeRoomAtTheCapForCertifiedClients)
{
    BV::SslSocketTimings timings;
    timings.firstDataPeriod = std::chrono::minutes(10);
    BV::SslSocket::setTimingsForTest(timings);
    ASSERT_TRUE(start(2, 1));
    constexpr int kCap = BV::Acceptor::kMaxLiveSockets;

    struct Peer {
        QHostAddress from;
        std::unique_ptr<QTcpSocket> socket;
    };
    std::vector<Peer> peers;
    const auto connectPeer = [this](Peer& peer) {
        peer.socket = std::make_unique<QTcpSocket>();
        peer.socket->bind(peer.from);
        peer.socket->connectToHost(QHostAddress::LocalHost, port);
    };
    for (int address = 2; address < 10; ++address) {
        for (int one = 0; one < BV::IOThreadMgr::kMaxHandshakesPerAddress; ++one) {
            peers.push_back({ QHostAddress(QStringLiteral("127.0.0.%1").arg(address)), nullptr });
            connectPeer(peers.back());
        }
    }
    int most = 0;
    int reconnected = 0;
    // Reconnects closed peers, up to 400 times in all, and notes the most sockets held.
    const auto churn = [&] {
        most = std::max(most, BV::SslSocket::socketCount());
        for (Peer& peer : peers) {
            if (peer.socket->state() == QAbstractSocket::UnconnectedState && reconnected < 400) {
                ++reconnected;
                connectPeer(peer);
            }
        }
    };
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        churn();
        return server.rejectedCount() >= quint32(peers.size()) - kCap;
    })) << "rejected " << server.rejectedCount();

    auto certified = connectClient(port, certificates.client());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
        churn();
        return !functor->threadNames().isEmpty();
    })) << "the certified client is served while the peers go on";
    bvtest::runEventLoopUntil([&] {
        churn();
        return reconnected == 400;
    });
    bvtest::runEventLoop(200);
    churn();
    EXPECT_LE(most, kCap);
    EXPECT_LE(BV::SslSocket::socketCount(), kCap);
    EXPECT_LE(server.acceptor()->liveSockets(), kCap);
    EXPECT_EQ(functor->received, QByteArray("hello engine"));
}

TEST_F(SslServerTest, ClientCertificatesAreCheckedAndEachRejectionCounted)
{
    bvtest::IssueOptions wrongName;
    wrongName.commonName = QStringLiteral("wrong-name-client");
    wrongName.dnsNames = { QStringLiteral("not-a-client.invalid") };
    const CertFiles revokedWrongName = certificates.issue(certificates.clientCa(), wrongName);
    ASSERT_TRUE(certificates.revoke(certificates.clientCa(), revokedWrongName));
    const CertFiles revoked = certificates.revokedClient();
    std::vector<CertificateRevocationList> lists;
    lists.emplace_back(bvtest::readFile(certificates.writeCrl(certificates.clientCa())));
    Security::replaceRevocationLists(std::move(lists));
    ASSERT_TRUE(start(2, 1));

    struct Row {
        const char* name;
        std::optional<CertFiles> certificate;
        quint32 rejections;
        const char* level;
        QString line;
    };
    const QString revokedSerial = QString::fromLatin1(bvtest::certificateOf(revoked).serialNumber()).remove(QLatin1Char(':'));
    const Row rows[] = {
        { "no certificate", std::nullopt, 1, "DEBUG", QStringLiteral("SSL Error with peer %PEER%: The peer did not present any certificate") },
        { "revoked", revoked, 1, "INFO",
          QStringLiteral("Serial number 0x%1 is in CRL, closing socket with peer %PEER%").arg(revokedSerial) },
        { "revoked with a wrong name", revokedWrongName, 2, "FATAL",
          QStringLiteral("Client certificate does not have an expected Subject Alternative Name, but "
                         "not-a-client.invalid, closing socket with peer %PEER%") },
        { "valid", certificates.client(), 0, nullptr, QString() },
    };
    int emitted = 0;
    QObject::connect(&server, &BV::SslServer::sslConnectionRejected, [&emitted] { ++emitted; });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const bvtest::LogCapture log(TRACE);
        const quint32 before = server.rejectedCount();
        auto client = connectClient(port, row.certificate);
        if (row.rejections == 0) {
            ASSERT_TRUE(reportedOn(1));
        } else {
            ASSERT_TRUE(bvtest::runEventLoopUntil(
                [&] { return server.rejectedCount() >= before + row.rejections; }));
            EXPECT_TRUE(bvtest::runEventLoopUntil([&client] { return client->state() == QAbstractSocket::UnconnectedState; }))
                << "the connection is closed";
        }
        bvtest::runEventLoop(200);
        EXPECT_EQ(server.rejectedCount(), before + row.rejections);
        if (row.level) {
            // The listener takes IPv4 clients on a dual-stack socket where the host has IPv6.
            const QString mapped = QString(row.line).replace(QLatin1String("%PEER%"), QLatin1String("::ffff:127.0.0.1"));
            const QString plain = QString(row.line).replace(QLatin1String("%PEER%"), QLatin1String("127.0.0.1"));
            EXPECT_TRUE(log.has(row.level, mapped) || log.has(row.level, plain)) << log.text().toStdString();
        }
    }
    EXPECT_EQ(emitted, 4);
    EXPECT_TRUE(functor->threadNames().size() == 1) << "only the valid client reached the callback";
    Security::replaceRevocationLists({});
}

TEST_F(SslServerTest, InitFailsWithoutCallbackAndWhenAPortIsTaken)
{
    const bvtest::LogCapture log(TRACE);
    EXPECT_FALSE(server.setPaused(true)) << "no acceptor yet";
    EXPECT_FALSE(server.setPorts(1, 2));
    EXPECT_FALSE(server.init(1, 1, nullptr, 0, 0, BV::SslSocketMode::Normal));
    EXPECT_EQ(server.acceptor(), nullptr);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Calling SslServer::init() with no functor set")));

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    const quint16 normalPort = bvtest::freeLoopbackPort();
    EXPECT_FALSE(server.init(1, 1, new RecordingFunctor, normalPort, taken.serverPort(), BV::SslSocketMode::Normal));
    ASSERT_NE(server.acceptor(), nullptr);
    EXPECT_TRUE(server.acceptor()->normalListener().isListening()) << "the normal port listens";
    EXPECT_FALSE(server.acceptor()->highPriorityListener().isListening());

    // A taken normal port leaves the high-priority one untried.
    const quint16 freePort = bvtest::freeLoopbackPort();
    EXPECT_FALSE(server.init(1, 1, new RecordingFunctor, taken.serverPort(), freePort, BV::SslSocketMode::Normal));
    EXPECT_FALSE(server.acceptor()->highPriorityListener().isListening());

    EXPECT_TRUE(server.setPaused(true));
    EXPECT_EQ(bvtest::exactMetricValue("tcp_is_listening"), 0);
    EXPECT_TRUE(server.setPaused(false));
    EXPECT_EQ(bvtest::exactMetricValue("tcp_is_listening"), 1);
}

} // namespace
