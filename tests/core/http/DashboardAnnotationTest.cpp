// Dashboard annotations against the HTTPS test server: the remembered id, the end time taken
// when the update is asked for, and the failures that send nothing.

#include "core/foundation/BVSingleton.h"
#include "core/http/DashboardAnnotationHandler.h"
#include "core/http/DjangoService.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QThreadPool>

#include <gtest/gtest.h>

namespace {

using bvtest::ScriptedReply;

const QByteArray kCreatePath = "/dashboard_datasource/create_single_annotation";
const QByteArray kUpdatePath = "/dashboard_datasource/update_annotation";
const char kNoIdLine[] = "Failed to create Dashboard annotation. No annotation ID found.";

class DashboardAnnotationTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
        service->setHost(QStringLiteral("127.0.0.1"));
        service->setPort(server.port());
        service->setSharedSecret(QStringLiteral("secret"));
    }

    void waitForTasks()
    {
        ASSERT_TRUE(bvtest::runEventLoopUntil([] { return QThreadPool::globalInstance()->waitForDone(10); }));
    }

    QVariantMap bodyOf(int index) const { return QJsonDocument::fromJson(server.requests().value(index).body).toVariant().toMap(); }

    const QDateTime start { QDate(2026, 3, 1), QTime(9, 30), Qt::UTC };
    bvtest::FakeClock clock { start };
    bvtest::LogCapture log;
    BV::DashboardAnnotationHandler handler;
};

TEST_F(DashboardAnnotationTest, AnUpdateBeforeAnyCreateSendsNothing)
{
    EXPECT_TRUE(handler.annotationId().isCanceled());
    handler.updateAnnotation({ QStringLiteral("t") }, QStringLiteral("d"));
    waitForTasks();
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL")).isEmpty()) << log.text().toStdString();
}

// The create's blocking request runs on the pool; its JSON answer must not need a pool thread.
TEST_F(DashboardAnnotationTest, ACreateOnTheOnlyPoolThreadGetsItsAnswer)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    server.route("POST", kCreatePath, ScriptedReply::json(200, R"({"id": 7})"));
    handler.createSingleAnnotation({ QStringLiteral("a") }, QStringLiteral("first"));
    const bool answered = bvtest::runEventLoopUntil([&] { return handler.annotationId().isFinished(); }, 5000);
    waitForTasks();
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(answered);
    EXPECT_EQ(handler.annotationId().result(), 7);
}

TEST_F(DashboardAnnotationTest, ACreateWithoutIdLeavesTheUpdateUnsent)
{
    const struct {
        const char* name;
        ScriptedReply reply;
    } cases[] = {
        { "no id", ScriptedReply::json(200, R"({"result": "ok"})") },
        { "an error status", ScriptedReply::json(500, R"({"id": 5})") },
        { "a zero id", ScriptedReply::json(200, R"({"id": 0})") },
    };
    for (const auto& entry : cases) {
        server.clearRequests();
        server.route("POST", kCreatePath, entry.reply);
        bvtest::LogCapture caseLog;
        handler.createSingleAnnotation({ QStringLiteral("upgrade") }, QStringLiteral("Upgrade started"));
        handler.updateAnnotation({ QStringLiteral("upgrade") }, QStringLiteral("Upgrade done"));
        waitForTasks();
        ASSERT_EQ(server.requestCount(), 1) << entry.name;
        EXPECT_EQ(server.requests()[0].path, kCreatePath) << entry.name;
        EXPECT_TRUE(caseLog.has("FATAL", QString::fromLatin1(kNoIdLine))) << entry.name << caseLog.text().toStdString();
    }
}

TEST_F(DashboardAnnotationTest, TheUpdateUsesTheLatestIdAndEndsAtTheTimeItWasAskedFor)
{
    server.route("POST", kCreatePath,
                 QList<ScriptedReply> { ScriptedReply::json(200, R"({"id": 11})"), [] {
                                           ScriptedReply slow = ScriptedReply::json(200, R"({"id": 12})");
                                           slow.delayMs = 1500;
                                           return slow;
                                       }() });
    server.route("POST", kUpdatePath, ScriptedReply::json(200, "{}"));

    handler.createSingleAnnotation({ QStringLiteral("a") }, QStringLiteral("first"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return handler.annotationId().isFinished(); }));
    handler.createSingleAnnotation({ QStringLiteral("a"), QStringLiteral("b") }, QStringLiteral("second"));
    // The second create is still waiting for its reply when the update is asked for.
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server.requestCount() == 2; }));
    clock.advance(std::chrono::minutes(10));
    const qint64 askedAt = clock.msecsSinceEpoch();
    handler.updateAnnotation({ QStringLiteral("a"), QStringLiteral("b") }, QStringLiteral("region"));
    EXPECT_FALSE(handler.annotationId().isFinished());
    clock.advance(std::chrono::minutes(5));
    waitForTasks();

    ASSERT_EQ(server.requestCount(), 3);
    EXPECT_EQ(bodyOf(0).value(QStringLiteral("time")).toLongLong(), start.toMSecsSinceEpoch());
    EXPECT_EQ(bodyOf(1).value(QStringLiteral("description")), QStringLiteral("second"));
    const QVariantMap update = bodyOf(2);
    EXPECT_EQ(server.requests()[2].path, kUpdatePath);
    EXPECT_EQ(update.value(QStringLiteral("annotation_id")).toLongLong(), 12);
    EXPECT_EQ(update.value(QStringLiteral("timeEnd")).toLongLong(), askedAt);
    EXPECT_EQ(update.value(QStringLiteral("tags")).toStringList(), (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(update.value(QStringLiteral("description")), QStringLiteral("region"));
    EXPECT_EQ(update.size(), 4);
    EXPECT_EQ(handler.annotationId().result(), 12);
    EXPECT_TRUE(log.messagesOf(QStringLiteral("FATAL")).isEmpty()) << log.text().toStdString();

    // A failed update is logged.
    server.route("POST", kUpdatePath, ScriptedReply::json(500, "{}"));
    handler.updateAnnotation({}, QStringLiteral("again"));
    waitForTasks();
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to update Dashboard annotation.")));
}

} // namespace
