// Activating a fileset revision from its container file and passive copies under the test root:
// the two file passes, missing files fetched through the server connection, the final status
// of each kind, the reported statuses and the delete list.

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/QtClient/connection/ScriptedDownloads.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SyscallFault.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

using BV::Catalog;
using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;

constexpr quint32 kKey = 31;
constexpr quint32 kVersion = 2;
constexpr quint32 kFilesetId = 310;
constexpr quint32 kDate = 1'600'000'000;

using bvtest::ScriptedDownloads;
using bvtest::kAppsFolder;
using bvtest::propertiesWith;

ContainerFile link(quint32 fileId, const QString& name)
{
    ContainerFile file = bvtest::containerFile(fileId, kAppsFolder, name);
    file.osFlags = BVFileMetadata::kFlagSymbolicLink;
    file.creationDate = kDate;
    file.modificationDate = kDate;
    return file;
}

// A link's passive copy: its destination as UTF-16 big-endian text.
QByteArray linkData(const QString& destination)
{
    QByteArray data;
    for (const QChar c : destination) {
        data.append(char(c.unicode() >> 8));
        data.append(char(c.unicode() & 0xFF));
    }
    return data;
}

class FilesetActivation : public ::testing::Test {
protected:
    FilesetActivation()
    {
        PathTool::getBasePath();
        m_original = catalog._serverConnection;
        connection = new ScriptedDownloads(&catalog);
        catalog._serverConnection = connection;
    }

    // The container file of the revision with the files (and the folder "Apps" under the root)
    // is written, and its container is in the catalog's inventory.
    QSharedPointer<FilesetContainer> container(const QList<ContainerFile>& files, const PListDocument& properties = {},
                                               bool appsFolder = true, quint32 key = kKey)
    {
        bvtest::FilesetContainerWriter writer(key, kVersion, kFilesetId);
        for (const ContainerFile& file : files)
            writer.addFile(file);
        if (appsFolder) {
            bvtest::ContainerFolder apps = bvtest::containerFolder(kAppsFolder, 99, "Apps");
            apps.mode = 0755;
            writer.addFolder(apps);
        }
        if (!properties.isEmpty())
            writer.properties = properties.toData(false);
        EXPECT_TRUE(writer.writeTo(PathTool::getFilesetContainerPathFor(key, kVersion)));
        auto made = bvtest::makeContainer(catalog, key, kVersion, kFilesetId, 3);
        catalog._inventory.insert(key, made);
        return made;
    }

    static void writePassive(quint32 fileId, const QByteArray& data)
    {
        ASSERT_TRUE(bvtest::writeFile(PathTool::getPassivePathForFile(fileId), data));
    }

    static QString target(const QString& relative) { return FilesetContainer::getRootPath() + relative; }

    // The statuses the server was sent, in order.
    QList<int> statusesSent() const
    {
        QList<int> statuses;
        for (const gpb_client::FilesetStatus& status :
             transport.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS))
            statuses.append(status.status());
        return statuses;
    }

    // Puts the catalog's own server connection back.
    void useTheRealConnection() { catalog._serverConnection = m_original; }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingTransport transport;
    Catalog catalog { false };
    ScriptedDownloads* connection = nullptr;

private:
    BV::ServerConnection* m_original = nullptr;
};

TEST_F(FilesetActivation, FilesThatActivateAndVerifyNeedNoDownload)
{
    auto c = container({ bvtest::appsFile(1, "a.txt", "hello"), bvtest::appsFile(2, "b.txt", "world!") });
    writePassive(1, "hello");
    writePassive(2, "world!");

    EXPECT_EQ(c->activateAllFiles(), 0);
    EXPECT_EQ(bvtest::readFile(target("Apps/a.txt")), "hello");
    EXPECT_EQ(bvtest::readFile(target("Apps/b.txt")), "world!");
    EXPECT_FALSE(QFileInfo::exists(PathTool::getPassivePathForFile(1)));
    EXPECT_TRUE(connection->requests.isEmpty());
    EXPECT_EQ(statusesSent(), (QList<int> { 21, 4 }));
    EXPECT_EQ(c->status(), 4);
    EXPECT_TRUE(c->activeFlag());
    EXPECT_TRUE(c->activeFileDataMatchesExactly(1));
    EXPECT_FALSE(c->activeFileDataMatchesExactly(99));
    const QString description = c->getNameOrIdOrBoth(true);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Create all folders of fileset ID %1, version 2").arg(description)));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Done activating all 2 files of %1, version 2").arg(description)));
    EXPECT_TRUE(log.has("DEBUG", "Fileset set as Active: 1"));
}

TEST_F(FilesetActivation, LinksComeAfterRegularFilesAndAreFetchedWhenUnverified)
{
    // The link has the lowest id and no passive copy; file 3 has none either.
    auto c = container({ link(1, "l"), bvtest::appsFile(2, "f2", "two"), bvtest::appsFile(3, "f3", "three"),
                         bvtest::appsFile(4, "f4", "four") });
    writePassive(2, "two");
    writePassive(4, "four");
    connection->contents = { { 1, linkData("f2") }, { 3, "three" } };

    EXPECT_EQ(c->activateAllFiles(), 0);
    const QString missing = QStringLiteral("File to be activated not found, File ID: %1, was looking for path: %2");
    const QStringList fatal = log.messagesOf("FATAL");
    const qsizetype third = fatal.indexOf(missing.arg(3).arg(PathTool::getPassivePathForFile(3)));
    const qsizetype first = fatal.indexOf(missing.arg(1).arg(PathTool::getPassivePathForFile(1)));
    ASSERT_GE(third, 0);
    EXPECT_GT(first, third) << "the link is handled after the regular files";
    EXPECT_EQ(connection->requests, (QList<QList<uint>> { { 1, 3 } }));
    EXPECT_TRUE(log.has("INFO", "Need to download 2 files"));
    EXPECT_TRUE(log.has("INFO", "Activating 2 downloaded files"));
    EXPECT_EQ(QFileInfo(target("Apps/l")).symLinkTarget(), target("Apps/f2"));
    EXPECT_EQ(bvtest::readFile(target("Apps/f3")), "three");
    EXPECT_EQ(statusesSent(), (QList<int> { 21, 4 }));
}

TEST_F(FilesetActivation, RegistryPayloadsAreLeftAloneByExactName)
{
    auto c = container({ bvtest::appsFile(1, "RegDiff.xml", "r"), bvtest::appsFile(2, "regdiff.XML", "m"),
                         bvtest::appsFile(3, "regdiff.brevane", "b") });
    writePassive(1, "r");
    writePassive(2, "m");
    writePassive(3, "b");

    EXPECT_EQ(c->activateAllFiles(), 0);
    EXPECT_FALSE(QFileInfo::exists(target("Apps/RegDiff.xml")));
    EXPECT_TRUE(QFileInfo::exists(PathTool::getPassivePathForFile(1)));
    EXPECT_FALSE(QFileInfo::exists(target("Apps/regdiff.brevane")));
    EXPECT_EQ(bvtest::readFile(target("Apps/regdiff.XML")), "m");
    EXPECT_TRUE(connection->requests.isEmpty());
}

TEST_F(FilesetActivation, ADownloadErrorIsReturnedAndLeavesTheRevisionActivating)
{
    QDir().mkpath(target("Doomed"));
    auto c = container({ bvtest::appsFile(1, "a.txt", "hello") },
                       propertiesWith({ { deleteActiveKey, true }, { deleteListKey, QVariantList { "/Doomed" } } }));
    connection->result = -32;

    EXPECT_EQ(c->activateAllFiles(), -32);
    EXPECT_EQ(c->status(), 21);
    EXPECT_FALSE(c->activeFlag());
    EXPECT_EQ(statusesSent(), (QList<int> { 21 }));
    EXPECT_TRUE(QFileInfo::exists(target("Doomed")));
    EXPECT_FALSE(log.text().contains("Running all executables in"));
}

TEST_F(FilesetActivation, WithoutAnUpstreamMissingFilesAreNotFetched)
{
    useTheRealConnection();
    bvtest::RecordingSleeper sleeper;
    auto c = container({ bvtest::appsFile(1, "a.txt", "hello") });

    EXPECT_EQ(c->activateAllFiles(), -1);
    EXPECT_EQ(c->status(), 21);
    EXPECT_TRUE(log.has("INFO", "about to download subset of files for " + c->getNameOrIdOrBoth(true)));
    EXPECT_FALSE(log.text().contains("ServerConnection::downloadSubsetofFilesetFiles(): exit"));
    EXPECT_FALSE(QFileInfo::exists(PathTool::getPassivePathForFile(1)));
}

TEST_F(FilesetActivation, AFetchedFileThatStillCannotBePlacedFailsTheInstall)
{
    auto c = container({ bvtest::appsFile(1, "a.txt", "hello"), bvtest::appsFile(2, "b.txt", "bee") });
    writePassive(2, "bee");
    connection->contents = { { 1, "hello" } };
    // Something puts a folder where the file goes while it downloads.
    connection->afterDownload = [] { QDir().mkpath(target("Apps/a.txt")); };

    EXPECT_EQ(c->activateAllFiles(), 8);
    EXPECT_EQ(c->status(), 21);
    EXPECT_FALSE(c->activeFlag());
    EXPECT_FALSE(c->isActive());
    EXPECT_EQ(statusesSent(), (QList<int> { 21 }));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("File ID 1 of %1 could not be activated after its download (%2)")
                                     .arg(c->getNameOrIdOrBoth(true), target("Apps/a.txt"))));
}

// What the files' activation wrote is made durable in one step (the store's batch, one sync of
// the file systems) before the revision is reported installed: when that step fails, the
// install fails and "Active" is never sent. (The test's own process never opens the store.)
TEST_F(FilesetActivation, PlacedFilesAreDurableBeforeTheRevisionIsReportedActive)
{
    const struct {
        std::vector<long> failing;
        int result;
    } table[] = {
        { {}, 0 },
        { { SYS_syncfs }, 8 },
        { { SYS_fdatasync, SYS_fsync }, 8 },
    };
    for (const auto& row : table) {
        QList<ContainerFile> files;
        for (quint32 id = 1; id <= 6; ++id) {
            ContainerFile file = bvtest::appsFile(id, QStringLiteral("f%1").arg(id), QByteArray(id * 10, 'x'));
            file.creationDate = kDate;
            file.modificationDate = kDate;
            files.append(file);
            writePassive(id, QByteArray(id * 10, 'x'));
        }
        auto c = container(files);
        // The result, and whether "Active" was sent, from the child.
        const std::optional<int> outcome = bvtest::runWithFailingSyscalls(row.failing, EIO, [&] {
            const int result = c->activateAllFiles();
            return result * 10 + (statusesSent().contains(4) ? 1 : 0);
        });
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome / 10, row.result) << row.failing.size();
        EXPECT_EQ(*outcome % 10, row.result == 0 ? 1 : 0) << row.failing.size();
        ASSERT_TRUE(QDir(target("Apps")).removeRecursively());
    }
}

TEST_F(FilesetActivation, AContainerThatCannotBeReadChangesNothing)
{
    auto c = bvtest::makeContainer(catalog, kKey, kVersion, kFilesetId, 3);
    catalog._inventory.insert(kKey, c);
    EXPECT_EQ(c->activateAllFiles(), -1);
    EXPECT_EQ(c->status(), 3);
    EXPECT_TRUE(statusesSent().isEmpty());
}

TEST_F(FilesetActivation, KindsThatInstallNoFiles)
{
    struct Kind {
        uint subType;
        int result;
        FilesetStatusValue status;
        QList<int> sent;
    };
    const Kind kinds[] = {
        { 22, 2051, 2051, {} },  // profile, on a machine not enrolled
        { 47, 0, 2049, { 2049 } }, // DDM asset
        { 46, 0, 2049, { 2049 } }, // DDM configuration
        { 36, 11, 3, {} },       // policy
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.subType);
        transport.requests.clear();
        auto c = container({ bvtest::appsFile(1, "a.txt", "hello") }, propertiesWith({ { filesetSubTypeKey, kind.subType } }),
                           true, kKey + kind.subType);
        writePassive(1, "hello");
        EXPECT_EQ(c->activateAllFiles(), kind.result);
        EXPECT_EQ(c->status(), kind.status);
        EXPECT_EQ(statusesSent(), kind.sent);
        EXPECT_FALSE(QFileInfo::exists(target("Apps/a.txt")));
        QFile::remove(PathTool::getPassivePathForFile(1));
    }
}

TEST_F(FilesetActivation, FinalStatusByKind)
{
    const QList<std::pair<PListDocument, FilesetStatusValue>> kinds {
        { {}, 4 },
        { propertiesWith({ { isPatchInstaller, true } }), 10 },
        { propertiesWith({ { filesetSubTypeKey, 44 } }), 10 },
        { propertiesWith({ { filesetSubTypeKey, 22 } }), 2048 },
        { propertiesWith({ { filesetSubTypeKey, 41 } }), 2049 },
        { propertiesWith({ { filesetSubTypeKey, 46 } }), 2049 },
        { propertiesWith({ { filesetSubTypeKey, 47 } }), 2049 },
    };
    quint32 revision = 100;
    for (const auto& [properties, status] : kinds) {
        SCOPED_TRACE(status);
        auto c = bvtest::makeContainer(catalog, ++revision, 1, 1, 3);
        catalog._inventory.insert(revision, c);
        c->setProcessed(true);
        c->properties() = properties;
        c->activationComplete();
        EXPECT_EQ(c->status(), status);
        EXPECT_TRUE(c->activeFlag());
        EXPECT_EQ(statusesSent().value(statusesSent().size() - 1), status);
    }
}

TEST_F(FilesetActivation, GuiProgressFollowsTheFileCount)
{
    for (const int count : { 4, 12 }) {
        SCOPED_TRACE(count);
        QList<ContainerFile> files;
        for (int id = 1; id <= count; ++id) {
            files.append(bvtest::appsFile(quint32(id), QStringLiteral("p%1-%2").arg(count).arg(id), "x", 99));
            writePassive(quint32(id), "x");
        }
        auto c = container(files, {}, false);
        KioskServerController& controller = catalog.kioskServer().controller();
        controller.setCurrentProgress(0);
        QList<int> percentages;
        const auto connectionHandle
            = QObject::connect(&controller, &KioskServerController::stateChanged, [&](gpb_kiosk::ControllerState state) {
                  const int percent = qRound(state.progress() * 100);
                  if (percent != 0 && (percentages.isEmpty() || percentages.last() != percent))
                      percentages.append(percent);
              });
        EXPECT_EQ(c->activateAllFiles(), 0);
        QObject::disconnect(connectionHandle);
        QList<int> expected;
        const int step = count < 5 ? 1 : count / 5;
        for (int done = step; done <= count; done += step)
            expected.append(qRound(100.0 * done / count));
        EXPECT_EQ(percentages, expected);
        catalog._inventory.remove(kKey);
    }
}

class DeleteList : public FilesetActivation {
protected:
    // A processed container whose properties hold only the delete list.
    QSharedPointer<FilesetContainer> withDeleteList(const QVariantList& paths)
    {
        auto c = bvtest::makeContainer(catalog, kKey, kVersion, kFilesetId, 21);
        c->setProcessed(true);
        c->properties() = propertiesWith({ { deleteActiveKey, true }, { deleteListKey, paths } });
        return c;
    }
    static QString refused(const QString& path)
    {
        return QStringLiteral("executeDeleteList() not deleting %1 because it is the root folder").arg(path);
    }
};

TEST_F(DeleteList, TheRootAndSystemPathsStayWhateverTheirSpelling)
{
    QDir().mkpath(target("Applications/Keep.app"));
    QDir().mkpath(target("Users/alice"));
    ASSERT_EQ(::symlink("../..", QFile::encodeName(target("Users/alice/up")).constData()), 0);
    QDir().mkpath(target("Doomed/inner"));
    ASSERT_TRUE(bvtest::writeFile(target("Doomed/inner/file"), "x"));
    const QStringList refusedPaths { "/", "//", "/./", "/Users/..", "/..", "/Users/../../Applications",
                                     "/Users/alice/up/Applications", "/Applications/", "/Users" };
    QVariantList paths;
    for (const QString& path : refusedPaths)
        paths.append(path);
    paths << "x" << "" << "/Missing" << "/Doomed//";

    withDeleteList(paths)->executeDeleteList();
    for (const QString& path : refusedPaths)
        EXPECT_TRUE(log.has("INFO", refused(path))) << path.toStdString();
    EXPECT_TRUE(log.has("INFO", "executeDeleteList() not deleting x because it is not an absolute path"));
    EXPECT_TRUE(log.has("INFO", "executeDeleteList() not deleting  because it is not an absolute path"));
    EXPECT_TRUE(QFileInfo::exists(target("Applications/Keep.app")));
    EXPECT_TRUE(QFileInfo(target("Users/alice/up")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target("Users/alice")));
    // A missing path gets only its "Deleting" line.
    EXPECT_TRUE(log.has("INFO", "Deleting " + target("Missing")));
    EXPECT_FALSE(log.text().contains(("Deleted " + target("Missing")).toUtf8()));
    EXPECT_FALSE(log.text().contains(("Error Deleting " + target("Missing")).toUtf8()));
    // A listed folder under the root goes with its content.
    EXPECT_TRUE(log.has("INFO", "Deleting " + target("Doomed")));
    EXPECT_TRUE(log.has("DEBUG", "Successfully Deleted " + target("Doomed")));
    EXPECT_FALSE(QFileInfo::exists(target("Doomed")));
}

TEST_F(DeleteList, ALinkInTheListIsRemovedNotFollowed)
{
    QDir().mkpath(target("Data/keep"));
    QDir().mkpath(target("Users/bob"));
    ASSERT_EQ(::symlink(QFile::encodeName(target("Data")).constData(), QFile::encodeName(target("Users/bob/data")).constData()),
              0);
    withDeleteList({ "/Users/bob/data" })->executeDeleteList();
    EXPECT_FALSE(QFileInfo(target("Users/bob/data")).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(target("Data/keep")));
}

TEST_F(DeleteList, OnlyWhenActive)
{
    QDir().mkpath(target("Doomed"));
    auto c = withDeleteList({ "/Doomed" });
    c->properties().insert(deleteActiveKey, false);
    c->executeDeleteList();
    EXPECT_TRUE(QFileInfo::exists(target("Doomed")));
    EXPECT_FALSE(log.text().contains("Deleting"));
}

TEST_F(DeleteList, PathsAreTakenUnderTheQARoot)
{
    const QString qa = bvtest::testPath("qa");
    QDir().mkpath(qa + "/Apps/old");
    QDir().mkpath(target("Apps/old"));
    FilesetContainer::setQAGlobalRootPath(qa);
    withDeleteList({ "/Apps", "/", "/Users/.." })->executeDeleteList();
    FilesetContainer::setQAGlobalRootPath(QString());
    EXPECT_FALSE(QFileInfo::exists(qa + "/Apps"));
    EXPECT_TRUE(QFileInfo::exists(qa));
    EXPECT_TRUE(QFileInfo::exists(target("Apps/old")));
    EXPECT_TRUE(log.has("INFO", "Deleting " + qa + "/Apps"));
    EXPECT_TRUE(log.has("INFO", refused("/")));
    EXPECT_TRUE(log.has("INFO", refused("/Users/..")));
}

} // namespace
