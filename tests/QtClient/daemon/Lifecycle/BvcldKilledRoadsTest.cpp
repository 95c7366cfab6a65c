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

#include <algorithm>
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

// A road the daemon is killed on again and again, and what the machine holds at its end.
struct Road {
    enum class Kind { Update, Withdrawal, FirstActivation };
    const char* name;
    Kind kind;
    // The log lines of its steps, in order.
    QList<QByteArray> steps;
    VersionStatus end;
    // The revision's files at the end, with their contents; the files of its versions that
    // must be gone.
    QList<std::pair<QString, QByteArray>> files;
    QStringList gone;
    // The version the catalog holds as installed at the end; 0 when the revision is gone.
    quint32 installed;
    // How long the server takes to answer a status while the road is killed at random: long
    // enough to keep a road without downloads under way through the random kills.
    int slowStatusMs;
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

std::vector<Road> roads()
{
    return {
        { "Update", Road::Kind::Update,
          { "|INFO|CLIENT|Update Container ", "|INFO|CLIENT|Download all new files:",
            "|INFO|CLIENT|Done downloading ", "|INFO|CLIENT|Check for folders to be deleted:",
            "|INFO|CLIENT|Create all new folders:", "|INFO|CLIENT|Check for folder modifications:",
            "|INFO|CLIENT|Activating ", "|INFO|CLIENT|Done checking all files of " },
          { Fileset::kNextVersion, 4 },
          { { Fileset::topPath(), Fileset::changedTopData() }, { Fileset::addedPath(), Fileset::addedData() } },
          { Fileset::nestedPath() }, Fileset::kNextVersion, 0 },
        { "Withdrawal", Road::Kind::Withdrawal,
          { "|INFO|CLIENT|Deleting ", "|INFO|CLIENT|Done making all files passive of ",
            "|INFO|CLIENT|Delete empty target folders of ", "|INFO|CLIENT|Done deleting all empty target folders of ",
            " set status 5 : ", " set status 6 : " },
          { Fileset::kVersion, 6 }, {}, { Fileset::topPath(), Fileset::nestedPath() }, 0, 4000 },
        { "FirstActivation", Road::Kind::FirstActivation,
          { "|INFO|CLIENT|Downloading Fileset ", "|INFO|CLIENT|finished downloadFileset files for ",
            "|INFO|CLIENT|Create all folders of ", "|INFO|CLIENT|Activate all files of ",
            "|INFO|CLIENT|Done activating all ", "|INFO|CLIENT|Done checking all files of " },
          { Fileset::kVersion, 4 },
          { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), Fileset::nestedData() } },
          {}, Fileset::kVersion, 2500 },
    };
}

class BvcldKilledRoad : public BvcldKilledRoads, public ::testing::WithParamInterface<Road> {
protected:
    // The server puts the client on the road; slow answers (of the files and the statuses) keep
    // it under way through the random kills.
    void serveRoad(bool slow)
    {
        services.statusDelayMs = slow ? GetParam().slowStatusMs : 0;
        switch (GetParam().kind) {
        case Road::Kind::Update:
            bvtest::updateDemonstrationFilesetServingOnlyTheNext(server, services);
            break;
        case Road::Kind::Withdrawal:
            bvtest::withdrawDemonstrationFileset(server, Fileset::kModel + 1, services);
            break;
        case Road::Kind::FirstActivation:
            bvtest::serveDemonstrationFileset(server, services);
            break;
        }
        bvtest::FakeManagementServer::FilesetAnswer answer;
        answer.delayMs = slow ? 1500 : 0;
        server.scriptFilesetDownloads({ answer });
    }
    // The revision's files, catalog record and container files at the road's end; the daemon
    // is stopped for the catalog.
    void expectAtEnd()
    {
        const Road& road = GetParam();
        for (const auto& [path, data] : road.files)
            EXPECT_EQ(bvtest::readFile(target(path)), data) << path.toStdString();
        for (const QString& path : road.gone)
            EXPECT_FALSE(QFileInfo::exists(target(path))) << path.toStdString();
        ASSERT_TRUE(daemon.stop());
        const QString catalog = QString::fromUtf8(catalogStatus());
        if (road.installed != 0)
            EXPECT_TRUE(catalog.contains(revisionLine(road.installed, "Active"))) << catalog.toStdString();
        else
            EXPECT_FALSE(catalog.contains(QStringLiteral("revision ID %1").arg(Fileset::kRevision))) << catalog.toStdString();
        for (const quint32 version : { Fileset::kVersion, Fileset::kNextVersion })
            EXPECT_EQ(containerFileExists(version), version == road.installed) << "container of version " << version;
    }
};

// Killed again and again on the road: at random times after a start, then at each of its
// steps' log lines, and started again each time. At the end the files of the assigned version
// are in place and no other file of the revision, no passive copy or temporary file is left,
// and the server's last status is the truth, also after one more start.
TEST_P(BvcldKilledRoad, EndsConsistentAfterKillsAtEachStepAndAtRandomTimes)
{
    const Road& road = GetParam();
    constexpr int kKills = 30;
    const unsigned seed = std::random_device {}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delayMs(0, 2500);

    // A first activation starts from a withdrawn revision, which the server then assigns again.
    if (road.kind == Road::Kind::FirstActivation) {
        bvtest::withdrawDemonstrationFileset(server, Fileset::kModel + 1, services);
        ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kVersion, 6 }; }))
            << ::testing::PrintToString(statuses()) << log().constData();
    }
    serveRoad(true);
    int kills = 0;
    qsizetype started = 0;
    while (kills < kKills) {
        QThread::msleep(ulong(delayMs(random)));
        ASSERT_TRUE(killDaemon()) << "kill " << kills;
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon()) << "start after kill " << kills;
        if (kills == kKills - int(road.steps.size()))
            break;
    }

    // Then at each step, fast, for as long as the road still reaches it.
    serveRoad(false);
    QList<QByteArray> killedAt;
    for (const QByteArray& step : road.steps) {
        if (!bvtest::runEventLoopUntil([&] { return log().mid(started).contains(step); }, 20000))
            continue;
        ASSERT_TRUE(killDaemon()) << step.constData();
        killedAt.append(step);
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon()) << step.constData();
    }
    // The random kills left the road under way for several of its steps.
    EXPECT_GE(killedAt.size(), road.steps.size() / 2) << ::testing::PrintToString(killedAt);
    while (kills < kKills) {
        QThread::msleep(ulong(delayMs(random)));
        ASSERT_TRUE(killDaemon());
        ++kills;
        started = log().size();
        ASSERT_TRUE(startDaemon());
    }

    // The server may have heard the end before a kill: the pass after the last start, which
    // ends with a verification, carries on what the catalog still holds.
    ASSERT_TRUE(waitFor([&] {
        return lastStatus() == road.end && log().mid(started).contains("|INFO|CLIENT|Done checking all files...\n");
    })) << ::testing::PrintToString(statuses()) << log().mid(started).constData();
    EXPECT_FALSE(log().contains("Cannot open fileset container for reading"));
    const QString data = dataFolder();
    ASSERT_FALSE(data.isEmpty());
    EXPECT_EQ(temporaryFilesBelow({ data, target(QStringLiteral("Apps")) }), QStringList());
    const QStringList besideTop = QDir(target(QString())).entryList(QDir::Files | QDir::Hidden);
    EXPECT_TRUE(besideTop.filter(QRegularExpression(QStringLiteral(R"(\.bvmove|\.bvold)"))).isEmpty()) << besideTop.join(' ').toStdString();
    // The passive copies "BV<file id>" belong to no installed version.
    const QStringList passive = QDir(data).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^BV[0-9]+R?$")));
    EXPECT_EQ(passive, QStringList());
    expectAtEnd();
    // The catalog the last start reads back tells the same.
    const qsizetype restarted = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return log().mid(restarted).contains("|INFO|CLIENT|Done checking all files...\n"); }))
        << log().mid(restarted).constData();
    EXPECT_EQ(lastStatus(), road.end);
    for (const auto& [path, contents] : road.files)
        EXPECT_EQ(bvtest::readFile(target(path)), contents) << path.toStdString();
    for (const QString& path : road.gone)
        EXPECT_FALSE(QFileInfo::exists(target(path))) << path.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Roads, BvcldKilledRoad, ::testing::ValuesIn(roads()),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

// The daemon is killed while the installer of its self-upgrade runs, and started again at once:
// the installer goes on and the next start leaves the lock, and the package, to it. Once the
// installer has ended, the upgrader is the version it installed and no second one ran.
TEST_F(BvcldKilledRoads, TheUpgradeLockHoldsWhileTheKilledDaemonsInstallerRuns)
{
    const QString label = QString::fromLatin1(BV::ServiceLabels::kUpgrader);
    const QString upgrader = BV::Platform::path(getClientUpgraderPath());
    const QString installerControl = bvtest::installerControlPath(label + QStringLiteral("-2.0"));
    const QString lock = BV::Platform::path(QStringLiteral("/private/var/Brevane/upgrade_in_progress.lock"));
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
    // Once the installer has ended, the package it was given goes, and the lock with it.
    ASSERT_TRUE(waitFor([&] { return packages().isEmpty() && !QFileInfo::exists(lock); }))
        << packages().join(' ').toStdString() << log().mid(restarted).constData();
    // The fileset stays as it was installed; the start after it leaves the upgrader as it is.
    expectRevisionAtEnd({ .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), Fileset::nestedData() } },
                          .version = Fileset::kVersion,
                          .status = QStringLiteral("Active"),
                          .last = { Fileset::kVersion, 4 },
                          .lastPerVersion = { { Fileset::kVersion, 4 } } });
    EXPECT_EQ(bvtest::readFile(upgrader), bvtest::upgraderProgram(QStringLiteral("2.0")));
    EXPECT_EQ(bvtest::readFile(pids).trimmed().split('\n').size(), 1) << "one installer ran";
    EXPECT_EQ(packages(), QStringList());
    EXPECT_FALSE(QFileInfo::exists(lock));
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
    // The start clears the data folder first, then the policy folder.
    ASSERT_TRUE(waitFor([&] {
        return std::none_of(leftovers.cbegin(), leftovers.cend(), [](const QString& path) { return QFileInfo::exists(path); });
    })) << log().constData();
    for (const QString& path : leftovers)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    for (const QString& path : alike)
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(data + QStringLiteral("/Fileset4100v2.files")));
    EXPECT_TRUE(QFileInfo::exists(policies + QStringLiteral("/policy.data")));
    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
}

} // namespace
