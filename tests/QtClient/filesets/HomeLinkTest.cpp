// Activation into a user's home never follows a link that user made out of the home.

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/plist/PListDocument.h"
#include "platform/MetadataStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using BV::File;
using BV::Folder;
using BV::PathTool;

constexpr uint kAlice = 501;
constexpr uint kStaff = 20;

struct Item {
    QByteArray data;
    uint uid = 0;
    uint mode = 0;
    bool operator==(const Item&) const = default;
};

// Every item below folder with its data, owner and mode.
QMap<QString, Item> snapshot(const QString& folder)
{
    QMap<QString, Item> items;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        items.insert(path, { S_ISREG(info.st_mode) ? bvtest::readFile(path) : QByteArray(), info.st_uid,
                             static_cast<uint>(info.st_mode & 07777) });
    }
    return items;
}

struct Item owner(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return { QByteArray(), info.st_uid, static_cast<uint>(info.st_mode & 07777) };
}

void chownLink(const QString& path, uint uid, uint gid)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, gid), 0);
}

// The item's flag word as the metadata store holds it.
quint32 flagsOf(const QString& path)
{
    BVFileMetadata item(path);
    item.readBasicData();
    item.readExtendedData();
    return item.flags;
}

// Removes the file, link or folder at path, never following a link.
void removeItem(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return;
    if (S_ISDIR(info.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(QFile::encodeName(path).constData());
}

class HomeLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the home needs an owner of its own (root)";
        ASSERT_TRUE(QDir().mkpath(home + "/Library"));
        chownLink(home, kAlice, kStaff);
        chownLink(home + "/Library", kAlice, kStaff);
        ASSERT_TRUE(QDir().mkpath(outside + "/Sub"));
        ::chmod(QFile::encodeName(outside + "/Sub").constData(), 0755);
        ASSERT_TRUE(bvtest::writeFile(outside + "/doc.txt", "system data"));
        ::chmod(QFile::encodeName(outside + "/doc.txt").constData(), 0644);
        container.setProcessed(true);
    }

    QSharedPointer<File> file(quint32 id, const QString& target, const QByteArray& data)
    {
        auto file = QSharedPointer<File>::create(1, id, 200, QFileInfo(target).fileName(), 0, 0, 1600000000,
                                                 1600000010, data.size(), 0, BV::CRC32().accumulateDataToCRC32(data),
                                                 0, 0, accessRecord { 0, 0, 0644, 0 }, 0, QByteArray());
        file->targetPath = target;
        EXPECT_TRUE(bvtest::writeFile(file->passivePath(), data));
        return file;
    }
    // Verifies a file of target's size and dates (as the target's path reads them: an earlier
    // activation there may have stored some) that wants alice's ownership and mode: only owner
    // and mode would be repaired.
    void verifyAccessOnly(quint32 id, const QString& target, uint mode)
    {
        auto item = file(id, target, "system data");
        BVFileMetadata existing(target);
        existing.readBasicData();
        item->creationDate = existing.creationDate;
        item->modificationDate = existing.modificationDate;
        item->access = accessRecord { kAlice, kStaff, mode, 0 };
        EXPECT_FALSE(item->verifyFile());
    }
    QSharedPointer<Folder> folder(quint32 id, const QString& path)
    {
        auto folder = QSharedPointer<Folder>::create(id, 99, QFileInfo(path).fileName(), 0, 0, 0,
                                                     accessRecord { 0, 0, 0755, 0 }, 0, QByteArray(), false);
        folder->path = path;
        container.folders().insert(id, folder);
        return folder;
    }

    bvtest::LogCapture log { TRACE };
    const QString home = BV::FilesetContainer::getRootPath() + QStringLiteral("Users/alice");
    const QString docs = home + QStringLiteral("/Docs");
    const QString outside = bvtest::testPath(QStringLiteral("outside"));
    BV::FilesetContainer container { nullptr, 1, 1, 1, QStringLiteral("F"), QStringLiteral("R"), 0, 0 };
    PListDocument properties;
};

TEST_F(HomeLinkTest, LinksOnTheWayIntoAHome)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString link;   // the link a user made that stops the items; empty when none does
        bool usable;    // the items land where the link leads
    };
    const QByteArray outsideName = QFile::encodeName(outside);
    const std::vector<Case> cases {
        { "link to an outside folder",
          [&] {
              ASSERT_EQ(::symlink(outsideName.constData(), QFile::encodeName(docs).constData()), 0);
              chownLink(docs, kAlice, kStaff);
          },
          docs, false },
        { "link to a root file",
          [&] {
              ASSERT_TRUE(QDir().mkpath(docs));
              chownLink(docs, kAlice, kStaff);
              ASSERT_EQ(::symlink((outsideName + "/doc.txt").constData(), QFile::encodeName(docs + "/doc.txt").constData()), 0);
              chownLink(docs + "/doc.txt", kAlice, kStaff);
              ASSERT_EQ(::symlink((outsideName + "/Sub").constData(), QFile::encodeName(docs + "/Sub").constData()), 0);
              chownLink(docs + "/Sub", kAlice, kStaff);
          },
          QString(), false },
        { "link owned by root",
          [&] { ASSERT_EQ(::symlink(outsideName.constData(), QFile::encodeName(docs).constData()), 0); },
          QString(), true },
    };
    quint32 id = 5000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(docs).removeRecursively();
        ::unlink(QFile::encodeName(docs).constData());
        QDir(outside + "/New").removeRecursively();
        QFile::remove(outside + "/new.txt");
        ASSERT_TRUE(bvtest::writeFile(outside + "/doc.txt", "system data"));
        c.prepare();
        const QMap<QString, Item> before = snapshot(outside);

        auto existing = file(++id, docs + "/doc.txt", "fileset data");
        auto fresh = file(++id, docs + "/new.txt", "new data");
        auto oldFolder = folder(++id, docs + "/Sub");
        auto newFolder = folder(++id, docs + "/New");
        const int existingResult = existing->activateFile(properties);
        const int freshResult = fresh->activateFile(properties);
        const int oldFolderResult = oldFolder->createFolder(&container, false);
        const int newFolderResult = newFolder->createFolder(&container, false);
        oldFolder->setFolderAccess();

        if (c.usable) {
            EXPECT_EQ(existingResult, 0);
            EXPECT_EQ(freshResult, 0);
            EXPECT_EQ(newFolderResult, 0);
            EXPECT_EQ(bvtest::readFile(outside + "/doc.txt"), "fileset data");
            EXPECT_EQ(owner(outside + "/new.txt").uid, kAlice);
            EXPECT_EQ(owner(outside + "/Sub"), (Item { QByteArray(), kAlice, 0755 }));
            EXPECT_TRUE(QFileInfo(outside + "/New").isDir());
            continue;
        }
        EXPECT_EQ(snapshot(outside), before);
        EXPECT_EQ(oldFolderResult, -1);
        EXPECT_TRUE(log.has("FATAL", "Error creating folder at " + oldFolder->path));
        if (!c.link.isEmpty()) {
            EXPECT_EQ(existingResult, -1);
            EXPECT_EQ(freshResult, -1);
            EXPECT_EQ(newFolderResult, -1);
            EXPECT_TRUE(QFileInfo::exists(existing->passivePath()));
            for (const QString& target : { existing->targetPath, fresh->targetPath, newFolder->path })
                EXPECT_TRUE(log.has("WARN", QStringLiteral("Refusing %1: %2 is a symbolic link").arg(target, c.link)));
            EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Problem activating file %1, from path %2 to path %3")
                                             .arg(fresh->fileId)
                                             .arg(fresh->passivePath(), fresh->targetPath)));
        } else {
            // The user's link is replaced inside the home; what it pointed to stays.
            EXPECT_EQ(existingResult, 0);
            EXPECT_EQ(freshResult, 0);
            EXPECT_EQ(newFolderResult, 0);
            EXPECT_FALSE(QFileInfo(existing->targetPath).isSymLink());
            EXPECT_EQ(bvtest::readFile(existing->targetPath), "fileset data");
            EXPECT_EQ(owner(existing->targetPath), (Item { QByteArray(), kAlice, 0644 }));
            EXPECT_EQ(owner(newFolder->path), (Item { QByteArray(), kAlice, 0755 }));
            EXPECT_TRUE(log.has("WARN", QStringLiteral("Refusing %1: %1 is a symbolic link").arg(oldFolder->path)));
        }
    }
}

// Every other operation on a target in a home, with a folder of the home replaced by the user's
// link to a folder of root's: nothing there is moved, deleted or re-owned.
TEST_F(HomeLinkTest, OperationsBelowAUsersLinkTouchNothingOutside)
{
    const QByteArray outsideName = QFile::encodeName(outside);
    struct Case {
        const char* name;
        // Runs the operation on docs/<name>; true when it reported success.
        std::function<bool(const QString& target)> run;
    };
    quint32 id = 6000;
    const std::vector<Case> cases {
        { "make passive", [&](const QString& target) { return file(++id, target, "x")->makeFilePassive() == 0; } },
        { "make passive without a passive copy",
          [&](const QString& target) {
              auto item = file(++id, target, "x");
              QFile::remove(item->passivePath());
              const bool done = item->makeFilePassive() == 0;
              EXPECT_FALSE(QFileInfo::exists(item->passivePath()));
              return done;
          } },
        { "delete (also an update that drops the file)",
          [&](const QString& target) { return file(++id, target, "x")->deleteActiveFile() == 0; } },
        { "verification",
          [&](const QString& target) {
              verifyAccessOnly(++id, target, 0600);
              return false;
          } },
        { "move to another folder",
          [&](const QString& target) {
              auto from = folder(++id, QFileInfo(target).path());
              auto to = folder(++id, home + "/Moved");
              container.moveOneFile(*file(++id, target, "x"), *from, *to);
              return QFileInfo::exists(home + "/Moved/" + QFileInfo(target).fileName());
          } },
        { "move into the linked folder",
          [&](const QString& target) {
              auto from = folder(++id, home + "/Library");
              auto to = folder(++id, QFileInfo(target).path());
              EXPECT_TRUE(bvtest::writeFile(home + "/Library/" + QFileInfo(target).fileName(), "user data"));
              container.moveOneFile(*file(++id, target, "x"), *from, *to);
              return !QFileInfo::exists(home + "/Library/" + QFileInfo(target).fileName());
          } },
        { "rename",
          [&](const QString& target) {
              auto in = folder(++id, QFileInfo(target).path());
              auto before = file(++id, target, "x");
              auto after = file(id, QFileInfo(target).path() + "/renamed.txt", "x");
              after->name = QStringLiteral("renamed.txt");
              container.renameOneFile(*before, *after, *in);
              return QFileInfo::exists(outside + "/renamed.txt");
          } },
        { "moving a folder into the link",
          [&](const QString& target) {
              auto before = folder(++id, home + "/Library");
              auto after = folder(++id, QFileInfo(target).path() + "/New");
              return container.moveFolder(*after, *before, container);
          } },
        { "remove empty folders",
          [&](const QString& target) {
              const QString empty = QFileInfo(target).path() + "/Sub";
              PathTool::removeEmptyFoldersAtPathInSet(empty, { empty });
              return !QFileInfo::exists(outside + "/Sub");
          } },
    };
    // The user's link in her home, in a folder every account may write to, and in one reached
    // through root's link to it (the shared temporary folder, /tmp).
    const QString root = BV::FilesetContainer::getRootPath();
    const QString shared = root + QStringLiteral("private/tmp/Shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString sharedLink = root + QStringLiteral("SharedTmp");
    ::unlink(QFile::encodeName(sharedLink).constData());
    ASSERT_EQ(::symlink("private/tmp/Shared", QFile::encodeName(sharedLink).constData()), 0);
    for (const QString& docs : { docs, shared + QStringLiteral("/Docs"), sharedLink + QStringLiteral("/Docs") })
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(docs.toStdString());
        ::unlink(QFile::encodeName(docs).constData());
        QDir(home + "/Moved").removeRecursively();
        ASSERT_TRUE(bvtest::writeFile(outside + "/doc.txt", "system data"));
        // An empty folder of root's where the home's folder would be.
        ASSERT_TRUE(QDir().mkpath(outside + "/Sub"));
        ASSERT_EQ(::symlink(outsideName.constData(), QFile::encodeName(docs).constData()), 0);
        chownLink(docs, kAlice, kStaff);
        const QMap<QString, Item> before = snapshot(outside);
        const qsizetype warned = log.newMessagesOf(QStringLiteral("WARN")).size();

        EXPECT_FALSE(c.run(docs + "/doc.txt"));
        EXPECT_EQ(snapshot(outside), before);
        const QStringList warnings = log.newMessagesOf(QStringLiteral("WARN")).mid(warned);
        EXPECT_FALSE(warnings.filter(QStringLiteral(": %1 is a symbolic link").arg(docs)).isEmpty())
            << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(HomeLinkTest, AnotherNameForAFileOrAnotherOwnersFileInAHomeIsNotReOwnedNorTaken)
{
    // A root file of the same content that the user linked into her home, and a file of
    // another account there.
    const QString rootFile = outside + "/doc.txt";
    struct Case {
        const char* name;
        std::function<void(const QString& target)> plant;
        // Runs the operation on the target.
        std::function<void(const QString& target)> run;
    };
    quint32 id = 7000;
    const auto verify = [&](const QString& target) { verifyAccessOnly(++id, target, 0666); };
    const auto activate = [&](const QString& target) {
        auto item = file(++id, target, "system data");
        item->access = accessRecord { kAlice, kStaff, 0666, 0 };
        item->activateFile(properties);
    };
    const auto makePassive = [&](const QString& target) {
        auto item = file(++id, target, "x");
        QFile::remove(item->passivePath());
        EXPECT_NE(item->makeFilePassive(), 0);
        EXPECT_FALSE(QFileInfo::exists(item->passivePath())) << "nothing taken into root's store";
    };
    // A download skips a file whose active copy already matches by linking it into the store.
    const auto keepAsPassive = [&](const QString& target) {
        auto item = file(++id, target, "system data");
        QFile::remove(item->passivePath());
        EXPECT_FALSE(item->makeHardLink());
        EXPECT_FALSE(QFileInfo::exists(item->passivePath())) << "nothing taken into root's store";
    };
    // A repair that cannot replace a user's copy of an all-users file (its folder is locked)
    // sets up the copy in place.
    BV::AllUsers* allUsers = BV::BVSingleton<BV::AllUsers>::instance();
    const auto repairCopy = [&](const QString& target) {
        allUsers->prepareUserAttributes();
        auto item = file(++id, allUsers->allUsersDir() + "/Library/doc.txt", "fileset data");
        ASSERT_TRUE(bvtest::writeFile(item->targetPath, "fileset data"));
        item->access = accessRecord { kAlice, kStaff, 0666, 0 };
        item->osFlags = BVFileMetadata::kFlagInvisible;
        ASSERT_TRUE(BV::FileSystem::lockFileAtPath(QFileInfo(target).path()));
        allUsers->repairUserCopies = true;
        allUsers->copyFiletoAllUsers(item.get(), true);
        allUsers->repairUserCopies = false;
    };
    // An update that changes the flags of an all-users file sets them on the users' copies.
    const auto allUsersFlags = [&](const QString&) {
        allUsers->prepareUserAttributes();
        auto item = file(++id, allUsers->allUsersDir() + "/Library/doc.txt", "system data");
        item->osFlags = BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagLocked;
        allUsers->updateOSFlagsForFile(item);
    };
    // A link the fileset places, already there with its destination, gets the link's flags.
    const auto activateLink = [&](const QString& target) {
        const QByteArray destination = QByteArray("\0d\0o\0c\0.\0t\0x\0t", 14);
        auto item = file(++id, target, destination);
        item->osFlags = BVFileMetadata::kFlagSymbolicLink | BVFileMetadata::kFlagInvisible;
        EXPECT_EQ(item->activateFile(properties), 0);
    };
    const auto folderAccess = [&](const QString& target) {
        auto item = folder(++id, target);
        item->access = accessRecord { kAlice, kStaff, 0777, 0 };
        item->osFlags = BVFileMetadata::kFlagInvisible;
        item->setFolderAccess();
    };
    const auto foreignFolder = [&](const QString& target) {
        ASSERT_TRUE(QDir().mkpath(target));
        chownLink(target, 12345, 12345);
        ::chmod(QFile::encodeName(target).constData(), 0755);
    };
    const auto foreignLink = [&](const QString& target) {
        ASSERT_EQ(::symlink("doc.txt", QFile::encodeName(target).constData()), 0);
        chownLink(target, 12345, 12345);
    };
    const auto hardLink = [&](const QString& target) {
        ASSERT_EQ(::link(QFile::encodeName(rootFile).constData(), QFile::encodeName(target).constData()), 0);
    };
    const auto foreign = [&](const QString& target) {
        ASSERT_TRUE(bvtest::writeFile(target, "system data"));
        chownLink(target, 12345, 12345);
        ::chmod(QFile::encodeName(target).constData(), 0644);
    };
    const std::vector<Case> cases {
        { "verification of a second name", hardLink, verify },
        { "activation over a second name of the same content", hardLink, activate },
        { "make passive a second name", hardLink, makePassive },
        { "keep a second name as the passive copy of a download", hardLink, keepAsPassive },
        { "verification of another account's file", foreign, verify },
        { "repair of an all-users copy that is a second name", hardLink, repairCopy },
        { "repair of an all-users copy that is another account's folder", foreignFolder, repairCopy },
        { "flags of an all-users copy that is a second name", hardLink, allUsersFlags },
        { "flags of another account's link where the fileset's link goes", foreignLink, activateLink },
        { "access of another account's folder", foreignFolder, folderAccess },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = home + "/Library/doc.txt";
        if (BV::FileSystem::isFilePathOnDiskLocked(home + "/Library"))
            BV::FileSystem::unlockFileAtPath(home + "/Library");
        removeItem(target);
        BV::Platform::MetadataStore::current().remove(target);
        ASSERT_TRUE(bvtest::writeFile(rootFile, "system data"));
        ::chmod(QFile::encodeName(rootFile).constData(), 0644);
        c.plant(target);
        const Item rootBefore = owner(rootFile);
        const Item targetBefore = owner(target);
        const quint32 flagsBefore = flagsOf(target);
        const qsizetype warned = log.newMessagesOf(QStringLiteral("WARN")).size();

        c.run(target);
        EXPECT_EQ(owner(rootFile), rootBefore);
        if (targetBefore.uid == 12345) {
            EXPECT_EQ(owner(target), targetBefore);
        }
        EXPECT_EQ(flagsOf(target), flagsBefore);
        const QStringList warnings = log.newMessagesOf(QStringLiteral("WARN")).mid(warned);
        EXPECT_FALSE(warnings.filter(QStringLiteral("Refusing %1").arg(target)).isEmpty())
            << warnings.join(QLatin1Char('\n')).toStdString();
    }
}

} // namespace
