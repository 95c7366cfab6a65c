#include "QtClient/connection/Connector.h"

#include "QtClient/settings/PrefManager.h"

#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using BV::BoosterConnectorConfig;
using BV::BoosterServerStatus;
using BV::client::Connector;

namespace BV {
void PrintTo(const BoosterServerStatus& status, std::ostream* out)
{
    *out << toArg(status).toStdString();
}
} // namespace BV

namespace {

BoosterServerStatus reachable(const QString& host, quint16 port, qint32 latency = 5)
{
    BoosterServerStatus status(host, port);
    status.state = BoosterServerStatus::Reachable;
    status.latency = latency;
    return status;
}

Connector::Config configWith(const QStringList& boosters)
{
    Connector::Config config;
    for (const QString& host : boosters)
        config.boosters.add({ host, 20014 });
    config.server = { QStringLiteral("server.test"), 20017 };
    return config;
}

class ConnectorTest : public ::testing::Test {
protected:
    QList<BoosterServerStatus> statuses(const QStringList& hosts)
    {
        QList<BoosterServerStatus> list;
        for (const QString& host : hosts)
            list.append(reachable(host, 20014));
        return list;
    }

    bvtest::LogCapture log;
    bvtest::FakeClock clock;
    Connector connector;
};

TEST_F(ConnectorTest, SettingsGiveBoosterAndServerPorts)
{
    BV::PrefManager prefs;
    prefs.server = QStringLiteral("server.test");
    prefs.primaryPort = 20015;
    prefs.boosters[0].host = QStringLiteral("one.test");
    prefs.boosters[0].port = 20013;
    prefs.boosters[2].host = QStringLiteral("three.test");
    prefs.boosters[2].port = 30000;
    // A host without a port is not set.
    prefs.boosters[3].host = QStringLiteral("four.test");
    prefs.connectorProbeAttempts = 2;
    prefs.connectorProbeAttemptDelay = 700;

    const Connector::Config config = Connector::configFrom(prefs);
    EXPECT_EQ(config.boosters.entries,
              (std::vector<BoosterConnectorConfig::Entry> { { "one.test", 20014 }, { "three.test", 30001 } }));
    EXPECT_EQ(config.server, (BoosterConnectorConfig::Entry { "server.test", 20017 }));
    EXPECT_EQ(config.boosters.probeInterval, 300000ms);
    EXPECT_EQ(config.boosters.connectionTimeout, 30000ms);
    EXPECT_EQ(config.boosters.responseTimeout, 10000ms);
    EXPECT_EQ(config.boosters.attempts, 2u);
    EXPECT_EQ(config.boosters.delay, 700ms);
    EXPECT_FALSE(config.boosters.tlsProbe);

    prefs.primaryPort = 0;
    EXPECT_EQ(Connector::configFrom(prefs).server, BoosterConnectorConfig::Entry());
}

TEST_F(ConnectorTest, BoosterEqualToServerIsNotProbed)
{
    Connector::Config config = configWith({ "one.test" });
    config.boosters.add({ "server.test", 20017 });
    connector.configure(config);
    ASSERT_NE(connector.prober(), nullptr);
    EXPECT_EQ(connector.prober()->config().entries, (std::vector<BoosterConnectorConfig::Entry> { { "one.test", 20014 } }));
    EXPECT_EQ(connector.boosterStates().size(), 1);
    EXPECT_EQ(connector.currentUpstream(), "one.test:20014");
}

TEST_F(ConnectorTest, WithoutBoostersTheServerIsCurrent)
{
    connector.configure(configWith({}));
    EXPECT_EQ(connector.currentUpstream(), "server.test:20017");
    EXPECT_TRUE(connector.isOnServer());
    EXPECT_FALSE(connector.forceNext());
}

TEST_F(ConnectorTest, ChangedListStillHoldingCurrentBoosterKeepsIt)
{
    connector.configure(configWith({ "one.test", "two.test" }));
    ASSERT_TRUE(connector.forceNext());
    ASSERT_EQ(connector.currentUpstreamHost(), "two.test");
    QSignalSpy changed(&connector, &Connector::currentUpstreamChanged);
    QSignalSpy updated(&connector, &Connector::serverStatusUpdated);

    connector.onSrvStatesChanged(statuses({ "three.test", "two.test" }), {});
    EXPECT_EQ(connector.currentUpstreamHost(), "two.test");
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(updated.count(), 0);
    EXPECT_TRUE(log.has("TRACE", "Probe results returned different boosters list - but current booster unchanged : two.test"));
    // A walk starts from its new position.
    connector.initLoop();
    EXPECT_TRUE(connector.forceNext());
    EXPECT_EQ(connector.currentUpstreamHost(), "three.test");
    EXPECT_TRUE(connector.forceNext());
    EXPECT_TRUE(connector.isOnServer());
    connector.exitLoop();
}

TEST_F(ConnectorTest, PastAnHourTheFirstNewBoosterBecomesCurrent)
{
    connector.configure(configWith({ "one.test", "two.test" }));
    connector.onSrvStatesChanged(statuses({ "one.test", "two.test", "four.test" }), {});
    ASSERT_EQ(connector.currentUpstreamHost(), "one.test");
    ASSERT_TRUE(connector.forceNext());
    clock.advance(3600001ms);
    QSignalSpy changed(&connector, &Connector::currentUpstreamChanged);
    QSignalSpy updated(&connector, &Connector::serverStatusUpdated);

    connector.onSrvStatesChanged(statuses({ "three.test", "two.test" }), {});
    EXPECT_EQ(connector.currentUpstreamHost(), "three.test");
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(updated.count(), 1);
    EXPECT_TRUE(log.has("DEBUG", "Probe results returned different boosters list or previous expired - current booster "
                                 "changed to: three.test"));
}

TEST_F(ConnectorTest, EmptyListMakesTheServerCurrent)
{
    connector.configure(configWith({ "one.test" }));
    connector.onSrvStatesChanged({ BoosterServerStatus("one.test", 20014) }, {});
    connector.onSrvStatesChanged({}, {});
    EXPECT_TRUE(connector.isOnServer());
    EXPECT_TRUE(log.has("DEBUG", "Probe results returned different boosters list or previous expired, list is now "
                                 "empty ; server will be used"));
}

TEST_F(ConnectorTest, IdenticalResultsIgnoredUnlessOnServerForMoreThanAnHour)
{
    connector.configure(configWith({ "one.test", "two.test" }));
    connector.onSrvStatesChanged(statuses({ "one.test", "two.test" }), {});
    // Walk to the server.
    connector.initLoop();
    ASSERT_TRUE(connector.forceNext());
    ASSERT_TRUE(connector.forceNext());
    connector.exitLoop();
    ASSERT_TRUE(connector.isOnServer());

    QSignalSpy changed(&connector, &Connector::currentUpstreamChanged);
    clock.advance(3600000ms);
    connector.onSrvStatesChanged(statuses({ "one.test", "two.test" }), {});
    EXPECT_TRUE(connector.isOnServer());
    EXPECT_EQ(changed.count(), 0);

    clock.advance(1ms);
    connector.onSrvStatesChanged(statuses({ "one.test", "two.test" }), {});
    EXPECT_EQ(connector.currentUpstreamHost(), "one.test");
    EXPECT_EQ(changed.count(), 1);

    // Once off the server, identical results stay ignored whatever their age.
    ASSERT_TRUE(connector.forceNext());
    clock.advance(7200000ms);
    connector.onSrvStatesChanged(statuses({ "one.test", "two.test" }), {});
    EXPECT_EQ(connector.currentUpstreamHost(), "two.test");
}

TEST_F(ConnectorTest, ResultsInsideALoopAreDropped)
{
    connector.configure(configWith({ "one.test" }));
    connector.initLoop();
    connector.onSrvStatesChanged(statuses({ "two.test" }), {});
    EXPECT_EQ(connector.boosterStates(), statuses({ "one.test" }));
    EXPECT_TRUE(log.has("TRACE", "Probe results occurred while in a request - ignoring"));
    connector.exitLoop();
    connector.onSrvStatesChanged(statuses({ "two.test" }), {});
    EXPECT_EQ(connector.currentUpstreamHost(), "two.test");
}

TEST_F(ConnectorTest, WalkFromTheSecondBoosterEndsOnTheServer)
{
    connector.configure(configWith({ "one.test", "two.test", "three.test" }));
    ASSERT_TRUE(connector.forceNext());
    ASSERT_EQ(connector.currentUpstreamHost(), "two.test");
    connector.initLoop();
    QSignalSpy changed(&connector, &Connector::currentUpstreamChanged);

    QStringList walk;
    while (connector.forceNext())
        walk.append(connector.currentUpstreamHost());
    EXPECT_EQ(walk, QStringList({ "three.test", "one.test", "server.test" }));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_TRUE(log.has("DEBUG", "[forceNext] - already on server (1) or no available boosters (0) - nothing to fallback."));
    connector.exitLoop();

    connector.resetUpstreamList("test");
    EXPECT_EQ(connector.currentUpstreamHost(), "one.test");
    EXPECT_TRUE(log.has("TRACE", "[resetUpstreamList] - Could not get upstream (test); resetting the list"));
}

TEST_F(ConnectorTest, ForceServerOnlyOnce)
{
    connector.configure(configWith({ "one.test" }));
    EXPECT_TRUE(connector.forceServer());
    EXPECT_TRUE(connector.isOnServer());
    EXPECT_FALSE(connector.forceServer());
    EXPECT_TRUE(log.has("TRACE", "We're already at the server connector, so fallback is not possible."));
}

} // namespace
