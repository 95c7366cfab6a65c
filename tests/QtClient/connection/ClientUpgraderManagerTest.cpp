#include "QtClient/connection/ClientUpgraderManager.h"

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoService.h"
#include "core/http/InventoryClient.h"
#include "core/http/NetworkReply.h"
#include "core/system/ClientFingerprint.h"
#include "core/transport/DataPaths.h"
#include "tests/QtClient/connection/ServiceControlFixture.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/UpgraderPackage.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSemaphore>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

namespace {

using bvtest::ScriptedReply;

const QString kLabel = QStringLiteral("com.brevane.bvcld-upgrader");
const QString kLockPath = QStringLiteral("/private/var/Brevane/upgrade_in_progress.lock");

QByteArray upgraderInfo(const QString& version, const QString& url, const QString& rollbackVersion = {},
                        const QString& rollbackUrl = {})
{
    QByteArray body = R"({"upgrade_to": {"version": ")" + version.toUtf8() + R"(", "package_url": ")" + url.toUtf8()
        + R"("})";
    if (!rollbackVersion.isEmpty())
        body += R"(, "rollback_to": {"version": ")" + rollbackVersion.toUtf8() + R"(", "package_url": ")"
            + rollbackUrl.toUtf8() + R"("})";
    return body + '}';
}

// The inventory service and the MDM web service (the package digests) at the test server.
void pointClientsAt(int port)
{
    InventoryClient::instance()->setPort(port);
    gpb_server::DjangoServerData django;
    django.set_host("127.0.0.1");
    django.set_server_ssl_port(port);
    BV::BVSingleton<BV::DjangoService>::instance()->setConfiguration(django);
}

class UpgraderTest : public bvtest::ServiceControlTest {
protected:
    void SetUp() override
    {
        ServiceControlTest::SetUp();
        ASSERT_TRUE(server.start());
        bvtest::trustInDefaultConfiguration(server.caCertificates());
        pointClientsAt(server.port());
        QDir().mkpath(temporaryFolder());
        qputenv("TMPDIR", QFile::encodeName(temporaryFolder()));
        QDir().mkpath(BV::Platform::path(QStringLiteral("/private/var/Brevane")));
        fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    }

    static QString temporaryFolder() { return bvtest::testPath(QStringLiteral("tmp")); }

    static void installUpgrader(const QString& version)
    {
        ASSERT_TRUE(bvtest::writeUpgraderProgram(BV::Platform::path(getClientUpgraderPath()), version));
    }

    static QByteArray upgraderPackage(const QString& version)
    {
        const QByteArray package = bvtest::upgraderPackage(bvtest::testPath(QStringLiteral("packages")), version);
        EXPECT_FALSE(package.isEmpty());
        return package;
    }

    // Serves the package at "/packages/<version>.pkg"; its address.
    QString servePackage(const QString& version, const QByteArray& package)
    {
        const QByteArray path = "/packages/" + version.toUtf8() + ".pkg";
        server.route("GET", path, ScriptedReply::text(200, package, "application/octet-stream"));
        return server.url(QString::fromUtf8(path)).toString();
    }

    void publishDigests(const QList<QByteArray>& packages)
    {
        QByteArray list;
        for (const QByteArray& package : packages)
            list += (list.isEmpty() ? "\"" : ", \"") + QCryptographicHash::hash(package, QCryptographicHash::Md5).toHex()
                + '"';
        server.route("GET", "/api/get-package-hashes", ScriptedReply::json(200, "{\"hashes\": [" + list + "]}"));
    }

    void answerUpgraderInfo(const ScriptedReply& reply) { server.route("GET", "/inv/api/v1/upgrade/client/*", reply); }

    QList<bvtest::RecordedRequest> upgraderInfoRequests() const
    {
        QList<bvtest::RecordedRequest> found;
        for (const bvtest::RecordedRequest& request : server.requests())
            if (request.path.startsWith("/inv/api/v1/upgrade/client/"))
                found.append(request);
        return found;
    }

    static QStringList leftoverPackages()
    {
        return QDir(temporaryFolder()).entryList({ QStringLiteral("bvcld-upgrader-*") }, QDir::Files);
    }

    static bool waitUntilIdle(const ClientUpgraderManager& manager)
    {
        return bvtest::runEventLoopUntil([&manager] { return !manager.isUpgraderInstallInProgress(); }, 120000);
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::HttpsTestServer server { certificates };
    QString fingerprint;
};

// The installed version as given, and a background installation that only records what it
// was asked for and gives the scripted outcome, optionally waiting for a release first.
class RecordingManager : public ClientUpgraderManager {
public:
    QString getInstalledUpgraderVersion() override { return installed; }
    UpgraderInstallOutcome installUpgraderInBackground(const UpgraderInfo& info) override
    {
        started.release();
        if (hold)
            release.acquire();
        asked.append(info.upgradeToVersion);
        return { info.upgradeToVersion, result, true };
    }

    QString installed;
    int result = 0;
    bool hold = false;
    QSemaphore started;
    QSemaphore release;
    QStringList asked;
};

TEST_F(UpgraderTest, TheCheckAsksTheInventoryServiceOnlyForANewerUpgrader)
{
    struct Case {
        const char* name;
        QString installed;
        QString available;
        std::optional<ScriptedReply> reply; // none: no request is expected
        QByteArray query;
        QStringList installs;
        QString line; // "LEVEL|text"
    };
    const QByteArray needed = upgraderInfo("2.1.0", "https://example.invalid/u.pkg");
    const QList<Case> table {
        { "empty offer", "1.0", "", std::nullopt, {}, {},
          "DEBUG|No available upgrader version from server, skipping upgrade check" },
        { "not installed", "", "1.0", ScriptedReply::json(200, upgraderInfo("1.0", "https://example.invalid/u.pkg")),
          "current_upgrader_version=0.0.0", { "1.0" }, "INFO|Upgrader needs installation/upgrade: current=, available=1.0" },
        { "2.1 is below 2.1.0", "2.1", "2.1.0", ScriptedReply::json(200, needed), "current_upgrader_version=2.1",
          { "2.1.0" }, "INFO|Upgrader needs installation/upgrade: current=2.1, available=2.1.0" },
        { "newer installed", "3.0", "2.0", std::nullopt, {}, {},
          "DEBUG|Upgrader is up to date (current: 3.0, available: 2.0)" },
        { "reply names the installed version", "2.1.0", "2.2", ScriptedReply::json(200, needed),
          "current_upgrader_version=2.1.0", {}, "DEBUG|Upgrader is up to date (current: 2.1.0, required: 2.1.0)" },
        { "no package address", "1.0", "2.0", ScriptedReply::json(200, R"({"upgrade_to": {"version": "2.0"}})"),
          "current_upgrader_version=1.0", {}, "FATAL|Invalid or incomplete upgrader info from server" },
        { "no JSON object", "1.0", "2.0", ScriptedReply::json(200, "[1, 2]"), "current_upgrader_version=1.0", {},
          "FATAL|Invalid or incomplete upgrader info from server" },
        { "a version that is no plain value", "1.0&x=y#z/w", "2.0", ScriptedReply::json(200, "{}"),
          "current_upgrader_version=1.0%26x%3Dy%23z%2Fw", {}, "FATAL|Invalid or incomplete upgrader info from server" },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        server.clearRequests();
        if (row.reply)
            answerUpgraderInfo(*row.reply);
        bvtest::LogCapture log;
        RecordingManager manager;
        manager.installed = row.installed;
        manager.ensureUpgraderInstalled(row.available);
        if (row.reply) {
            ASSERT_TRUE(waitUntilIdle(manager));
            const QList<bvtest::RecordedRequest> requests = upgraderInfoRequests();
            ASSERT_EQ(requests.size(), 1);
            EXPECT_EQ(requests[0].method, "GET");
            EXPECT_EQ(requests[0].path, "/inv/api/v1/upgrade/client/" + QUrl::toPercentEncoding(fingerprint) + "/upgrader");
            EXPECT_EQ(requests[0].query, row.query);
        } else {
            EXPECT_FALSE(manager.isUpgraderInstallInProgress());
            bvtest::runEventLoop(50);
            EXPECT_TRUE(upgraderInfoRequests().isEmpty());
        }
        EXPECT_EQ(manager.asked, row.installs);
        EXPECT_TRUE(log.messages().contains(row.line)) << log.text().toStdString();
        // Only an installation that ran counts as an attempt.
        EXPECT_EQ(manager.retryTracker().attemptCount(), 0);
    }
}

TEST_F(UpgraderTest, TheOutcomeOfTheInstallationCountsTowardsTheRetryLimit)
{
    answerUpgraderInfo(ScriptedReply::json(200, upgraderInfo("2.0", "https://example.invalid/u.pkg")));
    RecordingManager manager;
    manager.installed = "1.0";
    manager.result = 2;
    manager.hold = true;
    bvtest::LogCapture log;
    manager.ensureUpgraderInstalled("2.0");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&manager] { return manager.started.available() > 0; }));
    manager.ensureUpgraderInstalled("2.0");
    EXPECT_TRUE(log.has("DEBUG", "Upgrader installation already in progress, skipping duplicate request"));
    EXPECT_EQ(upgraderInfoRequests().size(), 1);
    manager.release.release();
    ASSERT_TRUE(waitUntilIdle(manager));
    EXPECT_EQ(manager.retryTracker().attemptCount(), 1);
    EXPECT_EQ(manager.retryTracker().trackedVersion(), "2.0");

    // Three failures block the version for the cooldown.
    manager.hold = false;
    for (int attempt = 2; attempt <= 3; ++attempt) {
        manager.ensureUpgraderInstalled("2.0");
        ASSERT_TRUE(waitUntilIdle(manager));
        EXPECT_EQ(manager.retryTracker().attemptCount(), attempt);
    }
    manager.ensureUpgraderInstalled("2.0");
    EXPECT_FALSE(manager.isUpgraderInstallInProgress());
    EXPECT_EQ(upgraderInfoRequests().size(), 3);

    manager.result = 0;
    manager.ensureUpgraderInstalled("2.1");
    ASSERT_TRUE(waitUntilIdle(manager));
    EXPECT_EQ(manager.retryTracker().trackedVersion(), QString());
}

TEST_F(UpgraderTest, ACheckWithoutReplyHoldsTheNextOnlyForItsWait)
{
    using namespace std::chrono_literals;
    bvtest::FakeClock clock;
    answerUpgraderInfo(ScriptedReply::stalling());
    RecordingManager manager;
    manager.installed = "1.0";
    bvtest::LogCapture log;
    manager.ensureUpgraderInstalled("2.0");
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return upgraderInfoRequests().size() == 1; }));

    clock.advance(ClientUpgraderManager::kCheckReplyWait - 1ms);
    manager.ensureUpgraderInstalled("2.0");
    EXPECT_TRUE(log.has("DEBUG", "Upgrader installation already in progress, skipping duplicate request"));
    EXPECT_TRUE(manager.isUpgraderInstallInProgress());

    clock.advance(1ms);
    answerUpgraderInfo(ScriptedReply::json(200, upgraderInfo("2.0", "https://example.invalid/u.pkg")));
    manager.ensureUpgraderInstalled("2.0");
    ASSERT_TRUE(log.has("WARN", "The upgrader check got no reply within 120 s: checking again"));
    ASSERT_TRUE(waitUntilIdle(manager));
    EXPECT_EQ(upgraderInfoRequests().size(), 2);
    EXPECT_EQ(manager.asked, QStringList({ "2.0" }));
}

// A background installation whose download-and-install results are scripted per version.
class ScriptedInstallManager : public ClientUpgraderManager {
public:
    int downloadAndInstallUpgrader(const QString& url, const QString& version, bool rollback) override
    {
        calls.append(QStringLiteral("%1 %2 %3").arg(rollback ? "rollback" : "upgrade", version, url));
        return results.value(version, 0);
    }
    QMap<QString, int> results;
    QStringList calls;
};

TEST_F(UpgraderTest, AFailedInstallationRollsBackToAnotherVersion)
{
    struct Case {
        const char* name;
        UpgraderInfo info;
        QMap<QString, int> results;
        QStringList calls;
        QString line;
    };
    const UpgraderInfo withRollback { "2.0", "u2", "1.5", "u15" };
    const QList<Case> table {
        { "rollback succeeds", withRollback, { { "2.0", 2 } }, { "upgrade 2.0 u2", "rollback 1.5 u15" },
          "INFO|Upgrader rollback to version 1.5 succeeded" },
        { "rollback fails", withRollback, { { "2.0", 2 }, { "1.5", 1 } }, { "upgrade 2.0 u2", "rollback 1.5 u15" },
          "FATAL|Upgrader rollback to version 1.5 failed" },
        { "same version", { "2.0", "u2", "2.0", "u2b" }, { { "2.0", 2 } }, { "upgrade 2.0 u2" },
          "FATAL|Upgrader installation failed and no rollback available" },
        { "no rollback address", { "2.0", "u2", "1.5", "" }, { { "2.0", 2 } }, { "upgrade 2.0 u2" },
          "FATAL|Upgrader installation failed and no rollback available" },
        { "download failed", withRollback, { { "2.0", 1 } }, { "upgrade 2.0 u2" }, "FATAL|Upgrader download failed" },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        ScriptedInstallManager manager;
        manager.results = row.results;
        bvtest::LogCapture log;
        const UpgraderInstallOutcome outcome = manager.installUpgraderInBackground(row.info);
        EXPECT_EQ(outcome.version, "2.0");
        EXPECT_EQ(outcome.result, row.results.value("2.0"));
        EXPECT_TRUE(outcome.attempted);
        EXPECT_EQ(manager.calls, row.calls);
        EXPECT_TRUE(log.messages().contains(row.line)) << log.text().toStdString();
        EXPECT_FALSE(QFileInfo::exists(BV::Platform::path(kLockPath)));
    }

    // A lock held elsewhere: nothing is tried, and nothing counts as an attempt.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(kLockPath), {}));
    ScriptedInstallManager manager;
    const UpgraderInstallOutcome outcome = manager.installUpgraderInBackground(withRollback);
    EXPECT_FALSE(outcome.attempted);
    EXPECT_TRUE(manager.calls.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(BV::Platform::path(kLockPath)));
}

TEST_F(UpgraderTest, TheUpgraderIsReplacedWhileItsServiceIsStopped)
{
    installUpgrader("1.0");
    setServiceState(kLabel, "running");
    const QByteArray package = upgraderPackage("2.0");
    const QString url = servePackage("2.0", package);
    publishDigests({ package });
    answerUpgraderInfo(ScriptedReply::json(200, upgraderInfo("2.0", url)));

    ClientUpgraderManager manager;
    bvtest::LogCapture log;
    manager.ensureUpgraderInstalled("2.0");
    ASSERT_TRUE(waitUntilIdle(manager));

    EXPECT_EQ(manager.getInstalledUpgraderVersion(), "2.0");
    QStringList order;
    for (const QString& line : journal())
        if (line.startsWith("launchctl unload") || line.startsWith("installer") || line.startsWith("launchctl kickstart"))
            order.append(line.section(QLatin1Char(' '), 0, 1));
    EXPECT_EQ(order, (QStringList { "launchctl unload", "installer -pkg", "launchctl kickstart" }));
    EXPECT_EQ(serviceState(kLabel), "running");
    EXPECT_FALSE(QFileInfo::exists(BV::Platform::path(kLockPath)));
    EXPECT_EQ(leftoverPackages(), QStringList());
    EXPECT_EQ(manager.retryTracker().attemptCount(), 0);
    EXPECT_TRUE(log.has("INFO", "Upgrader version 2.0 installed successfully"));
}

TEST_F(UpgraderTest, APackageTheServerDoesNotListIsNeitherInstalledNorStopsTheService)
{
    installUpgrader("1.0");
    setServiceState(kLabel, "running");
    const QByteArray package = upgraderPackage("2.0");
    const QString url = servePackage("2.0", package);
    publishDigests({ "something else" });
    answerUpgraderInfo(ScriptedReply::json(200, upgraderInfo("2.0", url)));

    ClientUpgraderManager manager;
    bvtest::LogCapture log;
    manager.ensureUpgraderInstalled("2.0");
    ASSERT_TRUE(waitUntilIdle(manager));

    EXPECT_EQ(manager.getInstalledUpgraderVersion(), "1.0");
    EXPECT_EQ(journal(), QStringList());
    EXPECT_EQ(serviceState(kLabel), "running");
    EXPECT_EQ(leftoverPackages(), QStringList());
    EXPECT_EQ(manager.retryTracker().attemptCount(), 1);
    EXPECT_TRUE(log.has("FATAL", "Failed to install upgrader package"));
}

} // namespace

namespace {

constexpr char kChildRoot[] = "BVTEST_UPGRADER_ROOT";
constexpr char kChildPort[] = "BVTEST_UPGRADER_PORT";
constexpr char kChildAuthorities[] = "BVTEST_UPGRADER_CAS";
constexpr char kChildClock[] = "BVTEST_UPGRADER_CLOCK";

// The helper: in the parent's platform root, with the parent's server, checks the upgrader as
// the daemon does after a check-in offering 2.0, and prints the retry state at the end. With a
// clock time given (milliseconds since the epoch), runs at that time.
TEST(UpgraderRollbackHelper, DISABLED_UpgradeAsTheDaemonWould)
{
    const QByteArray root = qgetenv(kChildRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "run by the rollback test";
    ::setenv(BV::Platform::kRootEnvironmentVariable, root.constData(), 1);
    bvtest::trustInDefaultConfiguration(QSslCertificate::fromPath(QString::fromLocal8Bit(qgetenv(kChildAuthorities))));
    pointClientsAt(qEnvironmentVariableIntValue(kChildPort));
    std::optional<bvtest::FakeClock> clock;
    if (qEnvironmentVariableIsSet(kChildClock))
        clock.emplace(QDateTime::fromMSecsSinceEpoch(qgetenv(kChildClock).toLongLong()));
    bvtest::RecordingSleeper sleeper;

    ClientUpgraderManager manager;
    manager.ensureUpgraderInstalled(QStringLiteral("2.0"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&manager] { return !manager.isUpgraderInstallInProgress(); }, 240000));
    std::printf("attempts %d %s\n", manager.retryTracker().attemptCount(),
                qPrintable(manager.retryTracker().trackedVersion()));
    std::fflush(stdout);
}

class UpgraderRollback : public UpgraderTest {
protected:
    std::unique_ptr<QProcess> startChild(const std::optional<QDateTime>& clockAt)
    {
        const QString authorities = bvtest::testPath(QStringLiteral("authorities.pem"));
        QByteArray pem;
        for (const QSslCertificate& certificate : server.caCertificates())
            pem += certificate.toPem();
        EXPECT_TRUE(bvtest::writeFile(authorities, pem));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kChildRoot), BV::Platform::root());
        environment.insert(QString::fromLatin1(kChildPort), QString::number(server.port()));
        environment.insert(QString::fromLatin1(kChildAuthorities), authorities);
        environment.insert(QStringLiteral("TMPDIR"), temporaryFolder());
        if (clockAt)
            environment.insert(QString::fromLatin1(kChildClock), QString::number(clockAt->toMSecsSinceEpoch()));
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     { QStringLiteral("--gtest_filter=UpgraderRollbackHelper.DISABLED_UpgradeAsTheDaemonWould"),
                       QStringLiteral("--gtest_also_run_disabled_tests") });
        EXPECT_TRUE(child->waitForStarted(10000));
        return child;
    }
};

TEST_F(UpgraderRollback, AnUpgradeKilledMidwayIsTakenOverAndRolledBack)
{
    installUpgrader("1.0");
    setServiceState(kLabel, "running");
    const QByteArray upgrade = upgraderPackage("2.0");
    const QByteArray rollback = upgraderPackage("1.5");
    publishDigests({ upgrade, rollback });
    answerUpgraderInfo(ScriptedReply::json(
        200, upgraderInfo("2.0", servePackage("2.0", upgrade), "1.5", servePackage("1.5", rollback))));
    const QString hangControl = kLabel + "-2.0";
    controlInstaller(hangControl, "hang");

    // The first daemon dies while the installer runs.
    std::unique_ptr<QProcess> first = startChild(std::nullopt);
    const bool installing = bvtest::runEventLoopUntil(
        [this, &first] {
            return first->state() != QProcess::Running || !journal().filter("installer -pkg").isEmpty();
        },
        120000);
    ASSERT_TRUE(installing);
    ASSERT_EQ(first->state(), QProcess::Running);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [this, &hangControl] { return QFileInfo(installerControlPath(hangControl) + ".pid").size() > 0; }));
    ::kill(pid_t(first->processId()), SIGKILL);
    for (const QByteArray& pid : bvtest::readFile(installerControlPath(hangControl) + ".pid").trimmed().split('\n'))
        ::kill(pid.toInt(), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    const QString lock = BV::Platform::path(kLockPath);
    ASSERT_TRUE(QFileInfo::exists(lock)) << "the lock of the killed daemon is left";
    EXPECT_EQ(ClientUpgraderManager().getInstalledUpgraderVersion(), "1.0");

    // The next daemon, five minutes and a second later, takes the stale lock over; the
    // installation of 2.0 fails and 1.5 is installed in its place.
    ASSERT_EQ(leftoverPackages().size(), 1) << "the killed daemon's download is left";
    const QString linked = bvtest::testPath(QStringLiteral("elsewhere.pkg"));
    ASSERT_TRUE(bvtest::writeFile(linked, "not ours"));
    ASSERT_TRUE(QFile::link(linked, temporaryFolder() + QStringLiteral("/bvcld-upgrader-link.pkg")));
    controlInstaller(hangControl, "9\nthe disk is full");
    clearJournal();
    std::unique_ptr<QProcess> second
        = startChild(QFileInfo(lock).fileTime(QFileDevice::FileBirthTime).addSecs(301));
    ASSERT_TRUE(second->waitForFinished(240000));
    const QByteArray output = second->readAllStandardOutput();
    EXPECT_EQ(second->exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("attempts 1 2.0\n")) << output.toStdString();

    EXPECT_EQ(ClientUpgraderManager().getInstalledUpgraderVersion(), "1.5");
    EXPECT_EQ(serviceState(kLabel), "running");
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_EQ(journal().filter("installer -pkg").size(), 2);
    EXPECT_EQ(leftoverPackages(), QStringList { "bvcld-upgrader-link.pkg" })
        << "the killed daemon's download is removed by the next one, a link is not followed";
    EXPECT_TRUE(QFileInfo::exists(linked));
}

} // namespace
