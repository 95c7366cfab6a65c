// The built bvcld on roads whose file operations fail: a target folder that is read-only (a
// read-only bind mount) or full (a small tmpfs). The server must hear a failure, never a
// success, for what did not happen on disk; the revision stays in the catalog with what it
// still has, and the road runs again once the fault is gone. Mounts need root: without it the
// tests skip.

#include "core/filesystem/CRC32.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/daemon/Lifecycle/LifecycleFixture.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/FolderMount.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {

using bvtest::lifecycle::BvcldLifecycle;
using bvtest::lifecycle::VersionStatus;
using Fileset = bvtest::DemonstrationFileset;

// Fills the folder's file system: a file that grows until the disk is full.
bool fillFileSystem(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    while (::write(fd, block.constData(), size_t(block.size())) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

class BvcldFileFaults : public BvcldLifecycle {
protected:
    void TearDown() override
    {
        BvcldLifecycle::TearDown();
        // The daemon is gone: nothing holds the mounts.
        readOnly.reset();
        if (tmpfs)
            tmpfs->unmount();
    }

    void makeAppsReadOnly()
    {
        readOnly = std::make_unique<bvtest::ReadOnlyFolder>(target(QStringLiteral("Apps")));
        if (!readOnly->mounted())
            GTEST_SKIP() << "a read-only bind mount needs root";
    }
    bool restartDaemon()
    {
        return daemon.stop() && startDaemon();
    }
    // The server withdraws the revision and hears "Uninstall failed", neither "Passive" nor
    // "Deleted"; before is the count of statuses until then.
    void withdrawAndFail(qsizetype& before)
    {
        before = statuses().size();
        bvtest::withdrawDemonstrationFileset(server, Fileset::kModel + 1, services);
        ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kVersion, 19 }; }))
            << ::testing::PrintToString(statuses()) << log().constData();
        EXPECT_FALSE(statusesSince(before).contains(5)) << ::testing::PrintToString(statuses());
        EXPECT_FALSE(statusesSince(before).contains(6)) << ::testing::PrintToString(statuses());
    }
    // The withdrawal run to its end after the count of statuses: "Passive" and "Deleted" heard,
    // the files, their passive copies and the container gone, and no record of the revision in
    // the saved catalog.
    void expectWithdrawnSince(qsizetype count)
    {
        ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kVersion, 6 }; }))
            << ::testing::PrintToString(statuses()) << log().constData();
        EXPECT_TRUE(statusesSince(count).contains(5));
        expectRevisionAtEnd({ .gone = { Fileset::topPath(), Fileset::nestedPath() },
                              .last = { Fileset::kVersion, 6 },
                              .lastPerVersion = { { Fileset::kVersion, 6 } } });
    }
    // The revision's two files whole, at their targets or parked, after a withdrawal that failed
    // with the status.
    static RevisionAtEnd notWithdrawn(const char* catalogStatus)
    {
        return { .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), Fileset::nestedData() } },
                 .mayBeParked = true,
                 .version = Fileset::kVersion,
                 .status = QLatin1String(catalogStatus),
                 .last = { Fileset::kVersion, 19 },
                 .lastPerVersion = { { Fileset::kVersion, 19 } } };
    }

    std::unique_ptr<bvtest::ReadOnlyFolder> readOnly;
    std::unique_ptr<bvtest::SmallTmpfs> tmpfs;
};

// A withdrawal whose Apps file cannot be parked reports "Uninstall failed" and neither
// "Passive" nor "Deleted"; the catalog keeps the revision, and the next start withdraws it.
TEST_F(BvcldFileFaults, AWithdrawalThatCannotParkAFileKeepsTheRevisionAndRunsAgain)
{
    ASSERT_NO_FATAL_FAILURE(makeAppsReadOnly());
    if (IsSkipped())
        return;
    qsizetype before = 0;
    ASSERT_NO_FATAL_FAILURE(withdrawAndFail(before));
    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
    ASSERT_NO_FATAL_FAILURE(expectRevisionAtEnd(notWithdrawn("Uninstall failed")));

    readOnly->unmount();
    const qsizetype retried = statuses().size();
    ASSERT_TRUE(startDaemon());
    expectWithdrawnSince(retried);
}

// An update in place that can neither remove the dropped Apps file nor place the added one
// fails: the new version is never reported installed, the catalog keeps the old version with
// its container file, and once the folder is writable again the update runs to its end.
TEST_F(BvcldFileFaults, AnUpdateThatCannotChangeItsFilesFailsAndRunsAgain)
{
    ASSERT_NO_FATAL_FAILURE(makeAppsReadOnly());
    if (IsSkipped())
        return;
    const qsizetype before = statuses().size();
    bvtest::updateDemonstrationFileset(server, services);
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 8 }; }))
        << ::testing::PrintToString(statuses()) << log().constData();

    EXPECT_FALSE(versionStatusesSince(before, Fileset::kNextVersion).contains(4)) << ::testing::PrintToString(statuses());
    EXPECT_FALSE(versionStatusesSince(before, Fileset::kVersion).contains(4)) << ::testing::PrintToString(statuses());
    // The installed version keeps its files and its record; the server holds the failure under
    // the version that failed.
    ASSERT_NO_FATAL_FAILURE(expectRevisionAtEnd(
        { .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), Fileset::nestedData() } },
          .gone = { Fileset::addedPath() },
          .version = Fileset::kVersion,
          .status = QStringLiteral("Install failed"),
          .last = { Fileset::kNextVersion, 8 },
          .lastPerVersion = { { Fileset::kVersion, 4 }, { Fileset::kNextVersion, 8 } } }));

    // The update waits its retry delay, then runs again.
    readOnly->unmount();
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 4 }; }))
        << ::testing::PrintToString(statuses()) << log().constData();
    expectNextVersionInPlace();
}

// The Apps folder on a small tmpfs: the installed file there cannot be replaced once the tmpfs
// is full, since the new one is copied across file systems. The installed file stays whole and
// the activation reports "Install failed", never "Active".
class BvcldFullTarget : public BvcldFileFaults {
protected:
    void beforeFirstStart() override
    {
        tmpfs = std::make_unique<bvtest::SmallTmpfs>(target(QStringLiteral("Apps")), 256 * 1024);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "a tmpfs mount needs root";
    }
};

TEST_F(BvcldFullTarget, AnActivationThatCannotReplaceAFileKeepsTheInstalledOne)
{
    const QByteArray edited = "edited by hand, to be replaced\n";
    ASSERT_TRUE(bvtest::writeFile(target(Fileset::nestedPath()), edited));
    ASSERT_TRUE(fillFileSystem(target(QStringLiteral("Apps/filler"))));
    const qsizetype before = statuses().size();
    bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, services);
    ASSERT_TRUE(waitFor([&] { return statusesSince(before).contains(21) && lastStatus().second == 8; }))
        << ::testing::PrintToString(statuses()) << log().constData();

    EXPECT_FALSE(statusesSince(before).mid(statusesSince(before).indexOf(21)).contains(4))
        << ::testing::PrintToString(statuses());
    const QStringList left = QDir(target(QStringLiteral("Apps"))).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, (QStringList { QStringLiteral("filler"), QStringLiteral("tool.sh") }));
    expectRevisionAtEnd({ .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), edited } },
                          .version = Fileset::kVersion,
                          .status = QStringLiteral("Install failed"),
                          .last = { Fileset::kVersion, 8 },
                          .lastPerVersion = { { Fileset::kVersion, 8 } } });
    EXPECT_EQ(QDir(target(QStringLiteral("Apps"))).entryList(QDir::Files | QDir::Hidden), left);
}

// The data folder on a small tmpfs of its own, the targets elsewhere: parking a file is a copy
// into the data folder. Filled up, the withdrawal can park nothing: it reports "Uninstall
// failed" and neither "Passive" nor "Deleted", every file stays whole at its target or in its
// parked place, and once there is room again a later pass withdraws the revision.
class BvcldFullDataFolder : public BvcldFileFaults {
protected:
    // The installed data folder moved onto the tmpfs; the daemon is stopped for it.
    void moveDataFolderOntoTmpfs()
    {
        ASSERT_TRUE(daemon.stop());
        data = dataFolder();
        ASSERT_FALSE(data.isEmpty());
        const QString aside = temporaryFolder() + QStringLiteral("/data-aside");
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), data, aside }), 0);
        tmpfs = std::make_unique<bvtest::SmallTmpfs>(data, 4 * 1024 * 1024);
        if (!tmpfs->mounted())
            GTEST_SKIP() << "a tmpfs mount needs root";
        ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), { QStringLiteral("-a"), aside + QStringLiteral("/."), data }), 0);
        ASSERT_TRUE(QDir(aside).removeRecursively());
        ASSERT_TRUE(startAndWaitForThePass());
    }
    bool startAndWaitForThePass()
    {
        const qsizetype started = log().size();
        return startDaemon()
            && waitFor([&] { return log().mid(started).contains("|INFO|CLIENT|Done checking all files...\n"); });
    }

    QString data;
};

TEST_F(BvcldFullDataFolder, AWithdrawalThatCannotCopyAFileIntoItsParkedPlaceKeepsTheRevisionAndRunsAgain)
{
    ASSERT_NO_FATAL_FAILURE(moveDataFolderOntoTmpfs());
    if (IsSkipped())
        return;
    const QString filler = data + QStringLiteral("/filler");
    ASSERT_TRUE(fillFileSystem(filler));
    qsizetype before = 0;
    ASSERT_NO_FATAL_FAILURE(withdrawAndFail(before));
    // The full folder takes no new catalog either: the one saved keeps the revision as it was,
    // with its files in place.
    const RevisionAtEnd failed = notWithdrawn("Active");
    ASSERT_TRUE(daemon.stop());
    expectOnDiskAndOnServer(failed);
    expectCatalogRecord(failed);

    // Started on the full folder, its passes change nothing; with room again, a later pass
    // withdraws the revision.
    const int tickles = server.requestCount(BV::BR_SERVER_SEND_TICKLE);
    ASSERT_TRUE(startDaemon());
    ASSERT_TRUE(waitFor([&] { return server.requestCount(BV::BR_SERVER_SEND_TICKLE) >= tickles + 2; }));
    EXPECT_FALSE(statusesSince(before).contains(5)) << ::testing::PrintToString(statuses());
    expectOnDiskAndOnServer(failed);
    ASSERT_TRUE(QFile::remove(filler));
    expectWithdrawnSince(before);
}

// The server sends bytes that never match the Apps file's CRC: its download fails with "Failed
// CRC Validation" after a second try, the file on disk is left as it is, and the check-ins go on.
TEST_F(BvcldLifecycle, AFileThatNeverMatchesItsCrcFailsItsDownloadAndTheCheckInsGoOn)
{
    const QByteArray edited = "edited by hand, to be installed again\n";
    ASSERT_TRUE(bvtest::writeFile(target(Fileset::nestedPath()), edited));
    bvtest::FakeManagementServer::FilesetAnswer corrupt;
    corrupt.fault = bvtest::FakeManagementServer::FilesetAnswer::Fault::WrongCrc;
    corrupt.faultFile = Fileset::kNestedFile;
    server.scriptFilesetDownloads({ corrupt });
    const qsizetype before = statuses().size();
    bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, services);
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kVersion, -149 }; }))
        << ::testing::PrintToString(statuses()) << log().constData();

    EXPECT_EQ(log().count("failed its CRC check 2 times: giving up"), 1) << log().constData();
    EXPECT_EQ(statusesSince(before).count(2), 1) << ::testing::PrintToString(statuses());
    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), edited);
    const int tickles = server.requestCount(BV::BR_SERVER_SEND_TICKLE);
    EXPECT_TRUE(waitFor([&] { return server.requestCount(BV::BR_SERVER_SEND_TICKLE) >= tickles + 2; }));
    EXPECT_EQ(lastStatus(), (VersionStatus { Fileset::kVersion, -149 }));
    EXPECT_FALSE(versionStatusesSince(before, Fileset::kVersion).contains(4)) << ::testing::PrintToString(statuses());
    expectRevisionAtEnd({ .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), edited } },
                          .version = Fileset::kVersion,
                          .status = QStringLiteral("Failed CRC Validation"),
                          .last = { Fileset::kVersion, -149 },
                          .lastPerVersion = { { Fileset::kVersion, -149 } } });
}

// The server answers the Apps file's download "busy" eight times: the download waits between
// its tries (18 seconds in all) and the check-ins go on during the waits, without another pass
// of the worklist starting inside them. Then the file is fetched and the revision installed.
TEST_F(BvcldLifecycle, CheckInsGoOnWhileADownloadWaitsForABusyServer)
{
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    server.scriptFilesetDownloads(QList<bvtest::FakeManagementServer::FilesetAnswer>(8, busy)
                                  << bvtest::FakeManagementServer::FilesetAnswer {});
    const qsizetype requestsBefore = qsizetype(server.requests().size());
    QByteArray road;
    ASSERT_NO_FATAL_FAILURE(reinstallEditedRevision(services, road));

    // The tickles between the first busy answer and the download that worked.
    const std::vector<bvtest::FakeManagementServer::Request> requests = server.requests();
    std::vector<int> downloads;
    for (qsizetype index = requestsBefore; index < qsizetype(requests.size()); ++index) {
        if (requests[size_t(index)].record.requestType == BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
            downloads.push_back(int(index));
    }
    ASSERT_EQ(downloads.size(), 9u);
    int tickles = 0;
    for (int index = downloads.front(); index < downloads.back(); ++index)
        tickles += requests[size_t(index)].record.requestType == BV::BR_SERVER_SEND_TICKLE ? 1 : 0;
    EXPECT_GE(tickles, 4);
    expectNoWorklistPassWithin(road, "server is busy, ask again later", "finished downloadFileset files for");
}

// The "dLAF" requests since the count that list the file.
int downloadsListing(const bvtest::FakeManagementServer& server, quint32 fileId, qsizetype since = 0)
{
    const std::vector<bvtest::FakeManagementServer::Request> requests = server.requests();
    int count = 0;
    for (std::size_t index = std::size_t(since); index < requests.size(); ++index) {
        if (requests[index].record.requestType != BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
            continue;
        const std::vector<BV::ServerWorkItemNetwork> entries = bvtest::FakeManagementServer::entriesOf(requests[index]);
        count += std::any_of(entries.begin(), entries.end(),
                             [fileId](const BV::ServerWorkItemNetwork& entry) { return entry.fileNum == fileId; })
            ? 1
            : 0;
    }
    return count;
}

bvtest::FakeManagementServer::FilesetAnswer busyAnswer()
{
    bvtest::FakeManagementServer::FilesetAnswer busy;
    busy.status = -5;
    return busy;
}

// Busy 14 times, then served.
QList<bvtest::FakeManagementServer::FilesetAnswer> busyFourteenTimesThenServed()
{
    return QList<bvtest::FakeManagementServer::FilesetAnswer>(14, busyAnswer())
        << bvtest::FakeManagementServer::FilesetAnswer {};
}

// The next model assigns the dependency revision beside the revision: it is installed while the
// nested file's fetch, listed fewer than 15 times since the count, still waits.
void installTheDependencyRevisionMeanwhile(bvtest::FakeManagementServer& server,
                                           const bvtest::DemonstrationServices& services, qsizetype requestsSince)
{
    bvtest::assignDemonstrationFilesetBesideTheDependency(server, Fileset::kModel + 1, services);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return bvtest::demonstrationStatuses(server, Fileset::kDependencyRevision).contains(4); },
        bvtest::lifecycle::kRoadLimitMs));
    EXPECT_LT(downloadsListing(server, Fileset::kNestedFile, requestsSince), 15);
    EXPECT_EQ(bvtest::readFile(bvtest::testPath(Fileset::dependencyPath())), Fileset::dependencyData());
}

// The catalog, as the status mode prints it, holds both revisions Active.
void expectBothRevisionsActive(const QString& catalog)
{
    for (const auto& [revision, version] : { std::pair { Fileset::kRevision, Fileset::kVersion },
                                            std::pair { Fileset::kDependencyRevision, Fileset::kDependencyVersion } }) {
        EXPECT_TRUE(catalog.contains(QStringLiteral("revision ID %1, version %2 - Active").arg(revision).arg(version)))
            << catalog.toStdString();
    }
}

// The server answers the Apps file's download "busy" 14 times, and meanwhile the next model
// assigns a second revision. The download waits in place until its next wait would pass 30 s,
// then it is put off; the second revision is installed while the first waits, and the first
// goes on with its 12th try and is installed once the server is no longer busy. The server
// hears "Downloading" for the first all along, nothing for the put-off.
TEST_F(BvcldLifecycle, AnotherRevisionIsInstalledWhileADownloadWaitsForABusyServer)
{
    server.scriptFilesetDownloadsOf(Fileset::kNestedFile, busyFourteenTimesThenServed());
    ASSERT_TRUE(bvtest::writeFile(target(Fileset::nestedPath()), "edited by hand, to be installed again\n"));
    const qsizetype logBefore = log().size();
    const qsizetype before = statuses().size();
    const qsizetype requestsBefore = qsizetype(server.requests().size());
    bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, services);
    ASSERT_TRUE(waitFor([&] { return log().mid(logBefore).contains("server is busy, ask again later"); }))
        << log().mid(logBefore).constData();
    ASSERT_NO_FATAL_FAILURE(installTheDependencyRevisionMeanwhile(server, services, requestsBefore));
    EXPECT_NE(lastStatus(), (VersionStatus { Fileset::kVersion, 4 }));

    ASSERT_TRUE(waitFor([&] {
        return statusesSince(before).contains(21) && lastStatus() == VersionStatus { Fileset::kVersion, 4 };
    }))
        << ::testing::PrintToString(statuses()) << log().mid(logBefore).constData();
    EXPECT_EQ(downloadsListing(server, Fileset::kNestedFile, requestsBefore), 15);
    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), Fileset::nestedData());
    EXPECT_FALSE(statusesSince(before).contains(-5)) << ::testing::PrintToString(statuses());
    const QByteArray road = log().mid(logBefore);
    EXPECT_EQ(road.count("put off, retry (11/60) later"), 1) << road.constData();
    EXPECT_TRUE(road.contains("Going on with the transfer of fileset 4100 put off before retry 11")) << road.constData();
    // No wait of the first passed the budget in place.
    EXPECT_FALSE(road.contains("sleep 5500ms and retry (11/60)")) << road.constData();
    ASSERT_TRUE(daemon.stop());
    expectBothRevisionsActive(QString::fromUtf8(catalogStatus()));
}

// A verification asked by a kiosk client finds the nested file missing, and the server answers
// its fetch "busy" 14 times while the next model assigns a second revision. The healing waits
// in place until its next wait would pass 30 s, then it is put off: the second revision is
// installed meanwhile, and a worklist pass 30 s later goes on with the healing's 12th try, which
// puts the file back. The server hears "Downloading" then "Active" for the healed revision,
// never a failure, and the catalog keeps both revisions Active.
TEST_F(BvcldLifecycle, AnotherRevisionIsInstalledWhileAHealingWaitsForABusyServer)
{
    server.scriptFilesetDownloadsOf(Fileset::kNestedFile, busyFourteenTimesThenServed());
    ASSERT_TRUE(QFile::remove(target(Fileset::nestedPath())));
    const qsizetype logBefore = log().size();
    const qsizetype before = statuses().size();
    const qsizetype requestsBefore = qsizetype(server.requests().size());
    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(waitFor([&] { return kiosk.connectTo(kioskPort); }));
    kiosk.send(bvtest::kioskframes::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 9})"));
    ASSERT_TRUE(waitFor([&] { return log().mid(logBefore).contains("server is busy, ask again later"); }))
        << log().mid(logBefore).constData();
    ASSERT_NO_FATAL_FAILURE(installTheDependencyRevisionMeanwhile(server, services, requestsBefore));
    EXPECT_FALSE(QFileInfo::exists(target(Fileset::nestedPath())));
    EXPECT_EQ(lastStatus(), (VersionStatus { Fileset::kVersion, 2 }));

    ASSERT_TRUE(waitFor([&] {
        return bvtest::readFile(target(Fileset::nestedPath())) == Fileset::nestedData()
            && lastStatus() == VersionStatus { Fileset::kVersion, 4 };
    }))
        << ::testing::PrintToString(statuses()) << log().mid(logBefore).constData();
    EXPECT_EQ(downloadsListing(server, Fileset::kNestedFile, requestsBefore), 15);
    EXPECT_EQ(bvtest::lifecycle::modeOf(target(Fileset::nestedPath())), Fileset::kNestedMode);
    EXPECT_EQ(statusesSince(before), (QList<int> { 2, 4 })) << ::testing::PrintToString(statuses());
    const QByteArray road = log().mid(logBefore);
    EXPECT_EQ(road.count("put off, retry (11/60) later"), 1) << road.constData();
    EXPECT_TRUE(road.contains("The healing of " + kRevisionText)) << road.constData();
    EXPECT_TRUE(road.contains("Going on with the healing of " + kRevisionText)) << road.constData();
    EXPECT_TRUE(road.contains("Going on with the transfer of fileset 4100 put off before retry 11")) << road.constData();
    EXPECT_FALSE(road.contains("sleep 5500ms and retry (11/60)")) << road.constData();
    EXPECT_FALSE(road.contains("Verification of " + kRevisionText)) << road.constData();
    ASSERT_TRUE(daemon.stop());
    expectBothRevisionsActive(QString::fromUtf8(catalogStatus()));
}

// The waits of the daemon's retries are shortened twentyfold: the busy preset's 60 waits make
// 40.5 s, so the download is put off once, before its 50th retry.
class BvcldShortRetryWaits : public BvcldLifecycle {
protected:
    void beforeFirstStart() override
    {
        moreEnvironment.insert(QStringLiteral("BVCLD_RETRY_WAIT_DIVISOR"), QStringLiteral("20"));
    }
};

// A server that stays busy: the download put off goes on with the tries it had made, so it ends
// as without the budget: after 61 requests, with "Waiting for booster..." as the first status
// after "Downloading", and no file changed.
TEST_F(BvcldShortRetryWaits, ADownloadWhoseServerStaysBusyEndsAfterAsManyTriesAsBefore)
{
    server.scriptFilesetDownloadsOf(Fileset::kNestedFile, { busyAnswer() });
    const QByteArray edited = "edited by hand, to be installed again\n";
    ASSERT_TRUE(bvtest::writeFile(target(Fileset::nestedPath()), edited));
    const qsizetype logBefore = log().size();
    const qsizetype before = statuses().size();
    const qsizetype requestsBefore = qsizetype(server.requests().size());
    bvtest::requestDemonstrationReinstall(server, {}, Fileset::kModel, services);
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kVersion, -5 }; }))
        << ::testing::PrintToString(statuses()) << log().mid(logBefore).constData();

    EXPECT_EQ(downloadsListing(server, Fileset::kNestedFile, requestsBefore), 61);
    const QList<int> heard = statusesSince(before);
    ASSERT_GE(heard.size(), 2);
    EXPECT_EQ(heard.mid(heard.indexOf(2)), (QList<int> { 2, -5 })) << ::testing::PrintToString(statuses());
    const QByteArray road = log().mid(logBefore);
    EXPECT_EQ(road.count("put off, retry (50/60) later"), 1) << road.constData();
    EXPECT_EQ(road.count("put off, retry ("), 1) << road.constData();
    EXPECT_TRUE(road.contains("(reason = Error downloading files (Busy): -5) - sleep 1000ms and retry (60/60)"));
    EXPECT_EQ(road.count("[downloadFilesetFiles] reached max retry count"), 1) << road.constData();
    EXPECT_EQ(bvtest::readFile(target(Fileset::nestedPath())), edited);
}


// The next version has two files at one path: it is refused with "Error" and fetches nothing,
// and the installed version stays as it is.
TEST_F(BvcldLifecycle, AVersionWithTwoFilesAtOnePathIsRefused)
{
    const auto fileOf = [](quint32 fileId, const QByteArray& data) {
        bvtest::ContainerFile file = bvtest::containerFile(fileId, 99, Fileset::topPath());
        file.dataSize = data.size();
        file.dataCrc = BV::CRC32().accumulateDataToCRC32(data);
        file.mode = 0644;
        return file;
    };
    bvtest::FilesetContainerWriter next(Fileset::kRevision, Fileset::kNextVersion, Fileset::kFilesetId);
    next.addFile(fileOf(Fileset::kTopFile, Fileset::changedTopData()));
    next.addFile(fileOf(Fileset::kAddedFile, Fileset::addedData()));
    const int downloads = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
    bvtest::updateDemonstrationFileset(server, services, next.bytes());
    ASSERT_TRUE(waitFor([&] { return lastStatus() == VersionStatus { Fileset::kNextVersion, 11 }; }))
        << ::testing::PrintToString(statuses()) << log().constData();

    EXPECT_TRUE(log().contains("two of its files have the target path " + QFile::encodeName(target(Fileset::topPath()))))
        << log().constData();
    const int tickles = server.requestCount(BV::BR_SERVER_SEND_TICKLE);
    ASSERT_TRUE(waitFor([&] { return server.requestCount(BV::BR_SERVER_SEND_TICKLE) >= tickles + 3; }));
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), downloads);
    for (const VersionStatus& status : statuses())
        EXPECT_NE(status, (VersionStatus { Fileset::kNextVersion, 4 }));
    // The saved catalog keeps the installed version, with the refusal.
    expectRevisionAtEnd({ .files = { { Fileset::topPath(), Fileset::topData() }, { Fileset::nestedPath(), Fileset::nestedData() } },
                          .gone = { Fileset::addedPath() },
                          .version = Fileset::kVersion,
                          .status = QStringLiteral("Error"),
                          .last = { Fileset::kNextVersion, 11 },
                          .lastPerVersion = { { Fileset::kVersion, 4 }, { Fileset::kNextVersion, 11 } } });
}

} // namespace
