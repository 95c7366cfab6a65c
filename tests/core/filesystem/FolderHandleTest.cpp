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
