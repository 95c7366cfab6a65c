#include "core/net/BoosterServerProber.h"

#include "core/bus/Subjects.h"
#include "core/net/Security.h"

#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FileOnlyIdentity.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/MetricValues.h"
#include "tests/support/TlsTestPeer.h"

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace cryptotest;
using namespace std::chrono_literals;
using BV::BoosterConnectorConfig;
using BV::BoosterServerProber;
using BV::BoosterServerStatus;
using bvtest::TlsTestPeer;

namespace BV {
void PrintTo(const BoosterServerStatus& status, std::ostream* out)
{
    *out << toArg(status).toStdString() << " latency=" << status.latency << " tls=" << status.tls;
}
} // namespace BV

namespace {

class TestIdentity : public bvtest::FileOnlyIdentity {
public:
    TestIdentity()
        : FileOnlyIdentity(bvtest::testPath(QStringLiteral("identity")))
    {
    }
};

BoosterServerStatus status(const QString& host, quint16 port, qint32 state, qint32 latency = -1)
{
    BoosterServerStatus result(host, port);
    result.state = state;
    result.latency = latency;
    return result;
}

double rejections(const QString& host, quint16 port)
{
    return bvtest::metricValue("rejected_connections",
                               { { "upstream", QStringLiteral("%1:%2").arg(host).arg(port).toStdString() } });
}

// A port p with p + 4 as well, both held for the test; 0 when none was found.
quint16 freePortPair()
{
    for (int tries = 0; tries < 20; ++tries) {
        const quint16 port = bvtest::freeLoopbackPort();
        if (port != 0 && port < 65531 && bvtest::holdLoopbackPort(port + 4) != 0)
            return port;
    }
    return 0;
}

class ProberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Security::caForClientsCerts() = { certOf(certificates.clientCa()) };
        identity.securityContext()->sslConfiguration.addCaCertificate(certOf(certificates.rootCa()));
    }

    // A booster certificate that the booster callback accepts on 127.0.0.1.
    CertFiles boosterCertificate()
    {
        IssueOptions options;
        options.commonName = msg::kBoosterOrServerHostname;
        options.dnsNames = { msg::kBoosterOrServerHostname };
        return certificates.issue(certificates.clientCa(), options);
    }

    TlsTestPeer& startPeer(const CertFiles& files, quint16 port)
    {
        peers.push_back(std::make_unique<TlsTestPeer>(certificates, files));
        EXPECT_TRUE(peers.back()->start(port)) << port;
        return *peers.back();
    }

    // Runs one probe cycle and returns the statuses it reported.
    QList<BoosterServerStatus> probeOnce(const BoosterConnectorConfig& config,
                                         const BoosterServerStatus& server = BoosterServerStatus(
                                             QStringLiteral("server.invalid"), 1))
    {
        BoosterServerProber prober(config, &identity, server);
        QList<QList<BoosterServerStatus>> reports;
        QObject::connect(&prober, &BoosterServerProber::statusUpdated,
                         [&reports](const QList<BoosterServerStatus>& statuses) { reports.append(statuses); });
        prober.probe();
        EXPECT_TRUE(bvtest::runEventLoopUntil([&reports] { return !reports.isEmpty(); }, 120000));
        return reports.isEmpty() ? QList<BoosterServerStatus>() : reports.first();
    }

    bvtest::LogCapture log;
    CertificateSet certificates;
    TestIdentity identity;
    std::vector<std::unique_ptr<TlsTestPeer>> peers;
};

TEST_F(ProberTest, NoAttemptsStillMakeOne)
{
    const quint16 port = bvtest::freeLoopbackPort();
    bvtest::RecordingSleeper sleeper;
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("127.0.0.1"), port });
    config.attempts = 0;
    config.delay = 5000ms;

    const QList<BoosterServerStatus> statuses = probeOnce(config);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].state, BoosterServerStatus::Unreachable);
    EXPECT_EQ(statuses[0].latency, -1);
    EXPECT_EQ(rejections(QStringLiteral("127.0.0.1"), port), 1);
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Checking the status of all servers.")));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Server status updated.")));
}

TEST_F(ProberTest, UpstreamAnsweringOnTheSecondAttemptIsReachableWithThatAttemptsLatency)
{
    const quint16 port = bvtest::freeLoopbackPort();
    const CertFiles booster = boosterCertificate();
    // The booster comes up during the wait before the second attempt; the real pause is part of
    // the wait and must not count as latency.
    bvtest::ActingSleeper sleeper([&] {
        startPeer(booster, port);
        QThread::msleep(1000);
    });
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("127.0.0.1"), port });
    config.attempts = 3;
    config.delay = 1000ms;

    const QList<BoosterServerStatus> statuses = probeOnce(config);
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].state, BoosterServerStatus::Reachable);
    EXPECT_GE(statuses[0].latency, 0);
    EXPECT_LT(statuses[0].latency, 1000);
    EXPECT_FALSE(statuses[0].tls);
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 1000ms }));
    EXPECT_EQ(rejections(QStringLiteral("127.0.0.1"), port), 1);
}

TEST_F(ProberTest, TlsProbeFlagsOnlyTheBoosterAnsweringOnPortPlusFour)
{
    const quint16 both = freePortPair();
    const quint16 plainOnly = freePortPair();
    ASSERT_NE(both, 0);
    ASSERT_NE(plainOnly, 0);
    const CertFiles booster = boosterCertificate();
    startPeer(booster, both);
    startPeer(booster, both + 4);
    startPeer(booster, plainOnly);
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("127.0.0.1"), both });
    config.add({ QStringLiteral("127.0.0.1"), plainOnly });
    config.tlsProbe = true;
    config.attempts = 1;

    const QList<BoosterServerStatus> statuses = probeOnce(config);
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0].port, both);
    EXPECT_EQ(statuses[0].state, BoosterServerStatus::Reachable);
    EXPECT_TRUE(statuses[0].tls);
    EXPECT_EQ(statuses[1].port, plainOnly);
    EXPECT_EQ(statuses[1].state, BoosterServerStatus::Reachable);
    EXPECT_FALSE(statuses[1].tls);
    EXPECT_EQ(rejections(QStringLiteral("127.0.0.1"), both), 0);
    EXPECT_EQ(rejections(QStringLiteral("127.0.0.1"), plainOnly), 1);
}

TEST_F(ProberTest, BoosterHostInUpperCaseEqualToTheServersIsProbedAsTheServer)
{
    const quint16 port = freePortPair();
    ASSERT_NE(port, 0);
    // Only the server's alternate port (+ 2) answers, with a certificate under the identity's CAs.
    startPeer(certificates.localhostServer(), port + 2);
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("LOCALHOST"), port });
    config.tlsProbe = true;

    const QList<BoosterServerStatus> statuses
        = probeOnce(config, BoosterServerStatus(QStringLiteral("localhost"), 20020));
    ASSERT_EQ(statuses.size(), 1);
    EXPECT_EQ(statuses[0].state, BoosterServerStatus::Reachable);
    EXPECT_TRUE(statuses[0].tls);
}

// Every probe task waits in the sleeper until the test opens the gate.
class GateSleeper : public BV::Sleeper {
public:
    GateSleeper() { BV::Sleeper::setCurrent(this); }
    ~GateSleeper() override { BV::Sleeper::setCurrent(nullptr); }
    void sleep(std::chrono::milliseconds) override
    {
        ++waiting;
        gate.acquire();
        ++passed;
    }
    void open(int count) { gate.release(count); }

    QSemaphore gate;
    std::atomic<int> waiting { 0 };
    std::atomic<int> passed { 0 };
};

TEST_F(ProberTest, ResultsOfACycleReplacedByANewerOneAreDropped)
{
    GateSleeper sleeper;
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("127.0.0.1"), bvtest::freeLoopbackPort() });
    config.attempts = 2;
    config.delay = 10ms;
    BoosterServerProber prober(config, &identity, BoosterServerStatus(QStringLiteral("server.invalid"), 1));
    int reports = 0;
    QList<BoosterServerStatus> replaced;
    QObject::connect(&prober, &BoosterServerProber::statusUpdated,
                     [&](const QList<BoosterServerStatus>&, const QList<BoosterServerStatus>& previous) {
                         ++reports;
                         replaced = previous;
                     });

    prober.probe();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sleeper.waiting == 1; }));
    prober.probe();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sleeper.waiting == 2; }));
    sleeper.open(2);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return reports > 0; }));
    QThreadPool::globalInstance()->waitForDone();
    bvtest::runEventLoop(200);

    EXPECT_EQ(reports, 1);
    ASSERT_EQ(replaced.size(), 1);
    EXPECT_EQ(replaced[0].state, BoosterServerStatus::NotProbed);
    ASSERT_EQ(prober.statuses().size(), 1);
    EXPECT_EQ(prober.statuses()[0].state, BoosterServerStatus::Unreachable);
}

TEST_F(ProberTest, DestructionWaitsForTheRunningCycle)
{
    GateSleeper sleeper;
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("127.0.0.1"), bvtest::freeLoopbackPort() });
    config.attempts = 2;
    config.delay = 10ms;
    auto prober = std::make_unique<BoosterServerProber>(config, &identity,
                                                        BoosterServerStatus(QStringLiteral("server.invalid"), 1));
    prober->probe();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sleeper.waiting == 1; }));

    std::thread opener([&sleeper] {
        std::this_thread::sleep_for(300ms);
        sleeper.open(1);
    });
    QElapsedTimer timer;
    timer.start();
    prober.reset();
    EXPECT_GE(timer.elapsed(), 250);
    EXPECT_EQ(sleeper.passed, 1);
    // The pool lets its thread go just after the cycle's result is in.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    opener.join();
}

TEST_F(ProberTest, ConstructionListsTheEntriesUnprobedAndUnreachableNoticeMarksOne)
{
    BoosterConnectorConfig config;
    config.add({ QStringLiteral("b1"), 20020 });
    config.add({ QStringLiteral("b2"), 20020 });
    BoosterServerProber prober(config, &identity, BoosterServerStatus(QStringLiteral("server.invalid"), 1));
    int reports = 0;
    QObject::connect(&prober, &BoosterServerProber::statusUpdated, [&reports] { ++reports; });
    ASSERT_EQ(prober.statuses().size(), 2);
    for (const BoosterServerStatus& entry : prober.statuses()) {
        EXPECT_EQ(entry.state, BoosterServerStatus::NotProbed);
        EXPECT_EQ(entry.latency, -1);
        EXPECT_FALSE(entry.tls);
    }

    BoosterServerStatus tlsB2(QStringLiteral("b2"), 20020);
    tlsB2.tls = true;
    prober.notifyServerUnreachable(tlsB2);
    EXPECT_EQ(prober.statuses()[1].state, BoosterServerStatus::NotProbed);
    prober.notifyServerUnreachable(BoosterServerStatus(QStringLiteral("b2"), 20020));
    EXPECT_EQ(prober.statuses()[0].state, BoosterServerStatus::NotProbed);
    EXPECT_EQ(prober.statuses()[1].state, BoosterServerStatus::Unreachable);
    prober.setProbeInterval(1000ms);
    EXPECT_EQ(prober.config().probeInterval, 1000ms);
    bvtest::drainEvents();
    EXPECT_EQ(reports, 0);
}

TEST(BoosterServerStatus, LogTextEqualityAndConfigurationComparison)
{
    const struct {
        qint32 state;
        const char* word;
    } words[] = { { 0, "unknown" }, { 1, "unreachable" }, { 2, "reachable" }, { 7, "unknown" } };
    for (const auto& word : words)
        EXPECT_EQ(BV::toArg(status(QStringLiteral("b1"), 20020, word.state)),
                  QStringLiteral("BoosterServerStatus{host=b1 port=20020 status=%1}").arg(QLatin1String(word.word)));

    EXPECT_EQ(status(QStringLiteral("b1"), 1, 2, 40), status(QStringLiteral("b1"), 1, 0));
    BoosterServerStatus withTls = status(QStringLiteral("b1"), 1, 2);
    withTls.tls = true;
    EXPECT_FALSE(withTls == status(QStringLiteral("b1"), 1, 2));
    EXPECT_FALSE(status(QStringLiteral("b1"), 1, 2) == status(QStringLiteral("b1"), 2, 2));

    BoosterConnectorConfig a;
    a.add({ QStringLiteral("b1"), 1 });
    BoosterConnectorConfig b = a;
    b.tlsProbe = true;
    EXPECT_TRUE(a == b);
    b.delay = 1ms;
    EXPECT_FALSE(a == b);
    b = a;
    b.add({ QStringLiteral("b2"), 1 });
    EXPECT_FALSE(a == b);
}

TEST(BoosterServerPick, PriorityAndLatencyOrders)
{
    const BoosterServerStatus u1 = status(QStringLiteral("u1"), 1, BoosterServerStatus::Unreachable);
    const BoosterServerStatus u2 = status(QStringLiteral("u2"), 1, BoosterServerStatus::Reachable, 40);
    const BoosterServerStatus u3 = status(QStringLiteral("u3"), 1, BoosterServerStatus::NotProbed);
    const BoosterServerStatus u4 = status(QStringLiteral("u4"), 1, BoosterServerStatus::Reachable, 10);

    const std::unique_ptr<BV::BoosterServerPickStrategy> priority(
        BV::BoosterServerPickStrategy::createDefaultStrategy());
    ASSERT_NE(dynamic_cast<BV::BoosterServerPriorityPickStrategy*>(priority.get()), nullptr);
    EXPECT_EQ(priority->pickedServers({ u1, u2, u3, u4 }), (QList<BoosterServerStatus> { u2, u4, u3 }));
    EXPECT_EQ(BV::_reachableServers({ u1, u2, u3, u4 }), (QList<BoosterServerStatus> { u2, u4, u3 }));

    const BV::BoosterServerLatencyPickStrategy latency;
    const QList<BoosterServerStatus> byLatency = latency.pickedServers({ u2, u4 });
    EXPECT_EQ(byLatency, (QList<BoosterServerStatus> { u4, u2 }));
    // Not probed carries latency -1 and so comes first.
    EXPECT_EQ(latency.pickedServers({ u2, u4, u3 }), (QList<BoosterServerStatus> { u3, u4, u2 }));
    // Reachable without a measured latency is not usable.
    EXPECT_TRUE(priority->pickedServers({ status(QStringLiteral("u5"), 1, BoosterServerStatus::Reachable) }).isEmpty());
}

TEST(BoosterServerPick, PreferredUpstreamsAreTheLeadingNewOrAdvancedOnes)
{
    const BoosterServerStatus u1 = status(QStringLiteral("u1"), 1, BoosterServerStatus::Reachable, 5);
    const BoosterServerStatus u2 = status(QStringLiteral("u2"), 1, BoosterServerStatus::Reachable, 5);
    const BoosterServerStatus u3 = status(QStringLiteral("u3"), 1, BoosterServerStatus::Reachable, 5);
    BoosterServerStatus u2Tls = u2;
    u2Tls.tls = true;
    const BV::BoosterServerPriorityPickStrategy strategy;

    const struct {
        const char* name;
        QList<BoosterServerStatus> newPicked;
        QList<BoosterServerStatus> oldPicked;
        BoosterServerStatus current;
        QList<BoosterServerStatus> expected;
    } cases[] = {
        { "moved forward", { u2, u1 }, { u1, u2 }, u3, { u2 } },
        { "unchanged order", { u1, u2 }, { u1, u2 }, u3, {} },
        { "a new upstream leads", { u3, u2, u1 }, { u1, u2 }, u1, { u3 } },
        { "current leads on its TLS port", { u2Tls, u1 }, { u1 }, u2, { u2Tls } },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(strategy.preferredServersAvailableImpl(test.newPicked, test.oldPicked, test.current), test.expected);
    }

    // The public form picks both lists first: the unreachable u1 drops out of the new list.
    const BoosterServerStatus u1Down = status(QStringLiteral("u1"), 1, BoosterServerStatus::Unreachable);
    EXPECT_EQ(strategy.preferredServersAvailable({ u1Down, u2 }, { u1, u2 }, u3), (QList<BoosterServerStatus> { u2 }));
}

} // namespace
