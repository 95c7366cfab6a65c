// Replication of all-users items into the homes under the test root: alice (501:20) and bob
// (502:20) with their Library folders, and what is not a user.

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/plist/PListDocument.h"
#include "platform/SystemFiles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BV::AllUsers;
using BV::File;

constexpr quint32 kCreated = 1600000000;
const QString kUuid = QStringLiteral("4C4C4544-0042-3510-8052-B4C04F4E3632");

struct Owner {
    uint uid = 0;
    uint gid = 0;
    uint mode = 0;
};

Owner ownerOf(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return { info.st_uid, info.st_gid, info.st_mode & 07777 };
}

class AllUsersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the homes need owners of their own (root)";
        BV::Platform::setSystemFilesRootForTests(bvtest::testPath(QStringLiteral("system")));
        makeHome(QStringLiteral("alice"), 501, 20);
        makeHome(QStringLiteral("bob"), 502, 20);
        ASSERT_TRUE(allUsers->prepareUserAttributes());
    }
    void TearDown() override { BV::Platform::setSystemFilesRootForTests(QString()); }

    QString home(const QString& user) const { return users + QLatin1Char('/') + user; }
    QString staging(const QString& relative) const { return allUsers->allUsersDir() + QLatin1Char('/') + relative; }

    static void makeHome(const QString& path, uint uid, uint gid)
    {
        const QString library = bvtest::testPath(QStringLiteral("Users/%1/Library").arg(path));
        ASSERT_TRUE(QDir().mkpath(library + QStringLiteral("/Preferences/ByHost")));
        for (const QString& folder : { library.chopped(8), library, library + QStringLiteral("/Preferences"),
                                       library + QStringLiteral("/Preferences/ByHost") })
            ASSERT_EQ(::lchown(QFile::encodeName(folder).constData(), uid, gid), 0);
    }
    static void setUuid(const QByteArray& uuid)
    {
        ASSERT_TRUE(bvtest::writeFile(bvtest::testPath(QStringLiteral("system/sys/class/dmi/id/product_uuid")), uuid));
    }
    // A staged file as activation leaves it, with its record.
    QSharedPointer<File> stagedFile(const QString& relative, const QByteArray& data, uint mode = 0644)
    {
        auto file = QSharedPointer<File>::create(1, 4000 + ++count, 300, QFileInfo(relative).fileName(), 0, 0,
                                                 kCreated, kCreated + 10, data.size(), 0,
                                                 BV::CRC32().accumulateDataToCRC32(data), 0, 0,
                                                 accessRecord { 0, 0, mode, 0 }, 0, QByteArray());
        file->targetPath = staging(relative);
        EXPECT_TRUE(QDir().mkpath(QFileInfo(file->targetPath).path()));
        EXPECT_TRUE(bvtest::writeFile(file->targetPath, data));
        File::setCreationAndModificationDates(file->targetPath, kCreated, kCreated + 10);
        return file;
    }

    bvtest::LogCapture log { TRACE };
    AllUsers* allUsers = BV::BVSingleton<AllUsers>::instance();
    const QString users = BV::FilesetContainer::getRootPath() + QStringLiteral("Users");
    int count = 0;
};

TEST_F(AllUsersTest, WhoIsAUser)
{
    QDir().mkpath(users + QStringLiteral("/Shared/Library"));
    QDir().mkpath(users + QStringLiteral("/.localized"));
    QDir().mkpath(allUsers->allUsersDir() + QStringLiteral("/Library"));
    makeHome(QStringLiteral("with blank"), 503, 20);
    QDir().mkpath(users + QStringLiteral("/nolibrary"));
    makeHome(QStringLiteral("rootuid"), 0, 20);
    makeHome(QStringLiteral("rootgid"), 504, 0);
    EXPECT_FALSE(allUsers->prepareUserAttributes()) << "no user was added";
    QStringList list = allUsers->userList();
    list.sort();
    EXPECT_EQ(list, QStringList({ "alice", "bob" }));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("user rootuid has zero uid-gid 0 20 removing from userlist")));

    // A removed home disappears; a pass that only removes users reports none added.
    ASSERT_TRUE(QDir(home(QStringLiteral("bob"))).removeRecursively());
    EXPECT_FALSE(allUsers->prepareUserAttributes());
    EXPECT_EQ(allUsers->userList(), QStringList({ "alice" }));
    EXPECT_EQ(allUsers->getUserNameFromPath(home(QStringLiteral("bob")) + QStringLiteral("/x")), QString());
    EXPECT_EQ(allUsers->getUserNameFromPath(home(QStringLiteral("alice")) + QStringLiteral("/Library/x")),
              QStringLiteral("alice"));
    makeHome(QStringLiteral("bob"), 502, 20);
    EXPECT_TRUE(allUsers->prepareUserAttributes());
}

TEST_F(AllUsersTest, UserPathsReplaceThePrefixAsFound)
{
    QStringList paths = allUsers->getStringListOfUserPaths(BV::FilesetContainer::getRootPath() + "users/all users/x");
    paths.sort();
    EXPECT_EQ(paths, QStringList({ home("alice") + "/x", home("bob") + "/x" }));
    EXPECT_TRUE(allUsers->getStringListOfUserPaths(users + "/Shared/x").isEmpty());

    // The staging copy in another letter case is copied and survives.
    auto file = stagedFile(QStringLiteral("x"), "data");
    file->targetPath = BV::FilesetContainer::getRootPath() + "users/all users/x";
    QDir().mkpath(QFileInfo(file->targetPath).path());
    bvtest::writeFile(file->targetPath, "data");
    EXPECT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    EXPECT_EQ(bvtest::readFile(home("alice") + "/x"), "data");
    EXPECT_EQ(bvtest::readFile(file->targetPath), "data");
}

TEST_F(AllUsersTest, ByHostFilesCarryTheHardwareUuid)
{
    setUuid(kUuid.toLower().toLatin1() + "\n");
    auto file = stagedFile(QStringLiteral("Library/Preferences/ByHost/com.example.plist"), "prefs");
    EXPECT_TRUE(allUsers->isByHostPreferencesFile(file->targetPath));
    EXPECT_FALSE(allUsers->isByHostPreferencesFile(staging("Library/Preferences/com.example.plist")));
    const QString alice = home("alice") + "/Library/Preferences/ByHost/com.example." + kUuid + ".plist";
    ASSERT_TRUE(allUsers->getStringListOfUserPaths(file->targetPath).contains(alice));

    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    EXPECT_EQ(bvtest::readFile(alice), "prefs");
    EXPECT_FALSE(file->verifyFile());
    EXPECT_TRUE(allUsers->deleteFileFromAllUsers(file->targetPath, false));
    EXPECT_FALSE(QFileInfo::exists(alice));
    EXPECT_TRUE(QFileInfo::exists(file->targetPath));
}

TEST_F(AllUsersTest, EmptyHardwareUuidLeavesTheNameUnchanged)
{
    const QString path = staging("Library/Preferences/ByHost/com.example.plist");
    EXPECT_TRUE(allUsers->getStringListOfUserPaths(path).contains(home("bob") + "/Library/Preferences/ByHost/com.example.plist"));
}

TEST_F(AllUsersTest, ActivationReplicatesFilesFoldersAndLinks)
{
    BV::FilesetContainer container(nullptr, 1, 1, 1, "F", "R", 0, 0);
    container.setProcessed(true);
    const auto addFolder = [&container](quint32 id, quint32 parent, const QString& path) {
        auto folder = QSharedPointer<BV::Folder>::create(id, parent, QFileInfo(path).fileName(), 0, 0, 0,
                                                         accessRecord { 0, 0, 0755, 0 }, 0, QByteArray(), false);
        folder->path = path;
        container.folders().insert(id, folder);
        return folder;
    };
    addFolder(300, 99, allUsers->allUsersDir());
    addFolder(301, 300, staging("Library"));
    auto stuff = addFolder(302, 301, staging("Library/Stuff/Deep"));
    addFolder(303, 301, staging("Library/Stuff"));
    stuff->parentFolderId = 303;
    ASSERT_EQ(stuff->createFolder(&container, false), 0);
    for (const auto& [user, uid] : { std::pair { "alice", 501u }, std::pair { "bob", 502u } }) {
        for (const char* part : { "/Library/Stuff", "/Library/Stuff/Deep" }) {
            const Owner folder = ownerOf(home(user) + part);
            EXPECT_EQ(folder.uid, uid) << user << part;
            EXPECT_EQ(folder.gid, 20u);
            EXPECT_EQ(folder.mode, 0700u);
        }
        EXPECT_EQ(ownerOf(home(user) + "/Library").mode, 0755u) << "an existing part is left alone";
    }

    auto file = QSharedPointer<File>::create(1, 4100, 302, "a.txt", 0, 0, kCreated, kCreated + 10, 5, 0,
                                             BV::CRC32().accumulateDataToCRC32("hello"), 0, 0,
                                             accessRecord { 0, 0, 0640, 0 }, 0, QByteArray());
    file->targetPath = staging("Library/Stuff/Deep/a.txt");
    bvtest::writeFile(file->passivePath(), "hello");
    ASSERT_EQ(file->activateFile(PListDocument()), 0);
    for (const auto& [user, uid] : { std::pair { "alice", 501u }, std::pair { "bob", 502u } }) {
        const QString copy = home(user) + "/Library/Stuff/Deep/a.txt";
        EXPECT_EQ(bvtest::readFile(copy), "hello");
        const Owner owner = ownerOf(copy);
        EXPECT_EQ(owner.uid, uid);
        EXPECT_EQ(owner.gid, 20u);
        EXPECT_EQ(owner.mode, 0640u);
        BVFileMetadata metadata(copy);
        metadata.readBasicData();
        EXPECT_EQ(metadata.creationDate, kCreated);
    }
    // A later verification finds the copies in order, and keeps each user as owner.
    EXPECT_FALSE(file->verifyFile());
    EXPECT_EQ(ownerOf(home("bob") + "/Library/Stuff/Deep/a.txt").uid, 502u);

    auto link = QSharedPointer<File>::create(1, 4101, 302, "l", 0, 0, 0, 0, 0, 0, 0, 0,
                                             BVFileMetadata::kFlagSymbolicLink, accessRecord {}, 0, QByteArray());
    link->targetPath = staging("Library/Stuff/Deep/l");
    bvtest::writeFile(link->passivePath(), QByteArray("\0.\0.\0/\0d", 8));
    ASSERT_EQ(link->activateFile(PListDocument()), 0);
    EXPECT_EQ(QFile::symLinkTarget(link->targetPath), QFileInfo(staging("Library/Stuff/d")).absoluteFilePath());
    const QByteArray destination = QFile::encodeName(home("alice") + "/Library/Stuff/Deep/l");
    char buffer[64] {};
    ASSERT_EQ(::readlink(destination.constData(), buffer, sizeof buffer - 1), 4);
    EXPECT_STREQ(buffer, "../d");

    // Making the file passive removes every user's copy.
    EXPECT_EQ(file->makeFilePassive(), 0);
    EXPECT_FALSE(QFileInfo::exists(home("alice") + "/Library/Stuff/Deep/a.txt"));
    EXPECT_TRUE(QFileInfo::exists(file->passivePath()));
}

TEST_F(AllUsersTest, RepairOnlyFillsGapsUnlessForced)
{
    auto file = stagedFile(QStringLiteral("Library/r.txt"), "new data");
    bvtest::writeFile(home("alice") + "/Library/r.txt", "old");
    allUsers->repairUserCopies = true;
    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    EXPECT_EQ(bvtest::readFile(home("alice") + "/Library/r.txt"), "old");
    EXPECT_EQ(bvtest::readFile(home("bob") + "/Library/r.txt"), "new data");
    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), true));
    EXPECT_EQ(bvtest::readFile(home("alice") + "/Library/r.txt"), "new data");
}

TEST_F(AllUsersTest, VerificationOfUserCopies)
{
    auto file = stagedFile(QStringLiteral("Library/v.txt"), "verified");
    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    const QString alice = home("alice") + "/Library/v.txt";
    const QString bob = home("bob") + "/Library/v.txt";
    // Wrong mode and owner only: repaired in place.
    ::chmod(QFile::encodeName(alice).constData(), 0600);
    ::lchown(QFile::encodeName(alice).constData(), 0, 0);
    EXPECT_FALSE(file->verifyFile());
    EXPECT_EQ(ownerOf(alice).mode, 0644u);
    EXPECT_EQ(ownerOf(alice).uid, 501u);
    EXPECT_FALSE(allUsers->repairUserCopies);
    // A copy of the wrong size fails and marks the copies for repair.
    bvtest::writeFile(bob, "short");
    EXPECT_TRUE(file->verifyFile());
    EXPECT_TRUE(allUsers->repairUserCopies);
}

TEST_F(AllUsersTest, CleanupSparesTheHomesAndTheirStandardFolders)
{
    QDir().mkpath(home("alice") + "/Library/Stuff/Empty");
    QDir().mkpath(home("alice") + "/Documents");
    const std::unordered_set<QString> set = { staging("Library"), staging("Library/Stuff"),
                                              staging("Library/Stuff/Empty"), staging("Documents"),
                                              allUsers->allUsersDir() };
    EXPECT_TRUE(allUsers->deleteFolderFromAllUsersInSet(staging("Library"), set));
    EXPECT_TRUE(allUsers->deleteFolderFromAllUsersInSet(staging("Documents"), set));
    EXPECT_TRUE(allUsers->deleteFolderFromAllUsersInSet(allUsers->allUsersDir(), set));
    EXPECT_TRUE(QFileInfo::exists(home("alice") + "/Library/Stuff/Empty"));
    EXPECT_TRUE(QFileInfo::exists(home("alice") + "/Documents"));
    EXPECT_TRUE(QFileInfo::exists(home("bob")));
    EXPECT_TRUE(allUsers->deleteFolderFromAllUsersInSet(staging("Library/Stuff"), set));
    EXPECT_FALSE(QFileInfo::exists(home("alice") + "/Library/Stuff"));
    EXPECT_TRUE(QFileInfo::exists(home("alice") + "/Library"));
    EXPECT_FALSE(allUsers->deleteFolderFromAllUsersInSet(users + "/Shared", set));
}

// alice has replaced her Preferences folder by a link to a folder outside the homes.
TEST_F(AllUsersTest, NoLinkOfAUserLeadsOutOfTheHomes)
{
    setUuid(kUuid.toLatin1());
    const QString outside = bvtest::testPath(QStringLiteral("outside"));
    QDir().mkpath(outside + "/ByHost");
    const QString victim = outside + "/ByHost/com.example." + kUuid + ".plist";
    bvtest::writeFile(victim, "system data");
    const QString preferences = home("alice") + "/Library/Preferences";
    ASSERT_TRUE(QDir(preferences).removeRecursively());
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(preferences).constData()), 0);
    ASSERT_EQ(::lchown(QFile::encodeName(preferences).constData(), 501, 20), 0);

    auto file = stagedFile(QStringLiteral("Library/Preferences/ByHost/com.example.plist"), "prefs");
    const QString alice = preferences + "/ByHost/com.example." + kUuid + ".plist";
    const QString bob = home("bob") + "/Library/Preferences/ByHost/com.example." + kUuid + ".plist";

    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    EXPECT_EQ(bvtest::readFile(victim), "system data");
    EXPECT_EQ(ownerOf(victim).uid, 0u);
    EXPECT_TRUE(log.has("INFO", "Error copying All Users file to " + alice));
    EXPECT_TRUE(log.has("WARN", QStringLiteral("Refusing %1: %2 is a symbolic link").arg(alice, preferences)));
    EXPECT_EQ(bvtest::readFile(bob), "prefs");
    EXPECT_EQ(ownerOf(bob).uid, 502u);

    allUsers->setOwnershipOfFileAtPath(alice);
    EXPECT_EQ(ownerOf(victim).uid, 0u);
    EXPECT_TRUE(log.has("FATAL", "failed setting ownership: 501:20 on " + alice));
    EXPECT_TRUE(allUsers->setModeOfFileAtPath(alice, 0666));
    EXPECT_EQ(ownerOf(victim).mode, 0644u);

    EXPECT_TRUE(allUsers->deleteFileFromAllUsers(file->targetPath, false));
    EXPECT_TRUE(QFileInfo::exists(victim));
    EXPECT_TRUE(log.has("INFO", "Error deleting All Users file " + alice));
    EXPECT_FALSE(QFileInfo::exists(bob));

    // A link that root made stays usable.
    ASSERT_EQ(::lchown(QFile::encodeName(preferences).constData(), 0, 0), 0);
    ASSERT_TRUE(allUsers->copyFiletoAllUsers(file.get(), false));
    EXPECT_EQ(bvtest::readFile(victim), "prefs");
}

} // namespace
