// The built bvcld walks the life of the demonstration fileset with its own timers: installed,
// healed after damage when a kiosk client asks for a verification, installed again on the
// tickle's request, updated in place to the next version and withdrawn; and its self-upgrade,
// killed midway and rolled back by the next start. Each road checks the files on disk, the log
// and the statuses the server received, the last one per version.

#include "core/foundation/ServiceLabels.h"
#include "core/transport/DataPaths.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/daemon/Lifecycle/LifecycleFixture.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/StandIns.h"
#include "tests/support/UpgraderPackage.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>
#include <sys/stat.h>

namespace {

using bvtest::lifecycle::BvcldLifecycle;
using bvtest::lifecycle::modeOf;
using Fileset = bvtest::DemonstrationFileset;
using VersionStatus = std::pair<quint32, int>;
namespace frames = bvtest::kioskframes;

TEST_F(BvcldLifecycle, AVerificationAskedByAKioskClientHealsAChangedAndADeletedFile)
{
    const qsizetype before = statuses().size();
    ASSERT_TRUE(bvtest::writeFile(target(Fileset::topPath()), "changed by hand\n"));
    ASSERT_TRUE(QFile::remove(target(Fileset::nestedPath())));

    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(waitFor([&] { return kiosk.connectTo(kioskPort); }));
    kiosk.send(frames::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 7})"));
    ASSERT_TRUE(waitFor([] {
        return bvtest::readFile(target(Fileset::topPath())) == Fileset::topData()
            && bvtest::readFile(target(Fileset::nestedPath())) == Fileset::nestedData();
    })) << log().constData();
    ASSERT_TRUE(waitFor([&] {
        return statusesSince(before).size() >= 2 && lastStatus() == VersionStatus { Fileset::kVersion, 4 };
    })) << ::testing::PrintToString(statuses());

    EXPECT_EQ(modeOf(target(Fileset::nestedPath())), Fileset::kNestedMode);
    EXPECT_TRUE(log().contains("Need to download 2 files")) << log().constData();
    EXPECT_EQ(statusesSince(before), (QList<int> { 2, 4 }));
}

TEST_F(BvcldLifecycle, AVerificationAskedByAKioskClientDoesNotWaitForALocation)
{
    // No location agent answers in the sandbox: a location scan ends only with its time-out.
    const qsizetype logBefore = log().size();
    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(waitFor([&] { return kiosk.connectTo(kioskPort); }));
    QElapsedTimer asked;
    asked.start();
    kiosk.send(frames::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 8})"));
    ASSERT_TRUE(waitFor([&] { return log().mid(logBefore).contains("|INFO|CLIENT|Start checking all files...\n"); }))
        << log().mid(logBefore).constData();
    const qint64 startedAfterMs = asked.elapsed();

    const QByteArray run = log().mid(logBefore);
    const QByteArray beforeCheck = run.left(run.indexOf("|INFO|CLIENT|Start checking all files...\n"));
    EXPECT_TRUE(beforeCheck.contains("|INFO|CLIENT|started scan for ")) << "the express scanners ran first\n"
                                                                        << run.constData();
    EXPECT_FALSE(beforeCheck.contains("started scan for GeoLocationScanner")) << run.constData();
    EXPECT_LT(startedAfterMs, 15000) << run.constData();
}

TEST_F(BvcldLifecycle, AReinstallRequestOfTheTickleInstallsTheRevisionAgain)
{
    const qsizetype before = statuses().size();
    ASSERT_TRUE(QFile::remove(target(Fileset::nestedPath())));

    bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, services);
    ASSERT_TRUE(waitFor([&] {
        return statusesSince(before).contains(1024) && lastStatus() == VersionStatus { Fileset::kVersion, 4 };
    })) << ::testing::PrintToString(statuses()) << log().constData();

    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
    EXPECT_TRUE(log().contains(QStringLiteral("Will reinstall %1 with dependencies []").arg(Fileset::kRevision).toUtf8()));
    EXPECT_EQ(statusesSince(before), (QList<int> { 1024, 2, 3, 21, 4 }));
}

TEST_F(BvcldLifecycle, TheNextVersionIsUpdatedInPlace)
{
    const qsizetype before = statuses().size();
    const QByteArray verified = "|INFO|CLIENT|Done checking all files of " + kRevisionText + "...";
    const qsizetype verifications = log().count(verified);
    bvtest::updateDemonstrationFileset(server, services);
    // The update ends with a verification, which fetches the changed file.
    ASSERT_TRUE(waitFor([&] {
        return log().count(verified) > verifications && lastStatus() == VersionStatus { Fileset::kNextVersion, 4 };
    })) << ::testing::PrintToString(statuses());

    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::changedTopData());
    EXPECT_EQ(modeOf(target(Fileset::addedPath())), Fileset::kAddedMode);
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
    EXPECT_TRUE(log().contains("Update Container ")) << log().constData();
    EXPECT_EQ(bvtest::readFile(target(Fileset::addedPath())), Fileset::addedData());
    const QList<VersionStatus> update = statuses().mid(before);
    ASSERT_FALSE(update.isEmpty());
    EXPECT_EQ(update.first(), (VersionStatus { Fileset::kNextVersion, 2 }));
    EXPECT_TRUE(update.contains(VersionStatus { Fileset::kNextVersion, 4 }));
    // The server is left with the status the new version is in.
    EXPECT_EQ(update.last(), (VersionStatus { Fileset::kNextVersion, 4 })) << ::testing::PrintToString(update);
}

// An update in place whose download of the new files waits twice for a busy server: whatever the
// server is told while the update runs and once it has ended, the uploads and the full status
// lists, names the version being installed, never the one it replaces.
TEST_F(BvcldLifecycle, AnUpdateInPlaceReportsUnderTheVersionItInstalls)
{
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads({ busy, busy, bvtest::FakeManagementServer::FilesetAnswer {} });
    // The first pass has told the server the whole status since the installation.
    ASSERT_TRUE(waitFor([&] { return server.requestCount(BV::BR_SERVER_SEND_FULL_STATUS_2) > 0; }));
    const qsizetype told = bvtest::demonstrationToldStatuses(server).size();
    const qsizetype logBefore = log().size();
    bvtest::updateDemonstrationFileset(server, services);
    // The update ends with a verification.
    ASSERT_TRUE(waitFor([&] {
        return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }
            && log().mid(logBefore).contains("|INFO|CLIENT|Done checking all files of " + kRevisionText + "...");
    })) << ::testing::PrintToString(statuses()) << log().mid(logBefore).constData();

    EXPECT_TRUE(log().mid(logBefore).contains("server is busy, ask again later")) << log().mid(logBefore).constData();
    const QList<VersionStatus> since = bvtest::demonstrationToldStatuses(server).mid(told);
    QList<int> next;
    for (const auto& [version, status] : since) {
        EXPECT_EQ(version, Fileset::kNextVersion) << ::testing::PrintToString(since);
        next.append(status);
    }
    EXPECT_TRUE(next.contains(2)) << ::testing::PrintToString(since);
    ASSERT_NO_FATAL_FAILURE(expectNextVersionInPlace());
}

// The installed version's container file is damaged or gone while the daemon is stopped, and
// the server serves only the next version's: the next version is installed afresh, and the file
// it drops goes by the record the installed version left of its files.
class BvcldUpdateWithoutTheOldContainer : public BvcldLifecycle, public ::testing::WithParamInterface<bool> {};

TEST_P(BvcldUpdateWithoutTheOldContainer, InstallsTheNextVersionAfreshAndRemovesTheDroppedFile)
{
    const bool gone = GetParam();
    ASSERT_TRUE(daemon.stop());
    const QString container = dataFolder() + QStringLiteral("/Fileset%1v%2").arg(Fileset::kRevision).arg(Fileset::kVersion);
    ASSERT_TRUE(QFileInfo::exists(container + QStringLiteral(".files")));
    ASSERT_TRUE(gone ? QFile::remove(container) : bvtest::writeFile(container, "damaged"));
    const qsizetype before = statuses().size();
    bvtest::updateDemonstrationFilesetServingOnlyTheNext(server, services);
    const qsizetype started = log().size();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }; }))
        << ::testing::PrintToString(statuses()) << log().mid(started).constData();

    EXPECT_TRUE(log().mid(started).contains(" is installed afresh")) << log().mid(started).constData();
    EXPECT_FALSE(versionStatusesSince(before, Fileset::kNextVersion).contains(8)) << ::testing::PrintToString(statuses());
    EXPECT_EQ(modeOf(target(Fileset::addedPath())), Fileset::kAddedMode);
    expectNextVersionInPlace();
    EXPECT_FALSE(QFileInfo::exists(container + QStringLiteral(".files")));
}

INSTANTIATE_TEST_SUITE_P(ContainerDamagedOrGone, BvcldUpdateWithoutTheOldContainer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gone" : "Damaged"; });

TEST_F(BvcldLifecycle, AWithdrawnRevisionIsMadePassiveThenDeletedAndItsFilesGo)
{
    const qsizetype before = statuses().size();
    bvtest::withdrawDemonstrationFileset(server, Fileset::kModel + 1, services);
    ASSERT_TRUE(waitFor([&] { return lastStatus().second == 6; })) << ::testing::PrintToString(statuses())
                                                                   << log().constData();

    EXPECT_FALSE(QFileInfo::exists(target(Fileset::topPath())));
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
    EXPECT_TRUE(log().contains("|INFO|CLIENT|Done making all files passive of " + kRevisionText + "\n"));
    EXPECT_TRUE(log().contains("|INFO|CLIENT|Deleting " + kRevisionText + "\n"));
    EXPECT_EQ(statusesSince(before), (QList<int> { 5, 6 }));
}

// The check-in offers upgrader 2.0, which the daemon installs under the upgrade lock; it is
// killed while the installer runs. Its next start takes over the lock the killed one left at
// once, removes the package it left, installs 2.0 again, which fails this time, and rolls back to
// 1.5, the version the server names for that.
TEST_F(BvcldLifecycle, ASelfUpgradeKilledMidwayIsRolledBackByTheNextStart)
{
    const QString label = QString::fromLatin1(BV::ServiceLabels::kUpgrader);
    const QString upgrader = BV::Platform::path(getClientUpgraderPath());
    const QString lock = BV::Platform::path(QStringLiteral("/private/var/Brevane/upgrade_in_progress.lock"));
    const QString installerControl = bvtest::installerControlPath(label + QStringLiteral("-2.0"));
    const auto leftoverPackages = [] {
        return QDir(temporaryFolder()).entryList({ QStringLiteral("bvcld-upgrader-*") }, QDir::Files);
    };
    ASSERT_TRUE(bvtest::writeUpgraderProgram(upgrader, QStringLiteral("1.0")));
    ASSERT_TRUE(bvtest::setStandInServiceState(label, "running"));
    ASSERT_TRUE(bvtest::writeFile(installerControl, "hang\n"));
    const QByteArray upgrade = bvtest::upgraderPackage(target(QStringLiteral("packages")), QStringLiteral("2.0"));
    const QByteArray rollback = bvtest::upgraderPackage(target(QStringLiteral("packages")), QStringLiteral("1.5"));
    ASSERT_FALSE(upgrade.isEmpty());
    ASSERT_FALSE(rollback.isEmpty());
    inventory.offerUpgrader({ QStringLiteral("2.0"), upgrade }, { QStringLiteral("1.5"), rollback });
    mdm.publishPackageHashes(QStringLiteral("client_upgrader"), { upgrade, rollback });
    // From the next check-in on the server makes 2.0 available.
    services.upgraderVersion = QStringLiteral("2.0");
    bvtest::serveDemonstrationFileset(server, services);

    // The first daemon dies once its installer runs.
    ASSERT_TRUE(waitFor([&] {
        return log().contains("|INFO|CLIENT|Installing package with installer command...\n")
            && QFileInfo(installerControl + QStringLiteral(".pid")).size() > 0;
    })) << log().constData();
    const qint64 killed = daemon.process().processId();
    ASSERT_EQ(::kill(pid_t(killed), SIGKILL), 0);
    ASSERT_TRUE(daemon.process().waitForFinished(30000));
    const QList<QByteArray> installers = bvtest::readFile(installerControl + QStringLiteral(".pid")).trimmed().split('\n');
    for (const QByteArray& pid : installers)
        ::kill(pid_t(pid.toInt()), SIGKILL);
    // The killed daemon's lock is left, naming it and the process group its installer led.
    EXPECT_EQ(bvtest::readFile(lock), QByteArray::number(killed) + "\n-" + installers.value(0) + '\n');
    EXPECT_EQ(leftoverPackages().size(), 1) << "and its download";
    EXPECT_EQ(bvtest::readFile(upgrader), bvtest::upgraderProgram(QStringLiteral("1.0")));
    EXPECT_EQ(bvtest::standInServiceState(label), QString()) << "the upgrader's service was stopped for the installer";

    // The next start.
    ASSERT_TRUE(bvtest::writeFile(installerControl, "9\nthe disk is full\n"));
    const qsizetype before = log().size();
    ASSERT_TRUE(startDaemon());
    const QByteArray rolledBack = "|INFO|CLIENT|Upgrader rollback to version 1.5 succeeded\n";
    ASSERT_TRUE(waitFor([&] { return log().mid(before).contains(rolledBack); })) << log().mid(before).constData();
    ASSERT_TRUE(daemon.stop());

    const QByteArray next = log().mid(before);
    const QList<QByteArray> lines {
        "|INFO|CLIENT|Upgrader needs installation/upgrade: current=1.0, available=2.0\n",
        "|INFO|CLIENT|Upgrade lock is stale: its holder, process " + QByteArray::number(killed) + ", has ended\n",
        "|INFO|CLIENT|Removing stale upgrade lock\n",
        "|INFO|CLIENT|Successfully acquired upgrade lock\n",
        "|INFO|CLIENT|Removed the upgrader package left by an earlier run: " + QFile::encodeName(temporaryFolder()) + '/',
        "|INFO|CLIENT|Downloading and installing upgrader upgrade version 2.0 from https://127.0.0.1:",
        "|FATAL|CLIENT|Package installation failed with exit code: 9\n",
        "|FATAL|CLIENT|Failed to install upgrader package\n",
        "|INFO|CLIENT|Upgrader installation failed, attempting rollback to version 1.5\n",
        "|INFO|CLIENT|Upgrader version 1.5 installed successfully\n",
        rolledBack,
        "|INFO|CLIENT|Released upgrade lock\n",
    };
    qsizetype at = 0;
    for (const QByteArray& line : lines) {
        at = next.indexOf(line, at);
        ASSERT_GE(at, 0) << line.constData() << "\n" << next.constData();
    }

    EXPECT_EQ(bvtest::readFile(upgrader), bvtest::upgraderProgram(QStringLiteral("1.5")));
    EXPECT_EQ(bvtest::standInServiceState(label), "running");
    EXPECT_FALSE(QFileInfo::exists(lock));
    EXPECT_EQ(leftoverPackages(), QStringList());
    // The server was asked by each daemon from the upgrader it found, 1.0.
    const QList<bvtest::RecordedRequest> checks = inventory.upgraderChecks();
    ASSERT_GE(checks.size(), 2);
    for (const bvtest::RecordedRequest& check : checks.mid(0, 2))
        EXPECT_EQ(QUrlQuery(QString::fromUtf8(check.query)).queryItemValue(QStringLiteral("current_upgrader_version")),
                  QStringLiteral("1.0"));
    // The fileset stayed installed through both runs.
    EXPECT_EQ(bvtest::readFile(target(Fileset::topPath())), Fileset::topData());
    EXPECT_EQ(lastStatus(), (VersionStatus { Fileset::kVersion, 4 })) << ::testing::PrintToString(statuses());
}

} // namespace
