// Installer folders, installer log paths and tar archives unpacked in place.

#include "QtClient/filesets/PathTool.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "platform/PlatformRoot.h"
#include "tests/support/Archives.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

using BV::PathTool;

TEST(PathTool, InstallerFoldersAndLogs)
{
    EXPECT_EQ(PathTool::getInstallersFolder(), bvtest::testPath(QStringLiteral("usr/local/etc/BrevaneInstallers")));
    EXPECT_EQ(PathTool::getLogfilePathForFileset(345),
              bvtest::testPath(QStringLiteral("usr/local/etc/BrevaneInstallerLogfiles/345.log")));
    EXPECT_EQ(PathTool::getLogfilePathForFileset(0), BV::BVSingleton<BV::PrefManager>::instance()->logFilePath);
    EXPECT_EQ(PathTool::getLogfilePathForFileset(0), bvtest::testPath(QStringLiteral("private/var/log/bvcld.log")));
}

class ArchiveTest : public ::testing::Test {
protected:
    QStringList unpack(const QString& archive) { return PathTool::extractArchiveInPlaceRecursive(archive); }
    QString in(const QString& name) const { return folder + QLatin1Char('/') + name; }

    bvtest::LogCapture log { TRACE };
    const QString folder = bvtest::testPath(QStringLiteral("archives"));
};

TEST_F(ArchiveTest, NestedArchivesAreFollowedAndListed)
{
    const QString inner = bvtest::testPath(QStringLiteral("work/b.tar"));
    ASSERT_TRUE(bvtest::makeTar(inner, { { QStringLiteral("deep/item.txt"), "deep" } }));
    ASSERT_TRUE(bvtest::makeTar(in(QStringLiteral("a.tar")), { { QStringLiteral("b.tar"), bvtest::readFile(inner) },
                                                               { QStringLiteral("one.pkg"), "1" },
                                                               { QStringLiteral(".hidden"), "h" } }));

    EXPECT_EQ(unpack(in(QStringLiteral("a.tar"))),
              (QStringList { in(QStringLiteral("b.tar")), in(QStringLiteral("deep")), in(QStringLiteral("one.pkg")) }));
    EXPECT_EQ(bvtest::readFile(in(QStringLiteral("deep/item.txt"))), "deep");
    // Hidden entries are unpacked but not listed.
    EXPECT_TRUE(QFileInfo::exists(in(QStringLiteral(".hidden"))));
}

TEST_F(ArchiveTest, WhatWasThereBeforeIsNeitherUnpackedNorListed)
{
    ASSERT_TRUE(bvtest::makeTar(in(QStringLiteral("old.TAR")), { { QStringLiteral("from-old.pkg"), "o" } }));
    ASSERT_TRUE(bvtest::writeFile(in(QStringLiteral("older.pkg")), "older"));
    QDir().mkpath(in(QStringLiteral("folder")));
    ASSERT_TRUE(bvtest::makeTar(in(QStringLiteral("new.tar")), { { QStringLiteral("fresh.pkg"), "f" } }));

    EXPECT_EQ(unpack(in(QStringLiteral("new.tar"))), QStringList { in(QStringLiteral("fresh.pkg")) });
    EXPECT_FALSE(QFileInfo::exists(in(QStringLiteral("from-old.pkg"))));
}

TEST_F(ArchiveTest, NamesThatLookLikeOptionsAreUnpacked)
{
    ASSERT_TRUE(bvtest::makeTar(in(QStringLiteral("-x.tar")), { { QStringLiteral("dash.pkg"), "d" } }));

    EXPECT_EQ(unpack(in(QStringLiteral("-x.tar"))), QStringList { in(QStringLiteral("dash.pkg")) });
}

TEST_F(ArchiveTest, DamagedArchiveGivesNothingAndIsLogged)
{
    ASSERT_TRUE(bvtest::writeFile(in(QStringLiteral("broken.tar")), "this is no archive"));

    EXPECT_EQ(unpack(in(QStringLiteral("broken.tar"))), QStringList {});
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    ASSERT_EQ(fatal.size(), 1);
    EXPECT_TRUE(fatal.first().startsWith(qstr("[extractArchiveInPlace] tar could not extract %1 (exit code 2): ",
                                              in(QStringLiteral("broken.tar")))))
        << fatal.first().toStdString();
}

} // namespace
