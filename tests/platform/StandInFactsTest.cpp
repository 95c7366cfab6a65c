#include "platform/ComputerName.h"
#include "platform/Volumes.h"

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSysInfo>

#include <gtest/gtest.h>

namespace {

TEST(ComputerName, FixtureFileElseTheHostName)
{
    EXPECT_EQ(BV::Platform::computerNameFile(),
              bvtest::testPath("Library/Preferences/SystemConfiguration/bvcld-computer-name"));
    EXPECT_EQ(BV::Platform::computerName(), QSysInfo::machineHostName());

    ASSERT_TRUE(bvtest::writeFile(BV::Platform::computerNameFile(), "  Anna’s Mac\n"));
    EXPECT_EQ(BV::Platform::computerName(), QString::fromUtf8("Anna’s Mac"));

    // A computer without a name.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::computerNameFile(), ""));
    EXPECT_EQ(BV::Platform::computerName(), QString());
}

TEST(Volumes, VolumesFolderHoldsUnmountableVolumes)
{
    const QString onVolume = bvtest::testPath("Volumes/USB Stick/file");
    ASSERT_TRUE(bvtest::writeFile(onVolume, "x"));
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(onVolume), std::optional<bool>(true));
    // A missing item is judged by the folder above it.
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(bvtest::testPath("Volumes/USB Stick/a/b")), std::optional<bool>(true));

    // A link into the volumes folder from elsewhere leads there; one from it to elsewhere does not.
    const QString elsewhere = bvtest::testPath("data/file");
    ASSERT_TRUE(bvtest::writeFile(elsewhere, "x"));
    ASSERT_TRUE(QFile::link(bvtest::testPath("Volumes/USB Stick"), bvtest::testPath("data/stick")));
    ASSERT_TRUE(QFile::link(bvtest::testPath("data"), bvtest::testPath("Volumes/Start")));
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(bvtest::testPath("data/stick/file")), std::optional<bool>(true));
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(bvtest::testPath("Volumes/Start/file")), std::optional<bool>(false));

    // The test folder lies on the machine's own disk.
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(elsewhere), std::optional<bool>(false));
    EXPECT_EQ(BV::Platform::volumeIsUnmountable(QStringLiteral("/")), std::optional<bool>(false));
}

} // namespace
