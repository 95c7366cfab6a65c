// Usage analytics: the counters, the send interval and the uploads to the inventory service.

#include "QtClient/daemon/AnalyticsManager.h"

#include "core/foundation/BVSingleton.h"
#include "core/http/InventoryClient.h"
#include "core/system/ClientFingerprint.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using bvtest::ScriptedReply;

class AnalyticsManagerTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        InventoryClient::instance()->setPort(server.port());
        path = "/inv/api/v1/analytics/"
            + BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint().toUtf8() + "/";
    }

    // The JSON bodies the server received, in order.
    QList<QJsonObject> bodies() const
    {
        QList<QJsonObject> objects;
        for (const bvtest::RecordedRequest& request : server.requests()) {
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.path, path);
            objects.append(QJsonDocument::fromJson(request.body).object());
        }
        return objects;
    }

    QByteArray path;
    bvtest::LogCapture log;
};

TEST_F(AnalyticsManagerTest, NoActivitySendsNothing)
{
    server.route("POST", path, ScriptedReply::json(200, "{}"));
    BV::AnalyticsManager manager;
    manager.onSendTimer();
    manager.onSendTimer();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_EQ(log.messagesOf("DEBUG").filter("[onSendTimer] no data; skip sending analytics").size(), 2);
}

TEST_F(AnalyticsManagerTest, SentCountersAreCleared)
{
    server.route("POST", path, ScriptedReply::json(200, "{}"));
    BV::AnalyticsManager manager;
    for (int i = 0; i < 3; ++i)
        manager.reportKioskAppInstall();
    manager.reportKioskAppReinstall();

    manager.onSendTimer();
    EXPECT_TRUE(log.has("DEBUG", "[onSendTimer] send analytics"));
    ASSERT_EQ(bodies().size(), 1);
    EXPECT_EQ(bodies().front(), QJsonObject({ { "kiosk2_install_app_requests", 3 }, { "kiosk2_reinstall_app_requests", 1 } }))
        << "no member for the uninstall counter";
    EXPECT_TRUE(manager.counters().isEmpty());

    manager.onSendTimer();
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(AnalyticsManagerTest, FailedSendKeepsTheCounters)
{
    server.route("POST", path, QList<ScriptedReply> { ScriptedReply::json(500, R"({"detail":"down"})"),
                                                      ScriptedReply::json(200, "{}") });
    BV::AnalyticsManager manager;
    for (int i = 0; i < 3; ++i)
        manager.reportKioskAppInstall();
    manager.onSendTimer();
    const QStringList failures = log.messagesOf("FATAL").filter("[onSendTimer]");
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.front().startsWith("[onSendTimer] failed to send analytics: Error transferring"))
        << failures.front().toStdString();

    manager.reportKioskAppInstall();
    manager.reportKioskAppInstall();
    manager.reportKioskAppUninstall();
    manager.onSendTimer();
    ASSERT_EQ(bodies().size(), 2);
    EXPECT_EQ(bodies().last(), QJsonObject({ { "kiosk2_install_app_requests", 5 }, { "kiosk2_uninstall_app_requests", 1 } }));
    EXPECT_TRUE(manager.counters().isEmpty());
}

TEST_F(AnalyticsManagerTest, ReportsDuringASendGoWithTheNext)
{
    BV::AnalyticsManager manager;
    constexpr int kReportsMeanwhile = 500;
    // While the first request is at the server, another thread reports; the reply waits for it.
    bool first = true;
    server.route("POST", path, [&](const bvtest::RecordedRequest&) {
        if (first) {
            first = false;
            std::thread reporter([&] {
                for (int i = 0; i < kReportsMeanwhile; ++i) {
                    manager.reportKioskAppInstall();
                    manager.reportKioskAppReinstall();
                }
            });
            reporter.join();
        }
        return ScriptedReply::json(200, "{}");
    });
    manager.reportKioskAppInstall();
    manager.reportKioskAppInstall();

    manager.onSendTimer();
    manager.onSendTimer();
    ASSERT_EQ(bodies().size(), 2);
    EXPECT_EQ(bodies().front(), QJsonObject({ { "kiosk2_install_app_requests", 2 } }));
    EXPECT_EQ(bodies().last(), QJsonObject({ { "kiosk2_install_app_requests", kReportsMeanwhile },
                                             { "kiosk2_reinstall_app_requests", kReportsMeanwhile } }));
    EXPECT_TRUE(manager.counters().isEmpty());
}

TEST_F(AnalyticsManagerTest, SendInterval)
{
    const struct {
        const char* value; // null: unset
        int minutes;
    } cases[] = {
        { nullptr, 720 }, { "1", 1 },    { "90", 90 },     { "abc", 720 },     { "1.5", 720 },
        { "0", 720 },     { "-5", 720 }, { "35791", 35791 }, { "35792", 720 }, { "99999999999999", 720 },
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.value ? test.value : "unset");
        if (test.value)
            setenv("BVCLD_SEND_ANALYTICS_INTERVAL_MINUTES", test.value, 1);
        else
            unsetenv("BVCLD_SEND_ANALYTICS_INTERVAL_MINUTES");
        EXPECT_EQ(BV::AnalyticsManager::_getSendIntervalInMinutes(), test.minutes);
        BV::AnalyticsManager manager;
        EXPECT_EQ(manager.sendIntervalMs(), test.minutes * 60000);
    }
}

TEST_F(AnalyticsManagerTest, SetAndIncrement)
{
    BV::AnalyticsManager manager;
    manager._inc(QStringLiteral("custom"), 2.5f);
    manager._inc(QStringLiteral("custom"), 1);
    manager._set(QStringLiteral("other"), 7);
    EXPECT_EQ(manager.counters().value("custom").toFloat(), 3.5f);
    EXPECT_EQ(manager.counters().value("other").toFloat(), 7.0f);
}

} // namespace
