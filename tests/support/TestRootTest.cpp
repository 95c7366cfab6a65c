#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The process and the programs it starts make their temporary files in a folder of the test's
// own beside its root, never in a folder another test shares.
TEST(TestRootTest, TemporaryFilesGoToAFolderOfTheTestsOwn)
{
    const QString own = bvtest::testRoot() + QStringLiteral("-tmp");
    ASSERT_TRUE(QFileInfo(own).isDir());
    EXPECT_EQ(QDir::tempPath(), own);
    EXPECT_EQ(QFileInfo(own).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup), 0);

    QProcess child;
    child.start(QStringLiteral("mktemp"), {});
    ASSERT_TRUE(child.waitForFinished(10000));
    const QString made = QString::fromLocal8Bit(child.readAllStandardOutput().trimmed());
    EXPECT_EQ(QFileInfo(made).absolutePath(), own) << made.toStdString();
}

} // namespace
