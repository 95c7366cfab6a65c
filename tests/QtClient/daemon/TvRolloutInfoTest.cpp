// The remote-control rollout information: the rollout file's fields and status words, and the
// main controller's report of it to the device service on the HTTPS test server.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/daemon/TvRolloutInfo.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/BVOneRestClient.h"
#include "platform/PlatformRoot.h"

#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using BV::TvRolloutInfo;

QString fixture(const QString& name, const QByteArray& content)
{
    const QString path = bvtest::testPath(QStringLiteral("rollout/") + name);
    QDir().mkpath(QFileInfo(path).path());
    EXPECT_TRUE(bvtest::writeFile(path, content));
    return path;
}

QByteArray compact(const QVariantMap& map)
{
    return QJsonDocument::fromVariant(map).toJson(QJsonDocument::Compact);
}

TEST(TvRolloutInfoTest, FieldsAndStatusOfTheCandidateFiles)
{
    bvtest::LogCapture log;
    const QString valid = fixture(QStringLiteral("valid.tv13"), "123,{abc},key");
    const QString halfBraced = fixture(QStringLiteral("half.tv13"), "123,abc},key\n");
    const QString twoFields = fixture(QStringLiteral("two.tv13"), "123,abc");
    const QString empties = fixture(QStringLiteral("empty-fields.tv13"), ",,");
    const QString oversized = fixture(QStringLiteral("big.tv13"), "1,2," + QByteArray(64 * 1024, 'k'));
    const QString missing = bvtest::testPath(QStringLiteral("rollout/missing.tv13"));
    const QString fifo = bvtest::testPath(QStringLiteral("rollout/pipe.tv13"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);

    struct Case {
        const char* name;
        bool allowed;
        QList<QString> paths;
        QByteArray map;
    };
    const QList<Case> cases = {
        { "not allowed: no file is opened", false, { missing, valid }, R"({"status":"error_no_permission"})" },
        { "braces taken off", true, { valid }, R"({"remotecontrol_id":"r123","request_id":"abc","rollout_key":"key","status":"ok"})" },
        { "a closing brace alone stays, the line break too", true, { halfBraced },
          R"({"remotecontrol_id":"r123","request_id":"abc}","rollout_key":"key\n","status":"ok"})" },
        { "a bad first file decides", true, { twoFields, valid }, R"({"status":"error_invalid_rollout_file"})" },
        { "missing, empty and FIFO candidates are passed over", true, { missing, QString(), fifo, valid },
          R"({"remotecontrol_id":"r123","request_id":"abc","rollout_key":"key","status":"ok"})" },
        { "empty fields count", true, { empties }, R"({"remotecontrol_id":"r","status":"ok"})" },
        { "more than 64 KiB is no rollout file", true, { oversized }, R"({"status":"error_invalid_rollout_file"})" },
        { "no file", true, { missing }, R"({"status":"error_no_rollout_file"})" },
        { "no candidates", true, {}, R"({"status":"error_no_rollout_file"})" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(compact(TvRolloutInfo::getRolloutInfo(c.allowed, c.paths).toVariantMap()), c.map) << c.name;
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("Cannot open TV rollout file ") + missing).size(),
              2)
        << "opened only where allowed";
}

TEST(TvRolloutInfoTest, PermissionAndFilesComeFromTheSettings)
{
    BV::PrefManager& settings = *BV::BVSingleton<BV::PrefManager>::instance();
    const QString second = BV::Platform::path(BV::PrefManager::defaultTvRolloutFiles().at(1));
    QDir().mkpath(QFileInfo(second).path());
    ASSERT_TRUE(bvtest::writeFile(second, "9,{r-1},k9"));
    EXPECT_EQ(TvRolloutInfo::getRolloutInfo().status, TvRolloutInfo::kStatusNoPermission) << "the defaults ask the user";
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings.vncPromptClient = false;
    }
    const TvRolloutInfo info = TvRolloutInfo::getRolloutInfo();
    EXPECT_EQ(info.status, TvRolloutInfo::kStatusOk);
    EXPECT_EQ(info.rolloutKey, "k9") << "the second default file, under the platform root";
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings.tvRolloutFiles = { QStringLiteral("/Library/Other/rollout.tv13") };
    }
    EXPECT_EQ(TvRolloutInfo::getRolloutInfo().status, TvRolloutInfo::kStatusNoRolloutFile);

    // The setting survives the settings file.
    ASSERT_TRUE(settings.setConfigPath(QString(), true));
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings.tvRolloutFiles = { QStringLiteral("/a"), QStringLiteral("/b c") };
        settings.tvSessionHost = QStringLiteral("sessions.example");
    }
    ASSERT_TRUE(settings.writeConfig());
    BV::PrefManager reread;
    ASSERT_TRUE(reread.setConfigPath(QString(), true));
    EXPECT_EQ(reread.tvRolloutFiles, QStringList({ "/a", "/b c" }));
    EXPECT_EQ(reread.tvSessionHost, "sessions.example");
}

class TvRolloutReport : public bvtest::RestTest {};

TEST_F(TvRolloutReport, TheControllerPostsTheInformationToTheDeviceService)
{
    bvtest::LogCapture log;
    ASSERT_TRUE(bvtest::useLoginRecords({}));
    BV::Catalog& catalog = bvtest::processCatalog();
    catalog.serverConnection()->setUserId(ucgid_t(4242));
    BVOneRestClient::instance()->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"), false);
    server.route("POST", "/devices/internal/devices/4242/tv-rollout-info",
                 QList<bvtest::ScriptedReply> { bvtest::ScriptedReply::text(200, "{}", "application/json"),
                                                bvtest::ScriptedReply::text(403, R"({"details":"no"})",
                                                                            "application/json") });
    BV::MainController controller;

    controller.onTvRolloutKeyRequested();
    ASSERT_TRUE(server.waitForRequestCount(1));
    const bvtest::RecordedRequest request = server.requests().front();
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.body, R"({"status":"error_no_permission"})");
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&] { return log.has("INFO", "[TV Rollout] Rollout response has been sent successfully"); }));

    controller.onTvRolloutKeyRequested();
    ASSERT_TRUE(server.waitForRequestCount(2));
    EXPECT_TRUE(bvtest::runEventLoopUntil(
        [&] { return log.text().contains("|FATAL|CLIENT|[TV Rollout] Error sending rollout response: "); }));
}

} // namespace
