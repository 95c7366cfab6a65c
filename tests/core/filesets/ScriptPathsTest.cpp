#include "core/filesets/ScriptPaths.h"

#include "tests/core/filesets/FilesetTestSupport.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

TEST(ScriptPathsTest, WindowsScriptsLieInProgramData)
{
    const PListDocument windows
        = bvtest::document({ { "requirements", QStringList { "platformCheck", "windows" } } });
    const PListDocument both
        = bvtest::document({ { "requirements", QStringList { "platformCheck", "windows", "osxKey" } } });
    EXPECT_EQ(getScriptsPathOnAdminSide(42, windows), "/ProgramData/Brevane/scripts/42");
    EXPECT_EQ(getScriptsPathOnAdminSide(42, both), "/var/scripts/42");
    EXPECT_EQ(getScriptsPathOnAdminSide(42, PListDocument()), "/var/scripts/42");
}

} // namespace
