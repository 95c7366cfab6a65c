// The fileset container's status, descriptions, reboot marker and requirement check.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/StatusTexts.h"
#include "core/system/SystemProbes.h"
#include "platform/PlatformRoot.h"
#include "platform/SystemFiles.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

using BV::FilesetContainer;

TEST(FilesetContainer, LogDescriptionForms)
{
    EXPECT_EQ(FilesetContainer::getLogDescription("A", 5, "r", 9, false), QStringLiteral("Fileset A, revision r"));
    EXPECT_EQ(FilesetContainer::getLogDescription("A", 5, "r", 9, true),
              QStringLiteral("Fileset A, ID 5, revision r, ID 9"));
    EXPECT_EQ(FilesetContainer::getLogDescription("", 5, "r", 9, false), QStringLiteral("Fileset ID 5, revision r"));
    EXPECT_EQ(FilesetContainer::getLogDescription("A", 5, "", 9, false), QStringLiteral("Fileset A, revision ID 9"));
}

TEST(FilesetContainer, SameStatusWithoutProgressEmitsNothing)
{
    FilesetContainer container(nullptr, 1, 1, 1, "A", "r", 5, 42);
    int emitted = 0;
    QObject::connect(&container, &FilesetContainer::statusUpdated, [&emitted] { ++emitted; });
    container.setStatus(5);
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(container.statusTime(), 42);
    container.setStatus(5, 0.5f);
    EXPECT_EQ(emitted, 1);
    EXPECT_NE(container.statusTime(), 42);
    container.setActiveFlag(true);
    EXPECT_TRUE(container.isActive());
}

TEST(FilesetContainer, RebootMarkerAndRootFolder)
{
    FilesetContainer container(nullptr, 1, 1, 1, "A", "r", 0, 0);
    container.setProcessed(true);
    EXPECT_FALSE(container.needsReboot());
    EXPECT_EQ(container.findFolderByID(99)->path, FilesetContainer::getRootPath());
    auto marker = QSharedPointer<BV::File>::create(1, 7, 200, "brevaneReboot.txt", 0, 0, 0, 0, 3, 4, 0, 0, 0,
                                                   accessRecord {}, 0, QByteArray());
    marker->targetPath = FilesetContainer::getRootPath() + "usr/local/etc/brevaneReboot.txt";
    container.files().insert(7, marker);
    EXPECT_TRUE(container.needsReboot());
    EXPECT_EQ(container.totalSizeBytes(), 7);
}

TEST(FilesetContainer, RequirementWords)
{
    // A machine of 4 GiB, read from the memory file of the system-files fixture.
    BV::Platform::setSystemFilesRootForTests(bvtest::testPath("system"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("system/proc/meminfo"), "MemTotal:        4194304 kB\n"));
    const struct {
        QVariantList words;
        int subType;
        int result;
    } cases[] = {
        { { "platformCheck" }, 0, 97 },
        { { "platformCheck", "osxKey" }, 0, 0 },
        { { "archCheck", "intel" }, 0, 0 },
        { { "archCheck", "32Bit" }, 0, 98 },
        { { "minimumMemory", 1 << 30 }, 0, 96 },
        { { "minimumMemory", 4097 }, 0, 96 },
        { { "minimumMemory", 4096 }, 0, 0 },
        { { 8192 }, 0, 0 },
        { {}, 44, 94 },
        { { "platformCheck", "minimumMemory", 8192 }, 44, 97 },
    };
    for (const auto& c : cases) {
        PListDocument properties;
        properties.insert("requirements", c.words);
        if (c.subType)
            properties.insert("subType", c.subType);
        EXPECT_EQ(FilesetContainer::checkRequirements(1, properties), c.result) << c.words.size();
    }
    BV::Platform::setSystemFilesRootForTests(QString());
}

// The running system from a SystemVersion.plist fixture; each case runs in a process of its own,
// which reads the version once.
struct OSCase {
    const char* productVersion;
    QVariantList words;
    bool passes;
};

class OSRequirements : public ::testing::TestWithParam<OSCase> {};

TEST_P(OSRequirements, ReleaseWordsAgainstTheRunningSystem)
{
    PListDocument version;
    version.insert("ProductVersion", QString::fromLatin1(GetParam().productVersion));
    version.insert("ProductName", "macOS");
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path("/System/Library/CoreServices/SystemVersion.plist"),
                                  version.toData(true)));
    BV::installSystemMachineFacts();
    QVariantList words = GetParam().words;
    EXPECT_EQ(FilesetContainer::checkOSRequirements(words), GetParam().passes);
    words.prepend("systemCheck");
    PListDocument properties;
    properties.insert("requirements", words);
    EXPECT_EQ(FilesetContainer::checkRequirements(1, properties), GetParam().passes ? 0 : 97);
    BV::MachineFacts::setCurrent(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    SystemVersionFixtures, OSRequirements,
    ::testing::Values(OSCase { "12.7.4", { "monterey" }, false }, OSCase { "14.5", { "monterey" }, false },
                      OSCase { "14.5", { "monterey", "futureCompat" }, true },
                      OSCase { "12.7.4", { "futureCompat", "monterey" }, true },
                      OSCase { "14.5", { "sonoma" }, true }, OSCase { "13.6", { "sonoma" }, false },
                      OSCase { "15.1", { "sonoma" }, false }, OSCase { "15.1", { "sonoma", "futureCompat" }, true },
                      OSCase { "13.6", { "sonoma", "futureCompat" }, false }),
    [](const ::testing::TestParamInfo<OSCase>& info) { return "Case" + std::to_string(info.index); });

TEST(FilesetContainer, GuiTextOnlyForRebootFilesets)
{
    FilesetContainer container(nullptr, 1, 1, 1, "A", "r", 0, 0);
    container.setProcessed(true);
    QList<QPair<QString, QString>> sent;
    QObject::connect(&container, &FilesetContainer::rebootMessageChanged,
                     [&sent](const QString& message, const QString& detail) { sent.append({ message, detail }); });
    container.setGuiText();
    EXPECT_TRUE(sent.isEmpty());
    container.properties().insert("reboot", true);
    container.setGuiText();
    container.properties().insert("guiMessage", "Restart after lunch");
    container.setGuiText();
    EXPECT_EQ(sent, (QList<QPair<QString, QString>> { { kDefaultStatusMessage(), kDefaultStatusMessageDetail() },
                                                      { "Restart after lunch", kDefaultStatusMessageDetail() } }));
}

TEST(FilesetContainer, PatchInstallerNameAndPath)
{
    FilesetContainer container(nullptr, 1, 1, 1, "A", "r", 0, 0);
    auto folder = QSharedPointer<BV::Folder>::create(300, 99, "FlatPackage-Foo.pkg", 0, 0, 0, accessRecord {}, 0,
                                                     QByteArray(), false);
    folder->path = BV::PathTool::getInstallersFolder() + "/FlatPackage-Foo.pkg";
    container.folders().insert(300, folder);
    QString name;
    QString path;
    container.getPatchInstallerNameAndPath(name, path);
    EXPECT_EQ(name, QStringLiteral("Foo.pkg"));
    EXPECT_EQ(path, folder->path + "/Foo.pkg");

    // An ".msi" folder names the file inside it; a plain package folder is the package.
    const struct {
        const char* folderName;
        const char* name;
        const char* inside;
    } cases[] = { { "Setup.msi", "Setup.msi", "/Setup.msi" }, { "Tool.pkg", "Tool.pkg", "" } };
    for (const auto& c : cases) {
        FilesetContainer other(nullptr, 2, 1, 1, "B", "r", 0, 0);
        auto installer = QSharedPointer<BV::Folder>::create(301, 99, c.folderName, 0, 0, 0, accessRecord {}, 0,
                                                            QByteArray(), false);
        installer->path = BV::PathTool::getInstallersFolder() + "/" + c.folderName;
        other.folders().insert(301, installer);
        QString foundName;
        QString foundPath;
        other.getPatchInstallerNameAndPath(foundName, foundPath);
        EXPECT_EQ(foundName, QString::fromLatin1(c.name));
        EXPECT_EQ(foundPath, installer->path + c.inside);
    }
}

TEST(FilesetContainer, StatusTimeComesFromTheClock)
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

TEST(FilesetContainer, PropertiesFromTheFileAndRootPath)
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

    QString root = BV::Platform::root();
    if (!root.endsWith('/'))
        root += '/';
    EXPECT_EQ(FilesetContainer::getRootPath(), root);
    FilesetContainer::setQAGlobalRootPath("/qa");
    EXPECT_EQ(FilesetContainer::getRootPath(), "/qa/");
    FilesetContainer::setQAGlobalRootPath(QString());
}

} // namespace
