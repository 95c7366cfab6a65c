#include "QtClient/FilesetContainer.h"

#include "platform/PlatformRoot.h"
#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using BV::FilesetContainer;

TEST(FilesetContainerTest, SameStatusWithoutProgressChangesNothing)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1000));
    FilesetContainer container(nullptr, 345, 3, 12, "Office", "", 5, 10);
    QList<float> progress;
    QObject::connect(&container, &FilesetContainer::statusUpdated,
                     [&](uint, FilesetStatusValue, uint, float value) { progress.append(value); });
    container.setStatus(5);
    EXPECT_TRUE(progress.isEmpty());
    EXPECT_EQ(container.statusTime(), 10);
    container.setStatus(5, 0.5f);
    EXPECT_EQ(progress, QList<float>({ 0.5f }));
    EXPECT_EQ(container.statusTime(), 1000);
    clock.setNow(QDateTime::fromSecsSinceEpoch(2000));
    container.setStatus(2);
    EXPECT_EQ(container.status(), 2);
    EXPECT_EQ(container.statusTime(), 2000);
}

TEST(FilesetContainerTest, Descriptions)
{
    EXPECT_EQ(FilesetContainer::getLogDescription("Office", 12, "Spring", 345, false), "Fileset Office, revision Spring");
    EXPECT_EQ(FilesetContainer::getLogDescription("Office", 12, "Spring", 345, true),
              "Fileset Office, ID 12, revision Spring, ID 345");
    EXPECT_EQ(FilesetContainer::getLogDescription("", 12, "", 345, false), "Fileset ID 12, revision ID 345");
}

TEST(FilesetContainerTest, PropertiesAndRootPath)
{
    FilesetContainer container(nullptr, 1, 1, 1, "", "", 0, 0);
    EXPECT_EQ(container.rebootOption(), SoftReboot);
    const QByteArray plist = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>rebootOption</key>"
                             "<integer>1</integer><key>isPatchInstaller</key><true/></dict></plist>";
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("properties"), plist));
    QFile file(bvtest::testPath("properties"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(container.processFilesetProperties(file, plist.size() + 1));
    EXPECT_EQ(container.rebootOption(), SoftReboot) << "a short read keeps the old properties";
    file.seek(0);
    EXPECT_TRUE(container.processFilesetProperties(file, plist.size()));
    EXPECT_EQ(container.rebootOption(), ForcedReboot);
    EXPECT_TRUE(container.isPatchInstallerFlagSet());

    EXPECT_EQ(FilesetContainer::getRootPath(), BV::Platform::root());
    FilesetContainer::setQAGlobalRootPath("/qa");
    EXPECT_EQ(FilesetContainer::getRootPath(), "/qa");
}

} // namespace
