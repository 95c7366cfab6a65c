// The web-service client: configuration changes and their signals, the online check with its
// skipped turn, and a client bound to another.

#include "core/http/DjangoRestClient.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using bvtest::ScriptedReply;

class CountingClient : public DjangoRestClient {
public:
    CountingClient()
        : DjangoRestClient(QString(), 0, QString(), true)
    {
    }
    int runs = 0;

protected:
    void runIfOnline() override { ++runs; }
};

class DjangoRestClientTest : public bvtest::RestTest {
protected:
    QString localHost() const { return QStringLiteral("127.0.0.1"); }
    CountingClient client;
};

TEST_F(DjangoRestClientTest, OnlyAChangeIsAnnouncedAndMakesTheClientOffline)
{
    QSignalSpy changed(&client, &DjangoRestClient::configurationChanged);
    QSignalSpy status(&client, &DjangoRestClient::statusChanged);
    QSignalSpy stops(&client, &DjangoRestClient::stopTimerLater);

    client.configure(QStringLiteral("h.example"), 20445, QStringLiteral("s"), false);
    ASSERT_EQ(changed.count(), 1);
    ASSERT_EQ(status.count(), 1);
    EXPECT_FALSE(status[0][0].toBool());
    EXPECT_EQ(stops.count(), 1);
    const auto announced = changed[0][0].value<gpb_server::DjangoServerData>();
    EXPECT_EQ(announced.host(), "h.example");
    EXPECT_EQ(announced.server_ssl_port(), 20445);
    EXPECT_EQ(announced.shared_secret(), "s");
    EXPECT_FALSE(announced.has_enable_server());

    client.configure(QStringLiteral("h.example"), 20445, QStringLiteral("s"), false);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(stops.count(), 2);

    client.configure(QStringLiteral("h.example"), 20446, QStringLiteral("s"), false);
    EXPECT_EQ(changed.count(), 2);
    ASSERT_EQ(status.count(), 2);
    EXPECT_FALSE(status[1][0].toBool());
    EXPECT_EQ(client.configuration().server_ssl_port(), 20446);

    // A new secret alone is announced but leaves the status alone.
    client.setSharedSecret(QStringLiteral("t"));
    client.setSharedSecret(QStringLiteral("t"));
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(status.count(), 2);
    EXPECT_EQ(client.sharedSecret(), QStringLiteral("t"));
}

TEST_F(DjangoRestClientTest, RecordsWithoutValuesGiveTheDefaults)
{
    client.configure(gpb_server::Preferences());
    EXPECT_EQ(client.host(), QStringLiteral("localhost"));
    EXPECT_EQ(client.port(), 20445);
    EXPECT_TRUE(client.sharedSecret().isEmpty());

    gpb_server::DjangoServerData data;
    data.set_host("h.example");
    data.set_shared_secret("s");
    client.configure(data);
    EXPECT_EQ(client.host(), QStringLiteral("h.example"));
    EXPECT_EQ(client.port(), 20445);
    EXPECT_EQ(client.sharedSecret(), QStringLiteral("s"));
}

TEST_F(DjangoRestClientTest, AnEmptyHostIsNeverChecked)
{
    bvtest::CountingNetworkManager manager;
    client.configure(QString(), server.port(), QString(), true);
    bvtest::drainEvents();
    EXPECT_EQ(manager.handed.load(), 0);
    EXPECT_FALSE(client.isCheckTimerActive());
    EXPECT_FALSE(client.isOnline());
}

TEST_F(DjangoRestClientTest, WhileOnlineOnlyEverySecondAnswerCounts)
{
    // Online at the first success, a failure on the skipped turn, then a failure that counts.
    server.route("GET", "/check_online/",
                 QList<ScriptedReply> { ScriptedReply::text(200, "ok"), ScriptedReply::text(503, "down"),
                                        ScriptedReply::text(503, "down") });
    client.setCheckIntervalMs(20);
    QList<QPair<bool, int>> changes; // the status and the requests seen by then
    QObject::connect(&client, &DjangoRestClient::statusChanged,
                     [&](bool online) { changes.append({ online, server.requestCount() }); });

    client.configure(localHost(), server.port(), QString(), true);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return changes.size() >= 3; }));
    EXPECT_EQ(changes[0], qMakePair(false, 0));
    EXPECT_EQ(changes[1], qMakePair(true, 1));
    EXPECT_EQ(client.runs, 1);
    // The failed second answer left it online; the third turned it offline.
    EXPECT_EQ(changes[2], qMakePair(false, 3));
    EXPECT_FALSE(client.isOnline());
    EXPECT_FALSE(client.lastError().isEmpty());
    EXPECT_EQ(client.lastServerCertificate(), server.serverCertificate());
    EXPECT_TRUE(client.isCheckTimerActive());

    // A configure without check stops the checking.
    client.configure(localHost(), server.port(), QString(), false);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !client.isCheckTimerActive(); }));
}

TEST_F(DjangoRestClientTest, ABoundClientFollowsTheOther)
{
    DjangoRestClient other(QString(), 0, QString(), true);
    other.configure(QStringLiteral("h.example"), 1, QStringLiteral("s"), false);
    client.bindToDjangoRestClient(&other);
    EXPECT_EQ(client.host(), QStringLiteral("h.example"));
    EXPECT_EQ(client.sharedSecret(), QStringLiteral("s"));

    QSignalSpy status(&client, &DjangoRestClient::statusChanged);
    other.configure(QStringLiteral("g.example"), 2, QStringLiteral("t"), false);
    EXPECT_EQ(client.host(), QStringLiteral("g.example"));
    EXPECT_EQ(client.port(), 2);
    EXPECT_EQ(client.sharedSecret(), QStringLiteral("t"));

    server.route("GET", "/check_online/", ScriptedReply::text(200, "ok"));
    other.configure(localHost(), server.port(), QString(), true);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return client.isOnline(); }));
    EXPECT_TRUE(status.last()[0].toBool());
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(client.runs, 0);
}

} // namespace
