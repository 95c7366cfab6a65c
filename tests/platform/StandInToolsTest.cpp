// The refusal programs of the macOS tools and the search path of child processes.

#include "platform/StandInTools.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace BV::Platform;

TEST(RefusalTools, OneProgramPerToolReplacingWhateverStoodThere)
{
    const QString folder = refusalToolsFolder();
    EXPECT_EQ(folder, bvtest::testPath("usr/local/libexec/bvcld-refusals"));
    // Something else under two of the names: a changed program and a link to a host program.
    ASSERT_TRUE(bvtest::writeFile(QDir(folder).filePath(QStringLiteral("shutdown")), "#!/bin/sh\n/sbin/shutdown \"$@\"\n"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/bin/true"), QDir(folder).filePath(QStringLiteral("halt"))));

    ASSERT_TRUE(ensureRefusalTools());
    EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              macOSToolNames());
    for (const QString& tool : macOSToolNames()) {
        const QString program = QDir(folder).filePath(tool);
        struct stat info {};
        ASSERT_EQ(::lstat(QFile::encodeName(program).constData(), &info), 0) << tool.toStdString();
        EXPECT_TRUE(S_ISREG(info.st_mode)) << tool.toStdString();
        EXPECT_EQ(info.st_mode & 07777, 0755u) << tool.toStdString();
        EXPECT_EQ(bvtest::readFile(program),
                  "#!/bin/sh\necho \"" + tool.toUtf8() + ": not available on this platform\" >&2\nexit 127\n");
    }
}

TEST(RefusalTools, ChildSearchPathPutsStandInsThenRefusalsFirst)
{
    const QString first = standInToolsFolder() + QLatin1Char(':') + refusalToolsFolder();
    EXPECT_EQ(childSearchPath(QStringLiteral("/usr/bin:/bin")), first + QStringLiteral(":/usr/bin:/bin"));
    EXPECT_EQ(childSearchPath(QString()), first);
    // The refusals are in place before any child can search the path.
    EXPECT_TRUE(QFileInfo(QDir(refusalToolsFolder()).filePath(QStringLiteral("shutdown"))).isExecutable());
}

} // namespace
