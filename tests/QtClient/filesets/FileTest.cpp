// Fileset files and folders on real files, links and folders under the test root.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/plist/PListDocument.h"
#include "platform/MetadataStore.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/SyscallFault.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BV::File;

constexpr quint32 kFileCreated = 1600000000;

QSharedPointer<File> makeFile(quint32 fileId, const QByteArray& data, quint32 flags = 0, accessRecord access = { 0, 0, 0644, 0 })
{
    auto file = QSharedPointer<File>::create(1, fileId, 200, QStringLiteral("f%1").arg(fileId), 0, 0, kFileCreated,
                                             kFileCreated + 10, data.size(), 0, BV::CRC32().accumulateDataToCRC32(data),
                                             0, 0, access, flags, QByteArray());
    return file;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(folder); }
    QString at(const QString& name) const { return folder + QLatin1Char('/') + name; }
    void writePassive(const File& file, const QByteArray& data) { bvtest::writeFile(file.passivePath(), data); }
    static uint modeOf(const QString& path)
    {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    }

    bvtest::LogCapture log { TRACE };
    const QString folder = bvtest::testPath(QStringLiteral("Applications/Foo"));
    PListDocument properties;
};

TEST_F(FileTest, ActivationMovesPassiveCopyAndAppliesMetadata)
{
    auto file = makeFile(1001, "hello");
    file->targetPath = at(QStringLiteral("a.txt"));
    writePassive(*file, "hello");
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_EQ(bvtest::readFile(file->targetPath), "hello");
    EXPECT_FALSE(QFileInfo::exists(file->passivePath()));
    EXPECT_EQ(modeOf(file->targetPath), 0644u);
    BVFileMetadata metadata(file->targetPath);
    metadata.readBasicData();
    // The stored creation date reads back.
    EXPECT_EQ(metadata.creationDate, kFileCreated);
    EXPECT_EQ(metadata.modificationDate, kFileCreated + 10);
}

TEST_F(FileTest, MatchingFileIsNotMovedButGetsMetadataAgain)
{
    auto file = makeFile(1002, "same");
    file->targetPath = at(QStringLiteral("b.txt"));
    bvtest::writeFile(file->targetPath, "same");
    ::chmod(QFile::encodeName(file->targetPath).constData(), 0600);
    writePassive(*file, "same");
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_FALSE(QFileInfo::exists(file->passivePath()));
    EXPECT_EQ(modeOf(file->targetPath), 0644u);

    auto never = makeFile(1003, "other", 0x20);
    never->targetPath = at(QStringLiteral("c.txt"));
    bvtest::writeFile(never->targetPath, "kept");
    ::chmod(QFile::encodeName(never->targetPath).constData(), 0600);
    ASSERT_EQ(never->activateFile(properties), 0);
    EXPECT_EQ(bvtest::readFile(never->targetPath), "kept");
    EXPECT_EQ(modeOf(never->targetPath), 0600u);
}

// A target that differs from the record, by its bytes or its size, is replaced by the passive
// copy; one that matches keeps its bytes and the passive copy goes.
TEST_F(FileTest, ATargetIsReplacedOnlyWhenItDiffers)
{
    const struct {
        const char* name;
        QByteArray target;
        bool replaced;
    } cases[] = {
        { "same bytes", "record", false },
        { "other bytes of the same size", "RECORD", true },
        { "shorter", "rec", true },
        { "longer", "record and more", true },
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        auto file = makeFile(1011, "record");
        file->targetPath = at(QStringLiteral("replaced.txt"));
        ASSERT_TRUE(bvtest::writeFile(file->targetPath, entry.target));
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(file->targetPath).constData(), &before), 0);
        writePassive(*file, "record");
        ASSERT_EQ(file->activateFile(properties), 0);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(file->targetPath).constData(), &after), 0);
        EXPECT_EQ(bvtest::readFile(file->targetPath), "record");
        EXPECT_EQ(after.st_ino != before.st_ino, entry.replaced);
        EXPECT_FALSE(QFileInfo::exists(file->passivePath()));
        EXPECT_EQ(modeOf(file->targetPath), 0644u);
    }
}

TEST_F(FileTest, APassiveCopyOfAnotherSizeThanItsRecordIsNotActivated)
{
    for (const QByteArray& passive : { QByteArray(8192, 'p'), QByteArray(12001, 'p') }) {
        auto file = makeFile(1010, QByteArray(12000, 'p'));
        file->targetPath = at(QStringLiteral("sized.bin"));
        ASSERT_TRUE(bvtest::writeFile(file->targetPath, "old"));
        writePassive(*file, passive);
        EXPECT_EQ(file->activateFile(properties), -1);
        EXPECT_EQ(bvtest::readFile(file->targetPath), "old");
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("File to be activated has size %1 instead of 12000, File ID: "
                                                    "1010, path: %2")
                                         .arg(passive.size())
                                         .arg(file->passivePath())));
    }
}

TEST_F(FileTest, ActivationFailures)
{
    auto missing = makeFile(1004, "x");
    missing->targetPath = at(QStringLiteral("d.txt"));
    EXPECT_EQ(missing->activateFile(properties), -1);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("File to be activated not found, File ID: 1004, was looking for path: %1")
                                     .arg(missing->passivePath())));

    auto link = makeFile(1005, "");
    link->osFlags = BVFileMetadata::kFlagSymbolicLink;
    link->targetPath = at(QStringLiteral("link"));
    EXPECT_EQ(link->activateFile(properties), -1);
    EXPECT_EQ(link->activateSymLinkFile(false), -1);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Error reading data for symlink ID 1005")));

    auto onFolder = makeFile(1006, "y");
    onFolder->targetPath = at(QStringLiteral("sub"));
    QDir().mkpath(onFolder->targetPath);
    writePassive(*onFolder, "y");
    EXPECT_EQ(onFolder->activateFile(properties), -1);
    EXPECT_TRUE(QFileInfo::exists(onFolder->passivePath()));
}

TEST_F(FileTest, LinkPassiveAndActivatedAgainPointsWhereItDid)
{
    auto link = makeFile(1007, "");
    link->osFlags = BVFileMetadata::kFlagSymbolicLink;
    link->targetPath = at(QStringLiteral("l"));
    ASSERT_EQ(::symlink("../Shared/dest", QFile::encodeName(link->targetPath).constData()), 0);
    EXPECT_EQ(link->makeFilePassive(), 0);
    EXPECT_FALSE(QFileInfo(link->targetPath).isSymLink());
    const QByteArray utf16be("\0.\0.\0/\0S\0h\0a\0r\0e\0d\0/\0d\0e\0s\0t", 28);
    EXPECT_EQ(bvtest::readFile(link->passivePath()), utf16be);
    EXPECT_EQ(link->activateFile(properties), 0);
    EXPECT_EQ(QFileInfo(link->targetPath).symLinkTarget(), QFileInfo(at(QStringLiteral("../Shared/dest"))).absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(link->passivePath()));
    // Already right: left untouched.
    writePassive(*link, utf16be);
    EXPECT_EQ(link->activateSymLinkFile(false), 0);
    EXPECT_TRUE(log.text().contains("because it already exists an has the correct target"));
}

TEST_F(FileTest, ALinkStaysUntilItsPassiveCopyIsWrittenAndTheCopyUntilTheLinkIsBack)
{
    auto link = makeFile(1010, "");
    link->osFlags = BVFileMetadata::kFlagSymbolicLink;
    link->targetPath = at(QStringLiteral("kept-link"));
    ASSERT_EQ(::symlink("../Shared/dest", QFile::encodeName(link->targetPath).constData()), 0);

    // The 28 bytes of the copy do not fit under a limit of 10.
    const std::optional<int> passive = bvtest::runWithFileSizeLimit(10, [&link] { return link->makeFilePassive(); });
    ASSERT_TRUE(passive.has_value());
    EXPECT_NE(*passive, 0);
    EXPECT_TRUE(QFileInfo(link->targetPath).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(link->passivePath()));
    EXPECT_TRUE(QDir(QFileInfo(link->passivePath()).absolutePath())
                    .entryList({ QFileInfo(link->passivePath()).fileName() + QStringLiteral(".*") }, QDir::Files)
                    .isEmpty());

    // A link that cannot be made keeps the copy.
    auto lost = makeFile(1011, "");
    lost->osFlags = BVFileMetadata::kFlagSymbolicLink;
    lost->targetPath = at(QStringLiteral("no-such-folder/link"));
    writePassive(*lost, QByteArray("\0x", 2));
    EXPECT_EQ(lost->activateSymLinkFile(false), -1);
    EXPECT_TRUE(QFileInfo::exists(lost->passivePath()));
}

TEST_F(FileTest, OverwritingLinkNeverReplacesSystemLinks)
{
    auto link = makeFile(1008, "");
    link->osFlags = BVFileMetadata::kFlagSymbolicLink;
    link->targetPath = BV::FilesetContainer::getRootPath() + QStringLiteral("var");
    QDir().mkpath(link->targetPath);
    writePassive(*link, QByteArray("\0x", 2));
    link->activateSymLinkFile(true);
    EXPECT_FALSE(log.text().contains("in overwrite mode"));
}

TEST_F(FileTest, DatesAndAccessRules)
{
    auto early = makeFile(1009, "z");
    early->modificationDate = kFileCreated - 1000;
    early->targetPath = at(QStringLiteral("e.txt"));
    bvtest::writeFile(early->targetPath, "z");
    early->setFileCreationAndModificationDate();
    BVFileMetadata metadata(early->targetPath);
    metadata.readBasicData();
    EXPECT_EQ(metadata.modificationDate, kFileCreated);
    EXPECT_TRUE(early->verifyFileSizesAndCreationModification(early->targetPath));

    auto zero = makeFile(1010, "z", 0, { 0, 0, 0, 0 });
    zero->dataSize = 1;
    zero->targetPath = at(QStringLiteral("e.txt"));
    zero->setFileAccess();
    EXPECT_EQ(modeOf(zero->targetPath), 0775u);
    EXPECT_FALSE(log.text().contains("set ownership"));
    const QString home = bvtest::testPath(QStringLiteral("Users/bob"));
    QDir().mkpath(home);
    zero->targetPath = home + QStringLiteral("/z");
    bvtest::writeFile(zero->targetPath, "z");
    zero->setFileAccess();
    zero->setFileCreationAndModificationDate();
    EXPECT_EQ(modeOf(zero->targetPath), 0777u);
    // Verification compares with the same rule: the all-zero record keeps its mode.
    EXPECT_TRUE(zero->verifyPermissions(zero->targetPath, false));
    EXPECT_FALSE(zero->verifyFile());
    EXPECT_EQ(modeOf(zero->targetPath), 0777u);
}

TEST_F(FileTest, InstallersFolderGetsRootAndStoredMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    auto file = makeFile(1011, "p", 0, { 501, 20, 0, 0 });
    file->targetPath = BV::PathTool::getInstallersFolder() + QStringLiteral("/x.pkg");
    QDir().mkpath(BV::PathTool::getInstallersFolder());
    bvtest::writeFile(file->targetPath, "p");
    file->setFileAccess();
    QFileInfo info(file->targetPath);
    EXPECT_EQ(info.ownerId(), 0u);
    EXPECT_EQ(modeOf(file->targetPath), 0775u);
}

TEST_F(FileTest, RefusedOwnershipIsRetriedAsAdministrators)
{
    const QString path = at(QStringLiteral("o.txt"));
    bvtest::writeFile(path, "o");
    QList<QPair<uint, uint>> calls;
    File::setOwnershipCallForTests([&calls](const QByteArray&, uid_t uid, gid_t gid) {
        calls.append({ uid, gid });
        return calls.size() == 1 ? -1 : 0;
    });
    EXPECT_FALSE(File::setOwnership(path, 501, 120));
    EXPECT_EQ(calls, (QList<QPair<uint, uint>> { { 501, 120 }, { 0, 80 } }));
    File::setOwnershipCallForTests([](const QByteArray&, uid_t, gid_t) { return -1; });
    EXPECT_TRUE(File::setOwnership(path, 501, 20));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("failed setting ownership: 0:20 on %1").arg(path)));
    File::setOwnershipCallForTests({});
}

TEST_F(FileTest, BundleBitAndCopy)
{
    auto info = makeFile(1012, "APPL");
    info->name = QStringLiteral("PkgInfo");
    const QString app = at(QStringLiteral("Foo.app"));
    QDir().mkpath(app + QStringLiteral("/Contents"));
    info->targetPath = app + QStringLiteral("/Contents/PkgInfo");
    writePassive(*info, "APPL");
    ASSERT_EQ(info->activateFile(properties), 0);
    BV::Platform::ItemMetadata metadata;
    ASSERT_EQ(BV::Platform::MetadataStore::current().read(app, metadata), 0);
    EXPECT_TRUE(metadata.isPackage);

    EXPECT_TRUE(File::copyPathToPath(info->targetPath, at(QStringLiteral("copy")), true));
    EXPECT_EQ(bvtest::readFile(at(QStringLiteral("copy"))), "APPL");
    EXPECT_FALSE(File::copyPathToPath(info->targetPath, app, true));
}

TEST_F(FileTest, FolderIdsBelowHundredAreRoot)
{
    File file(1, 2, 5, QStringLiteral("a/b"), 0, 0, 0, 0, 0, 0, 0, 0, 0, {}, 0, {});
    EXPECT_EQ(file.folderId, 99u);
    EXPECT_EQ(file.name, QStringLiteral("a:b"));
}

TEST_F(FileTest, NewPrefsFileIsMergedPrivatelyWithoutOtherMetadata)
{
    auto prefs = makeFile(1013, "x", 0, { 0, 0, 0755, 0 });
    prefs->name = QStringLiteral("bvcld.newprefs.plist");
    prefs->targetPath = at(prefs->name);
    PListDocument pushed;
    pushed.insert(QStringLiteral("tickleInterval"), 300);
    writePassive(*prefs, pushed.toData(false));
    prefs->dataSize = QFileInfo(prefs->passivePath()).size();
    ASSERT_EQ(prefs->activateFile(properties), 0);
    EXPECT_TRUE(log.text().contains("Activating superprefs file from"));
    EXPECT_EQ(modeOf(prefs->targetPath), 0600u);
    BVFileMetadata metadata(prefs->targetPath);
    metadata.readBasicData();
    EXPECT_NE(metadata.creationDate, kFileCreated);
}

TEST_F(FileTest, MovedLockedFileStaysLocked)
{
    auto file = makeFile(1014, "lock");
    file->targetPath = at(QStringLiteral("locked.txt"));
    writePassive(*file, "lock");
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(file->passivePath()));
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_TRUE(BV::FileSystem::isFilePathOnDiskLocked(file->targetPath));
}

// Within one batch, as a revision's activation runs: a lock set in it on the data folder is
// lifted for each move and kept, a passive copy's lock moves with it, a locked target is
// replaced, and every file's creation date reads back, in the batch and after its commit.
TEST_F(FileTest, LocksAndCreationDatesHoldAcrossOneBatch)
{
    const QString dataFolder = QFileInfo(BV::PathTool::getPassivePathForFile(0u)).path();
    auto plain = makeFile(1031, "plain");
    auto carried = makeFile(1032, "carried");
    auto replacing = makeFile(1033, "replacing");
    plain->targetPath = at(QStringLiteral("batch-plain"));
    carried->targetPath = at(QStringLiteral("batch-carried"));
    replacing->targetPath = at(QStringLiteral("batch-replacing"));
    for (const auto& file : { plain, carried, replacing })
        writePassive(*file, file == plain ? "plain" : file == carried ? "carried" : "replacing");
    bvtest::writeFile(replacing->targetPath, "old");

    BV::Platform::MetadataStore::Batch batch;
    ASSERT_EQ(plain->activateFile(properties), 0);
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(carried->passivePath()));
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(replacing->targetPath));
    ASSERT_TRUE(BV::FileSystem::lockFileAtPath(dataFolder));
    const int carriedResult = carried->activateFile(properties);
    const int replacingResult = replacing->activateFile(properties);
    const bool dataFolderLocked = BV::FileSystem::isFilePathOnDiskLocked(dataFolder);
    ASSERT_TRUE(BV::FileSystem::unlockFileAtPath(dataFolder));
    EXPECT_EQ(carriedResult, 0);
    EXPECT_EQ(replacingResult, 0);
    EXPECT_TRUE(dataFolderLocked);
    const auto check = [&](const char* when) {
        EXPECT_FALSE(BV::FileSystem::isFilePathOnDiskLocked(plain->targetPath)) << when;
        EXPECT_TRUE(BV::FileSystem::isFilePathOnDiskLocked(carried->targetPath)) << when;
        EXPECT_FALSE(BV::FileSystem::isFilePathOnDiskLocked(replacing->targetPath)) << when;
        EXPECT_EQ(bvtest::readFile(replacing->targetPath), "replacing") << when;
        for (const auto& file : { plain, carried, replacing }) {
            BVFileMetadata metadata(file->targetPath);
            metadata.readBasicData();
            EXPECT_EQ(metadata.creationDate, kFileCreated) << when << ' ' << file->fileId;
            EXPECT_FALSE(QFileInfo::exists(file->passivePath())) << when << ' ' << file->fileId;
        }
    };
    check("in the batch");
    ASSERT_EQ(batch.commit(), 0);
    check("after the commit");
}

TEST_F(FileTest, RecentChecksumMatchHoldsOnSizesUntilCleared)
{
    auto file = makeFile(1015, "12345");
    file->targetPath = at(QStringLiteral("recent.txt"));
    bvtest::writeFile(file->targetPath, "12345");
    EXPECT_TRUE(file->activeFileDataMatchesExactly());
    EXPECT_TRUE(file->recentlyVerified);
    // Same size, other data: the recent success stands without reading the file.
    bvtest::writeFile(file->targetPath, "54321");
    EXPECT_TRUE(file->activeFileDataMatchesExactly());
    EXPECT_TRUE(log.text().contains("found recent success"));
    file->recentlyVerified = false;
    EXPECT_FALSE(file->activeFileDataMatchesExactly());
    // A size mismatch clears it too, and the checksum is computed again afterwards.
    bvtest::writeFile(file->targetPath, "12345");
    EXPECT_TRUE(file->activeFileDataMatchesExactly());
    bvtest::writeFile(file->targetPath, "123456");
    EXPECT_FALSE(file->activeFileDataMatchesExactly());
    EXPECT_FALSE(file->recentlyVerified);
    bvtest::writeFile(file->targetPath, "54321");
    EXPECT_FALSE(file->activeFileDataMatchesExactly());
}

TEST_F(FileTest, DatesWithinADayPass)
{
    const struct {
        qint64 creationShift;
        qint64 modificationShift;
        bool passes;
    } cases[] = {
        { 0, 0, true },         { 86399, 0, true },     { -86399, 0, true }, { 86400, 0, false },
        { -86400, 0, false },   { 0, 86399, true },     { 0, -86400, false }, { 0, 86400, false },
    };
    auto file = makeFile(1016, "dates");
    file->targetPath = at(QStringLiteral("dates.txt"));
    bvtest::writeFile(file->targetPath, "dates");
    for (const auto& c : cases) {
        // The two dates of the item on their own (the setter never writes a modification date
        // earlier than the creation date).
        ASSERT_TRUE(File::setCreationAndModificationDates(file->targetPath, kFileCreated + c.creationShift, 0));
        struct timespec times[2] {};
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = kFileCreated + 10 + c.modificationShift;
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file->targetPath).constData(), times, 0), 0);
        EXPECT_EQ(file->verifyFileSizesAndCreationModification(file->targetPath), c.passes)
            << c.creationShift << " " << c.modificationShift;
    }
    // Sizes: both differences are reported.
    file->dataSize = 9;
    file->resourceSize = 3;
    EXPECT_FALSE(file->verifyFileSizesAndCreationModification(file->targetPath));
    EXPECT_TRUE(log.text().contains("has different data size (actual value: 5, value in fileset: 9)"));
    EXPECT_TRUE(log.text().contains("has different resource fork size (actual value: 0, value in fileset: 3)"));
}

TEST_F(FileTest, OnlyOverwriteIfOlder)
{
    auto file = makeFile(1017, "newer data", 0x10);
    file->targetPath = at(QStringLiteral("older.txt"));
    EXPECT_FALSE(file->activeFileDataMatchesExactly()) << "nothing there";
    EXPECT_FALSE(file->fileShouldBeIgnoredForDeployment());
    bvtest::writeFile(file->targetPath, "old");
    for (const auto& [existing, kept] : { std::pair { kFileCreated, true }, std::pair { kFileCreated + 1, true },
                                          std::pair { kFileCreated - 1, false } }) {
        File::setCreationAndModificationDates(file->targetPath, existing, existing);
        EXPECT_EQ(file->activeFileDataMatchesExactly(), kept) << existing;
        EXPECT_EQ(file->fileShouldBeIgnoredForDeployment(), kept) << existing;
        EXPECT_EQ(file->fileCreationDateisNewerOrEqualAndOnlyOverwriteIfOlderIsSet(existing), kept);
    }
    // An older item is replaced; a newer one keeps its data and metadata.
    writePassive(*file, "newer data");
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_EQ(bvtest::readFile(file->targetPath), "newer data");
    writePassive(*file, "newer data");
    bvtest::writeFile(file->targetPath, "kept");
    File::setCreationAndModificationDates(file->targetPath, kFileCreated + 5, kFileCreated + 5);
    ::chmod(QFile::encodeName(file->targetPath).constData(), 0600);
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_EQ(bvtest::readFile(file->targetPath), "kept");
    EXPECT_EQ(modeOf(file->targetPath), 0600u);
}

TEST_F(FileTest, PassiveOverAnExistingPassiveCopyKeepsTheOldData)
{
    auto file = makeFile(1018, "active");
    file->targetPath = at(QStringLiteral("parked.txt"));
    bvtest::writeFile(file->targetPath, "active");
    writePassive(*file, "passive");
    EXPECT_EQ(file->makeFilePassive(), 0);
    EXPECT_FALSE(QFileInfo::exists(file->targetPath));
    EXPECT_EQ(bvtest::readFile(file->passivePath()), "passive");
    // Without a passive copy the active file moves there.
    bvtest::writeFile(file->targetPath, "active");
    ASSERT_TRUE(file->deletePassiveFile());
    EXPECT_EQ(file->makeFilePassive(), 0);
    EXPECT_EQ(bvtest::readFile(file->passivePath()), "active");
    EXPECT_EQ(file->makeFilePassive(), 0) << "nothing active";
}

// A fileset file in a user's home belongs to that user, also for a container that starts
// afresh and verifies it; a file whose record has owner, group and mode 0 keeps its owner.
TEST_F(FileTest, VerificationKeepsTheOwnerActivationGave)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const QString library = bvtest::testPath(QStringLiteral("Users/alice/Library"));
    QDir().mkpath(library);
    ASSERT_EQ(::chown(QFile::encodeName(library).constData(), 501, 20), 0);
    auto file = makeFile(1019, "mine");
    file->targetPath = library + QStringLiteral("/mine.txt");
    writePassive(*file, "mine");
    ASSERT_EQ(file->activateFile(properties), 0);
    EXPECT_EQ(QFileInfo(file->targetPath).ownerId(), 501u);

    auto fresh = makeFile(1019, "mine");
    fresh->targetPath = file->targetPath;
    EXPECT_TRUE(fresh->verifyPermissions(fresh->targetPath, false));
    EXPECT_FALSE(fresh->verifyFile());
    EXPECT_EQ(QFileInfo(file->targetPath).ownerId(), 501u);
    EXPECT_EQ(QFileInfo(file->targetPath).groupId(), 20u);

    auto zero = makeFile(1020, "z", 0, { 0, 0, 0, 0 });
    zero->targetPath = at(QStringLiteral("zero.txt"));
    writePassive(*zero, "z");
    ASSERT_EQ(zero->activateFile(properties), 0);
    ASSERT_EQ(::chown(QFile::encodeName(zero->targetPath).constData(), 123, 456), 0);
    ::chmod(QFile::encodeName(zero->targetPath).constData(), 0775);
    auto again = makeFile(1020, "z", 0, { 0, 0, 0, 0 });
    again->targetPath = zero->targetPath;
    EXPECT_FALSE(again->verifyFile());
    EXPECT_EQ(modeOf(zero->targetPath), 0775u);
    EXPECT_EQ(QFileInfo(zero->targetPath).ownerId(), 123u);
    EXPECT_EQ(QFileInfo(zero->targetPath).groupId(), 456u);
}

// ---- Folders ------------------------------------------------------------------------------

class FolderTest : public FileTest {
protected:
    QSharedPointer<BV::Folder> addFolder(quint32 id, quint32 parent, const QString& path, quint32 mode = 0755)
    {
        auto folder = QSharedPointer<BV::Folder>::create(id, parent, QFileInfo(path).fileName(), 0, 0, 0,
                                                         accessRecord { ::geteuid(), ::getegid(), mode, 0 }, 0,
                                                         QByteArray(), false);
        folder->path = path;
        container.folders().insert(id, folder);
        return folder;
    }
    BV::FilesetContainer container { nullptr, 1, 1, 1, QStringLiteral("F"), QStringLiteral("R"), 0, 0 };
};

TEST_F(FolderTest, CreatesMissingParentsAndRefusesUnknownOnes)
{
    container.setProcessed(true);
    auto parent = addFolder(300, 99, at(QStringLiteral("p")));
    auto child = addFolder(301, 300, at(QStringLiteral("p/c")), 0);
    EXPECT_EQ(child->createFolder(&container, false), 0);
    EXPECT_TRUE(QFileInfo(child->path).isDir());
    EXPECT_EQ(modeOf(child->path), 0775u);
    auto orphan = addFolder(302, 999, at(QStringLiteral("q/c")));
    EXPECT_EQ(orphan->createFolder(&container, false), -2);
    EXPECT_EQ(container.findFolderByID(99)->createFolder(&container, false), 0);
}

TEST_F(FolderTest, ExistingFolderKeepsAccessWhenAsked)
{
    container.setProcessed(true);
    const QString path = at(QStringLiteral("keep"));
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    auto folder = addFolder(303, 99, path, 0755);
    EXPECT_EQ(folder->createFolder(&container, true), 0);
    EXPECT_EQ(modeOf(path), 0700u);
    folder->created = false;
    container.properties().insert(QStringLiteral("ignoreFolderPermissions"), true);
    EXPECT_EQ(folder->createFolder(&container, false), 0);
    EXPECT_EQ(modeOf(path), 0700u);
}

TEST_F(FolderTest, VarLinkIsAcceptedOtherItemsAreNot)
{
    const QString var = BV::FilesetContainer::getRootPath() + QStringLiteral("var");
    ::symlink("private/var", QFile::encodeName(var).constData());
    EXPECT_EQ(addFolder(304, 99, var)->createFolder(&container, false), 0);
    bvtest::writeFile(at(QStringLiteral("plain")), "x");
    EXPECT_EQ(addFolder(305, 99, at(QStringLiteral("plain")))->createFolder(&container, false), -1);
}

TEST_F(FolderTest, DefaultModesAndDeletion)
{
    const QString users = bvtest::testPath(QStringLiteral("Users/x"));
    QDir().mkpath(users);
    auto home = addFolder(306, 99, users, 0);
    home->setFolderAccess();
    EXPECT_EQ(modeOf(users), 0777u);

    auto special = addFolder(307, 99, BV::Platform::path(QStringLiteral("/Applications")));
    EXPECT_FALSE(special->isDeletable());
    EXPECT_FALSE(addFolder(150, 99, at(QStringLiteral("low")))->isDeletable());
    auto placeholder = addFolder(308, 99, at(QStringLiteral("ph")));
    placeholder->hasPlaceholder = true;
    EXPECT_FALSE(placeholder->isDeletable());
    EXPECT_TRUE(addFolder(309, 99, at(QStringLiteral("ok")))->isDeletable());
}

TEST_F(FolderTest, EmptinessIgnoresDsStoreAndFolderLinks)
{
    const QString top = at(QStringLiteral("empty"));
    QDir().mkpath(top + QStringLiteral("/sub/deeper"));
    bvtest::writeFile(top + QStringLiteral("/.DS_Store"), "x");
    bvtest::writeFile(top + QStringLiteral("/sub/.DS_Store"), "x");
    ::symlink("..", QFile::encodeName(top + QStringLiteral("/up")).constData());
    auto folder = addFolder(310, 99, top);
    EXPECT_TRUE(folder->isEmptyAtPath(top));
    bvtest::writeFile(at(QStringLiteral("target")), "x");
    ::symlink("../target", QFile::encodeName(top + QStringLiteral("/sub/file-link")).constData());
    EXPECT_FALSE(folder->isEmptyAtPath(top));
}

} // namespace
