// Walks below a trusted folder: links that root did not make stop them.

#include "core/filesystem/FolderHandle.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using BV::FolderHandle;
using BV::ItemBelow;
using Status = FolderHandle::Status;

class FolderHandleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(base + "/home/real/inner"));
        ASSERT_TRUE(QDir().mkpath(outside + "/inner"));
        ASSERT_TRUE(bvtest::writeFile(base + "/home/file", "x"));
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(base + "/home/link").constData()), 0);
    }
    // The link is the user's: refused. As root it can also be root's own: followed.
    static void ownLink(const QString& path, uid_t uid)
    {
        if (::geteuid() == 0) {
            ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), uid, 20), 0);
        }
    }

    const QString base = bvtest::testPath("base");
    const QString outside = bvtest::testPath("outside");
};

TEST_F(FolderHandleTest, StatusOfEachWalk)
{
    ownLink(base + "/home/link", 501);
    const struct {
        QString folder;
        Status status;
        QString stoppedAt;
    } cases[] = {
        { base, Status::Open, {} },
        { base + "/home/real/inner", Status::Open, {} },
        { base + "/home/link/inner", Status::Link, base + "/home/link" },
        { base + "/home/missing/x", Status::Missing, base + "/home/missing" },
        { base + "/home/file/x", Status::NotAFolder, base + "/home/file" },
        { outside, Status::Outside, outside },
        { base + "-other", Status::Outside, base + "-other" },
    };
    for (const auto& c : cases) {
        const FolderHandle handle = FolderHandle::open(base, c.folder);
        EXPECT_EQ(handle.status(), c.status) << c.folder.toStdString();
        EXPECT_EQ(handle.stoppedAt(), c.stoppedAt) << c.folder.toStdString();
        EXPECT_EQ(handle.isOpen(), handle.fd() >= 0);
    }
}

TEST_F(FolderHandleTest, MissingFoldersAreMadePrivate)
{
    QStringList made;
    const FolderHandle handle = FolderHandle::open(base, base + "/home/new/deeper",
                                                   [&made](int parent, const QByteArray& name, const QString& path) {
                                                       struct stat info {};
                                                       ASSERT_EQ(::fstatat(parent, name.constData(), &info, 0), 0);
                                                       EXPECT_EQ(info.st_mode & 07777, 0700u);
                                                       made.append(path);
                                                   });
    ASSERT_TRUE(handle.isOpen());
    EXPECT_EQ(made, QStringList({ base + "/home/new", base + "/home/new/deeper" }));
}

TEST_F(FolderHandleTest, ItemsAreNamedInTheirFolder)
{
    ownLink(base + "/home/link", 501);
    const ItemBelow file(base, base + "/home/file");
    EXPECT_TRUE(file.isOpen());
    EXPECT_TRUE(file.exists());
    EXPECT_EQ(file.name(), QByteArray("file"));
    // The item itself may be a link: it is named, never followed.
    const ItemBelow link(base, base + "/home/link");
    struct stat info {};
    ASSERT_TRUE(link.stat(info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_FALSE(ItemBelow(base, base + "/home/none").exists());
    EXPECT_FALSE(ItemBelow(base, base + "/home/link/inner/x").isOpen());
}

TEST_F(FolderHandleTest, LinksRootMadeAreFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the link";
    ownLink(base + "/home/link", 0);
    const ItemBelow item(base, base + "/home/link/inner/x");
    ASSERT_TRUE(item.isOpen());
    ASSERT_TRUE(bvtest::writeFile(outside + "/inner/x", "y"));
    EXPECT_TRUE(item.exists());
}

} // namespace

namespace {

struct stat statOf(const QString& path)
{
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

TEST_F(FolderHandleTest, WhatARootLinkLeadsToIsOpenedWhateverTakesItsPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the link";
    // The user's folder holds root's link; she swaps in her own link and puts root's back.
    const QString home = base + "/home/real";
    ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), 501, 20), 0);
    const QString allowed = bvtest::testPath("allowed");
    ASSERT_TRUE(QDir().mkpath(allowed + "/inner"));
    const QByteArray link = QFile::encodeName(home + "/docs");
    ASSERT_EQ(::symlink(QFile::encodeName(allowed).constData(), link.constData()), 0);
    int swaps = 0;
    FolderHandle::setRootLinkHookForTests([&](const QByteArray& name) {
        if (name != "docs")
            return;
        ++swaps;
        ASSERT_EQ(::rename(link.constData(), (link + ".root").constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), link.constData()), 0);
        ASSERT_EQ(::lchown(link.constData(), 501, 20), 0);
    });
    const FolderHandle handle = FolderHandle::open(base, home + "/docs/inner");
    FolderHandle::setRootLinkHookForTests({});
    EXPECT_EQ(swaps, 1);
    ASSERT_TRUE(handle.isOpen());
    struct stat opened {};
    ASSERT_EQ(::fstat(handle.fd(), &opened), 0);
    EXPECT_EQ(opened.st_ino, statOf(allowed + "/inner").st_ino);
    EXPECT_NE(opened.st_ino, statOf(outside + "/inner").st_ino);
}

TEST_F(FolderHandleTest, ARootLinkInAUsersFolderLeadsOnlyToRootsOrHerFolders)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the link";
    const QString home = base + "/home/real";
    ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), 501, 20), 0);
    const QByteArray link = QFile::encodeName(home + "/docs");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), link.constData()), 0);
    const struct {
        uid_t owner;
        Status status;
    } cases[] = { { 0, Status::Open }, { 501, Status::Open }, { 12345, Status::Link } };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(QFile::encodeName(outside).constData(), c.owner, 20), 0);
        EXPECT_EQ(FolderHandle::open(base, home + "/docs/inner").status(), c.status) << c.owner;
    }
}

TEST_F(FolderHandleTest, ARootLinkNamedRelativeToAUsersFolderFollowsNoLinkOfHers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the link";
    // Root's link leads to "sub/inner" in her folder; she makes "sub" a link of hers to a folder of root's.
    const QString home = base + "/home/real";
    ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), 501, 20), 0);
    ASSERT_EQ(::symlink("sub/inner", QFile::encodeName(home + "/docs").constData()), 0);
    const QByteArray sub = QFile::encodeName(home + "/sub");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), sub.constData()), 0);
    ASSERT_EQ(::lchown(sub.constData(), 501, 20), 0);
    const FolderHandle swapped = FolderHandle::open(base, home + "/docs");
    EXPECT_EQ(swapped.status(), Status::Link);
    EXPECT_EQ(swapped.stoppedAt(), home + "/docs");

    // A real folder there is reached.
    ASSERT_EQ(::unlink(sub.constData()), 0);
    ASSERT_TRUE(QDir().mkpath(home + "/sub/inner"));
    const FolderHandle plain = FolderHandle::open(base, home + "/docs");
    ASSERT_TRUE(plain.isOpen());
    struct stat opened {};
    ASSERT_EQ(::fstat(plain.fd(), &opened), 0);
    EXPECT_EQ(opened.st_ino, statOf(home + "/sub/inner").st_ino);
}

TEST_F(FolderHandleTest, ARootLinkNamedFromTheTopInAUsersFolderFollowsNoLinkOfHersOnTheWay)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to own the links";
    // Root's link in her folder names "<shared>/hers/inner" from "/"; "hers", in a folder every
    // account may write to, is her link to a folder of root's.
    const QString home = base + "/home/real";
    ASSERT_EQ(::lchown(QFile::encodeName(home).constData(), 501, 20), 0);
    const QString shared = bvtest::testPath("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QByteArray hers = QFile::encodeName(shared + "/hers");
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), hers.constData()), 0);
    ASSERT_EQ(::lchown(hers.constData(), 501, 20), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(shared + "/hers/inner").constData(),
                        QFile::encodeName(home + "/docs").constData()),
              0);
    const FolderHandle through = FolderHandle::open(base, home + "/docs");
    EXPECT_EQ(through.status(), Status::Link);
    EXPECT_EQ(through.stoppedAt(), home + "/docs");

    // Root's own link there instead is followed, and so is a real folder.
    ASSERT_EQ(::lchown(hers.constData(), 0, 0), 0);
    const FolderHandle rootLinked = FolderHandle::open(base, home + "/docs");
    ASSERT_TRUE(rootLinked.isOpen());
    struct stat opened {};
    ASSERT_EQ(::fstat(rootLinked.fd(), &opened), 0);
    EXPECT_EQ(opened.st_ino, statOf(outside + "/inner").st_ino);
    ASSERT_EQ(::unlink(hers.constData()), 0);
    ASSERT_TRUE(QDir().mkpath(shared + "/hers/inner"));
    EXPECT_TRUE(FolderHandle::open(base, home + "/docs").isOpen());
}

} // namespace
