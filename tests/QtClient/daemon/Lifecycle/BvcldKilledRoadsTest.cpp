// The built bvcld killed with SIGKILL in the middle of a road, then started again: the road ends
// from what the killed daemon saved, with the files of the assigned version on disk and a true
// last status on the server.

#include "core/foundation/ServiceLabels.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/daemon/Lifecycle/LifecycleFixture.h"
#include "tests/support/StandIns.h"
#include "tests/support/UpgraderPackage.h"

#include <QDirIterator>
#include <QThread>
#include <QRegularExpression>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <random>

#include <signal.h>

namespace {

using bvtest::lifecycle::BvcldLifecycle;
using bvtest::lifecycle::VersionStatus;
using Fileset = bvtest::DemonstrationFileset;

class BvcldKilledRoads : public BvcldLifecycle {
protected:
    // Kills the daemon at once and waits for its end.
    bool killDaemon()
    {
        if (::kill(pid_t(daemon.process().processId()), SIGKILL) != 0)
            return false;
        return daemon.process().waitForFinished(30000);
    }
};

// The update is killed while it fetches the new files, and the server serves only the new
// version's container from then on: the next start updates from the old container it kept.
TEST_F(BvcldKilledRoads, AnUpdateKilledMidwayEndsWhenOnlyTheNewContainerIsServed)
{
    bvtest::FakeManagementServer::FilesetAnswer slow;
    slow.delayMs = 5000;
    server.scriptFilesetDownloads({ slow });
    const qsizetype logBefore = log().size();
    bvtest::updateDemonstrationFilesetServingOnlyTheNext(server, services);
    ASSERT_TRUE(waitFor([&] { return log().mid(logBefore).contains("|INFO|CLIENT|Download all new files:"); }))
        << log().mid(logBefore).constData();
    ASSERT_TRUE(killDaemon());
    EXPECT_TRUE(containerFileExists(Fileset::kVersion)) << "the killed update keeps the old container";

    server.scriptFilesetDownloads({ bvtest::FakeManagementServer::FilesetAnswer {} });
    const qsizetype restarted = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }; }))
        << ::testing::PrintToString(statuses()) << log().mid(restarted).constData();

    EXPECT_FALSE(log().mid(restarted).contains("Cannot open fileset container for reading"));
    expectNextVersionInPlace();
}

// The names the daemon's writers give their files while they are not whole yet.
QStringList temporaryFilesBelow(const QStringList& folders)
{
    static const QRegularExpression temporary(
        QStringLiteral(R"(\.bvmove|\.bvold|\.tmp$|\.(?=[a-z]*[A-Z0-9])[A-Za-z0-9]{6}$)"));
    QStringList found;
    for (const QString& folder : folders) {
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (temporary.match(it.fileName()).hasMatch())
                found.append(it.filePath());
        }
    }
    return found;
}

// An update killed again and again: at each of its steps' log lines, then at random times after
// a start, and started again each time. At the end the next version's files are in place, the
// dropped file is gone, no temporary file is left and the server's last status is the truth.
TEST_F(BvcldKilledRoads, AnUpdateKilledAtEachStepAndAtRandomTimesEndsConsistent)
{
    constexpr int kKills = 30;
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 2500);

    const QList<QByteArray> steps {
        "|INFO|CLIENT|Update Container ",          "|INFO|CLIENT|Download all new files:",
        "|INFO|CLIENT|Done downloading ",          "|INFO|CLIENT|Check for folders to be deleted:",
        "|INFO|CLIENT|Create all new folders:",    "|INFO|CLIENT|Check for folder modifications:",
        "|INFO|CLIENT|Activating ",                "|INFO|CLIENT|Done checking all files of ",
    };
    // Slow answers keep the road under way through the random kills.
    bvtest::FakeManagementServer::FilesetAnswer slow;
    slow.delayMs = 1500;
    server.scriptFilesetDownloads({ slow });
    bvtest::updateDemonstrationFilesetServingOnlyTheNext(server, services);
    int kills = 0;
    qsizetype started = 0;
    while (kills < kKills) {
        QThread::msleep(ulong(delayMs(random)));
        ASSERT_TRUE(killDaemon()) << "kill " << kills;
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon()) << "start after kill " << kills;
        if (kills == kKills - int(steps.size()))
            break;
    }

    // Then at each step of the update, fast, for as long as the road still reaches it.
    server.scriptFilesetDownloads({ bvtest::FakeManagementServer::FilesetAnswer {} });
    QList<QByteArray> killedAt;
    for (const QByteArray& step : steps) {
        if (!bvtest::runEventLoopUntil([&] { return log().mid(started).contains(step); }, 20000))
            continue;
        ASSERT_TRUE(killDaemon()) << step.constData();
        killedAt.append(step);
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon()) << step.constData();
    }
    // The random kills left the road under way for several of its steps.
    EXPECT_GE(killedAt.size(), 4) << ::testing::PrintToString(killedAt);
    while (kills < kKills) {
        QThread::msleep(ulong(delayMs(random)));
        ASSERT_TRUE(killDaemon());
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon());
    }

    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }; }))
        << ::testing::PrintToString(statuses()) << log().mid(started).constData();
    EXPECT_FALSE(log().contains("Cannot open fileset container for reading"));
    const QString data = dataFolder();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(temporaryFilesBelow({ data, target(QStringLiteral("Apps")) }), QStringList());
    const QStringList besideTop = QDir(target(QString())).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(besideTop.filter(QRegularExpression(QStringLiteral(R"(\.bvmove|\.bvold)"))).isEmpty()) << besideTop.join(' ').toStdString();
    expectNextVersionInPlace();
    // The catalog the last start reads back tells the same.
    const qsizetype restarted = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return log().mid(restarted).contains("|INFO|CLIENT|Done checking all files...\n"); }))
        << log().mid(restarted).constData();
    EXPECT_EQ(lastStatus(), (VersionStatus { Fileset::kNextVersion, 4 }));
    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::changedTopData());
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
}

// The daemon is killed while the installer of its self-upgrade runs, and started again at once:
// the installer goes on and the next start leaves the lock, and the package, to it. Once the
// installer has ended, the upgrader is the version it installed and no second one ran.
TEST_F(BvcldKilledRoads, TheUpgradeLockHoldsWhileTheKilledDaemonsInstallerRuns)
{
    const QString label = QString::fromLatin1(BV::ServiceLabels::kUpgrader);
    const QString upgrader = BV::Platform::path(getClientUpgraderPath());
    const QString installerControl = bvtest::installerControlPath(label + QStringLiteral("-2.0"));
    const auto packages = [this] {
        return QDir(temporaryFolder()).entryList({ QStringLiteral("bvcld-upgrader-*") }, QDir::Files);
    };
    ASSERT_TRUE(bvtest::writeUpgraderProgram(upgrader, QStringLiteral("1.0")));
    ASSERT_TRUE(bvtest::setStandInServiceState(label, "running"));
    // The installer waits, then installs.
    ASSERT_TRUE(bvtest::writeFile(installerControl, "hang 12\n"));
    const QByteArray upgrade = bvtest::upgraderPackage(target(QStringLiteral("packages")), QStringLiteral("2.0"));
    ASSERT_FALSE(upgrade.isEmpty());
    inventory.offerUpgrader({ QStringLiteral("2.0"), upgrade }, {});
    mdm.publishPackageHashes(QStringLiteral("client_upgrader"), { upgrade });
    services.upgraderVersion = QStringLiteral("2.0");
    bvtest::serveDemonstrationFileset(server, services);
    const QString pids = installerControl + QStringLiteral(".pid");
    ASSERT_TRUE(waitFor([&] { return QFileInfo(pids).size() > 0; })) << log().constData();
    const pid_t installer = pid_t(bvtest::readFile(pids).trimmed().toInt());
    const auto stopInstaller = qScopeGuard([installer] { ::kill(-installer, SIGKILL); });
    ASSERT_TRUE(killDaemon());

    const qsizetype restarted = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] {
        return log().mid(restarted).contains("|INFO|CLIENT|Another upgrade is in progress, skipping upgrader upgrade\n");
    })) << log().mid(restarted).constData();
    EXPECT_EQ(::kill(installer, 0), 0) << "the installer still runs";
    EXPECT_EQ(packages().size(), 1) << "its package is left to it";
    EXPECT_FALSE(log().mid(restarted).contains("Removing stale upgrade lock"));

    ASSERT_TRUE(waitFor([&] { return bvtest::readFile(upgrader) == bvtest::upgraderProgram(QStringLiteral("2.0")); }))
        << log().mid(restarted).constData();
    EXPECT_EQ(bvtest::readFile(pids).trimmed().split('\n').size(), 1) << "one installer ran";
    EXPECT_FALSE(log().mid(restarted).contains("Downloading and installing upgrader upgrade version 2.0"));
}

// The temporary files that writers killed midway leave in the data folder and the policy
// folder are gone after the next start; files that only look alike stay.
TEST_F(BvcldKilledRoads, TheStartRemovesTheTemporaryFilesOfAKilledRun)
{
    ASSERT_TRUE(killDaemon());
    const QString data = dataFolder();
    const QString policies = BV::Platform::path(QStringLiteral("/private/var/Brevane"));
    ASSERT_FALSE(data.isEmpty());
    if (!QFileInfo::exists(policies + QStringLiteral("/policy.data"))) {
        ASSERT_TRUE(bvtest::writeFile(policies + QStringLiteral("/policy.data"), QByteArray()));
    }
    const QStringList leftovers {
        policies + QStringLiteral("/policy.data.Ab3xQ9"),
        data + QStringLiteral("/theCatalog.k2LmN7"),
        data + QStringLiteral("/.BV1.bvmove-3f9a1c"),
        data + QStringLiteral("/.BV2.bvold-77aa"),
        data + QStringLiteral("/Fileset4100v2.tmp"),
        data + QStringLiteral("/Fileset4100v3.files.Q7cX2e"),
    };
    const QStringList alike {
        data + QStringLiteral("/notes.sqlite"),
        data + QStringLiteral("/theCatalog.old"),
        policies + QStringLiteral("/policy.data.backup1"),
    };
    for (const QString& path : leftovers + alike)
        ASSERT_TRUE(bvtest::writeFile(path, "half written"));

    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return !QFileInfo::exists(leftovers.last()); })) << log().constData();
    for (const QString& path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : alike)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Fileset4100v2.files")));
    EXPECT_TRUE(QFileInfo::exists(policies + QStringLiteral("/policy.data")));
    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
}

} // namespace
