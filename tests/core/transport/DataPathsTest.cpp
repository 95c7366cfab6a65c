#include "core/transport/DataPathSetup.h"
#include "core/transport/DataPaths.h"
#include "core/transport/KeyFilePaths.h"

#include "core/foundation/BVSingleton.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/stat.h>

namespace {

using bvtest::testPath;

struct BuilderCase {
    const char* name;
    QString path;
    const char* expected;
};

TEST(DataPathsTest, BuildersNameTheFilesOfADataStore)
{
    const QString base = QStringLiteral("/d");
    const BuilderCase cases[] = {
        { "data fork", BV::getDataFilePath(12345, 'D', base), "/d/12300.BVD/BV12345D" },
        { "bucket 0", BV::getDataFilePath(99, 'D', base), "/d/0.BVD/BV99D" },
        { "resource fork", BV::getDataFilePath(100, 'R', base), "/d/100.BVD/BV100R" },
        { "unknown fork", BV::getDataFilePath(1, 'X', base), "" },
        { "temporary of an unknown fork", BV::getDataFilePathTemp(1, 'X', base), ".tmp" },
        { "temporary", BV::getDataFilePathTemp(7, 'D', base), "/d/0.BVD/BV7D.tmp" },
        { "CRC of a resource fork", BV::getCRCFilePath(7, 'R', base), "/d/0.BVD/BV7C-R" },
        { "admin work folder", BV::getAdminWorkFolderFilePath(base), "/d/ADMINWORK" },
        { "admin work file", BV::getAdminWorkFilePath(5, 'R', base), "/d/ADMINWORK/BV5R" },
        { "admin work of an unknown fork", BV::getAdminWorkFilePath(5, 'F', base), "" },
        { "container", BV::getFilesetRevisionContainerFilePath(345, base), "/d/FILESETS/BV345F" },
        { "booster container", BV::getFilesetRevisionContainerBoosterFilePath(12, 345, base), "/d/FILESETS/BV12v345F" },
        { "temporary booster container", BV::getTempFilesetRevisionContainerBoosterFilePath(12, 345, base),
          "/d/FILESETS/BV12v345F.tmp" },
        { "temporary container", BV::getTempFilesetRevisionContainerFilePath(345, base), "/d/FILESETS/temp-BV345F" },
        { "container in its temporary place", BV::getFilesetRevisionContainerTempLocationFilePath(345, base),
          "/d/345.fileset" },
        { "containers folder", BV::getFilesetRevisionContainerFolderFilePath(base), "/d/FILESETS" },
        { "reinstall list", BV::getReinstallXMLFilePath(ucgid_t(4294967301ull), base),
          "/d/REINSTALL/BV4294967301FR" },
        { "server containers", getServerDataPathForFilesets(base), "/d/FILESETS" },
        { "server data fork", getServerDataPathFor(base, 12345, 'D', false), "/d/12300.BVD/BV12345D" },
        { "server admin work", getServerDataPathFor(base, 12345, 'R', true), "/d/ADMINWORK/BV12345R" },
        { "server container", getServerDataPathFor(base, 9, 'F', true), "/d/FILESETS/BV9F" },
        { "server unknown kind", getServerDataPathFor(base, 9, 'M', false), "" },
        // Markers in the base are not read again.
        { "base with a marker", BV::getFilesetRevisionContainerFilePath(1, QStringLiteral("/%2")), "/%2/FILESETS/BV1F" },
    };
    for (const BuilderCase& c : cases)
        EXPECT_EQ(c.path, QString::fromUtf8(c.expected)) << c.name;
    EXPECT_EQ(getServerDataPathForFilesetIndexes("/d"), std::filesystem::path("/d/FILESETS_INDEX"));
}

TEST(DataPathsTest, FixedLocations)
{
    EXPECT_EQ(AppleClientInstallersPath(), "/usr/local/etc/BrevaneInstallers");
    EXPECT_EQ(MSClientInstallersPath(), "Documents and Settings/All Users/Application Data/Brevane/BVClient/BrevaneInstallers");
    EXPECT_EQ(logRootPath().path(), "/private/var/log");
    EXPECT_EQ(getClientUpgraderPath(), "/usr/local/sbin/bvcld-upgrader.app/Contents/MacOS/bvcld-upgrader");
    EXPECT_EQ(getScriptsBaseFolderList(),
              QStringList({ QDir::homePath() + "/Library/Application Support\\Brevane\\scripts\\", "/var/scripts/" }));
    EXPECT_EQ(GetSnapshotAssistantPath(), QDir::homePath() + "/Library/Application Support/Brevane/SnapshotAssistant");
}

TEST(DataPathsTest, ProgramsFolderComesFromTheSourcesOnlyForExactlyOne)
{
    qputenv("RUN_FROM_SOURCES", "true");
    EXPECT_EQ(getBrevaneProgramsPath(), "/usr/local/brevane");
    EXPECT_EQ(getDBEncryptionKeyPath("2"), "/usr/local/brevane/certs/db_symmetric_key2.aes");
    qputenv("RUN_FROM_SOURCES", "1");
    EXPECT_TRUE(getBrevaneProgramsPath().endsWith("/MDM/out"));
    EXPECT_NE(getBrevaneProgramsPath(), "/MDM/out");
    qunsetenv("RUN_FROM_SOURCES");
    setUnitTesting();
    EXPECT_TRUE(getBrevaneProgramsPath().endsWith("/MDM/out"));
    EXPECT_EQ(getDBEncryptionKeyPath("2"), BV::bvcldSymmetricKeyPath());
}

TEST(DataPathsTest, PerUserSettingsRoundTrip)
{
    EXPECT_TRUE(getImportExportPath().isEmpty());
    storeImportExportPath("/exports");
    storePreferencesPath("/prefs");
    EXPECT_EQ(getImportExportPath(), "/exports");
    EXPECT_EQ(getPreferencesPath(), "/prefs");
}

TEST(DataPathsTest, EmptyNameGivesTheBaseEvenWhenItCannotBeMade)
{
    ASSERT_TRUE(bvtest::writeFile(testPath("in-the-way"), "x"));
    const QString base = testPath("in-the-way/base");
    QString output = QStringLiteral("old");
    EXPECT_TRUE(setupBrevanePath(base, QString(), output, true, false));
    EXPECT_EQ(output, base);
    EXPECT_FALSE(QFileInfo::exists(base));
}

TEST(DataPathsTest, ExistingOutputIsLeftAlone)
{
    const QString folder = testPath("base/kept");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    QString output;
    EXPECT_TRUE(setupBrevanePath(testPath("base"), "kept", output, true, true));
    EXPECT_EQ(output, folder);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(DataPathsTest, MissingOutputIsMadeOrReported)
{
    bvtest::LogCapture log;
    QString output;
    EXPECT_TRUE(setupBrevanePath(testPath("made"), "folder", output, true, false));
    EXPECT_TRUE(QFileInfo(output).isDir());

    ASSERT_TRUE(bvtest::writeFile(testPath("file"), "x"));
    EXPECT_FALSE(setupBrevanePath(testPath("file"), "folder", output, true, false));
    EXPECT_EQ(output, testPath("file/folder"));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to setup brevane path %1, possible directory create problem - "
                                                "you have root permissions, right?")
                                     .arg(testPath("file/folder"))));
}

TEST(DataPathsTest, ServerSetUpStopsAtTheDatabaseFolder)
{
    ASSERT_TRUE(bvtest::writeFile(testPath("server-file"), "x"));
    const QString base = testPath("server-file/server");
    EXPECT_FALSE(serverSetBasePath(base));
    EXPECT_EQ(BV_XSERVER_LOGFILE_PATH, testPath("private/var/log/bvxserver.log"));
    EXPECT_EQ(BV_SERVER_PRIVATE_TEMP_DIR, testPath("private/tmp"));
    EXPECT_TRUE(QFileInfo(BV_SERVER_PRIVATE_TEMP_DIR).isDir());
    EXPECT_EQ(BV_SERVER_DEFAULT_FOLDER, base);
    EXPECT_EQ(BV_SERVER_DATABASE_PATH, base + "/DB");
    EXPECT_TRUE(BV_SERVER_DEFAULT_DATA_FOLDER.isEmpty());
    EXPECT_TRUE(BV_SERVER_CONFIG_FILE_PATH.isEmpty());
    EXPECT_TRUE(DOTENV_FILE_PATH.isEmpty());
}

TEST(DataPathsTest, ServerSetUpFillsEveryVariable)
{
    const QString base = testPath("usr/local/brevane/bvxserver");
    EXPECT_TRUE(serverSetBasePath(base));
    EXPECT_EQ(BV_SERVER_DATABASE_PATH, base + "/DB");
    EXPECT_EQ(BV_SERVER_DEFAULT_DATA_FOLDER, base + "/Data Folder");
    EXPECT_TRUE(QFileInfo(BV_SERVER_DEFAULT_DATA_FOLDER).isDir());
    EXPECT_EQ(BV_SERVER_LOCKFILE_PATH, base + "/Data Folder/updateServerLockFile");
    EXPECT_EQ(BV_SERVER_ROOT_DIRECTORY, bvtest::testRoot());
    EXPECT_TRUE(QFileInfo(testPath("private/var/log/BVAdmin Audit")).isDir());
    EXPECT_EQ(DOTENV_FILE_PATH, testPath("usr/local/etc/brevane/.env"));
}

TEST(DataPathsTest, BoosterSetUpIgnoresItsArgument)
{
    EXPECT_TRUE(boosterSetBasePath("/anything"));
    const QString dataFolder = BOOSTER_DATA_FOLDER;
    EXPECT_EQ(dataFolder, testPath("private/var/BVBooster/Data Folder"));
    EXPECT_EQ(BOOSTER_PRIVATE_VAR_BVBOOSTER_FILESETS, dataFolder + "/FILESETS");
    EXPECT_TRUE(QFileInfo(BOOSTER_PRIVATE_VAR_BVBOOSTER_FILESETS).isDir());
    EXPECT_EQ(BOOSTER_TRUST_STORE, testPath("private/var/Brevane/trust_store"));
    EXPECT_TRUE(boosterSetBasePath("/something else"));
    EXPECT_EQ(BOOSTER_DATA_FOLDER, dataFolder);
}

TEST(DataPathsTest, AdminAndGuiSetUpsUseTheUsersProductFolder)
{
    qputenv("HOME", bvtest::testPath("home/amy").toUtf8());
    setupBrevaneAdminPaths();
    const QString product = testPath("home/amy/Library/Application Support/Brevane");
    EXPECT_EQ(BV_ADMIN_CLIENT_MONITOR_LOGFILE_PATH, product + "/Client Logs");
    EXPECT_TRUE(QFileInfo(BV_ADMIN_SNAPSHOT_FOLDER_PATH).isDir());
    EXPECT_FALSE(QFileInfo::exists(BV_ADMIN_LOGFILE_PATH));

    setupbvGUISetPaths();
    EXPECT_EQ(BV_GUI_LOGFILE_PATH, product + "/BVGUI.log");
    EXPECT_EQ(BV_GUI_CUSTOM_DIR_PATH,
              QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../custom") + "/");
}

TEST(DataPathsTest, ReadableByQt)
{
    ASSERT_TRUE(bvtest::writeFile(testPath("readable"), "x"));
    EXPECT_TRUE(isFilePathReadableByQt(testPath("readable")));
    EXPECT_TRUE(isFilePathReadableByQt(bvtest::testRoot()));
    EXPECT_FALSE(isFilePathReadableByQt(testPath("absent")));
}

// The source-tree folder's "MDM/out", as the build names it.
QString sourceTreePrograms()
{
    setUnitTesting();
    return getBrevaneProgramsPath();
}

TEST(DataPaths, ProgramsAndCertificatesFolders)
{
    const struct {
        const char* runFromSources;
        bool fromSources;
    } cases[] = { { nullptr, false }, { "true", false }, { "0", false }, { "1", true } };
    for (const auto& c : cases) {
        if (c.runFromSources)
            setenv("RUN_FROM_SOURCES", c.runFromSources, 1);
        else
            unsetenv("RUN_FROM_SOURCES");
        const QString programs = getBrevaneProgramsPath();
        if (c.fromSources) {
            EXPECT_TRUE(programs.endsWith("/MDM/out")) << qPrintable(programs);
            EXPECT_TRUE(QFileInfo::exists(programs.chopped(8) + "/CMakeLists.txt")) << qPrintable(programs);
        } else {
            EXPECT_EQ(programs, "/usr/local/brevane") << c.runFromSources;
        }
        EXPECT_EQ(getCertsDir(), programs + "/certs") << c.runFromSources;
    }
    unsetenv("RUN_FROM_SOURCES");
    EXPECT_EQ(getDBEncryptionKeyPath(), "/usr/local/brevane/certs/db_symmetric_key.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("-2"), "/usr/local/brevane/certs/db_symmetric_key-2.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("%1"), "/usr/local/brevane/certs/db_symmetric_key%1.aes");
}

TEST(DataPaths, UnderUnitTestsTheSourceTreeAndTheProvisionedKeyFile)
{
    setenv("RUN_FROM_SOURCES", "1", 1);
    const QString fromSources = getBrevaneProgramsPath();
    unsetenv("RUN_FROM_SOURCES");
    EXPECT_EQ(sourceTreePrograms(), fromSources);
    BV::setBvcldKeyFileProvider([] { return BV::BvcldKeyFileSettings { QString(), "/opt/keys/provisioned.aes" }; });
    EXPECT_EQ(getDBEncryptionKeyPath(), "/opt/keys/provisioned.aes");
    EXPECT_EQ(getDBEncryptionKeyPath("-x"), "/opt/keys/provisioned.aes");
    BV::setBvcldKeyFileProvider(nullptr);
}

TEST(KeyFilePaths, DefaultsLieInTheCertificatesFolderAndSettingsMoveThem)
{
    const QString certs = BV::Platform::path("/usr/local/brevane/certs");
    EXPECT_EQ(BV::bvcldPrivateKeyPath(), certs + "/bvcld_privatekey.der");
    EXPECT_EQ(BV::bvcldSymmetricKeyPath(), certs + "/bvcld_symmetrickey.aes");

    const struct {
        QString setting;
        QString path;
    } cases[] = {
        { QString(), certs + "/bvcld_symmetrickey.aes" },
        { "site.aes", certs + "/site.aes" },
        { "keys/site.aes", certs + "/keys/site.aes" },
        { "/usr/local/etc/keys/site.aes", BV::Platform::path("/usr/local/etc/keys/site.aes") },
        { "/opt/keys//site.aes", "/opt/keys/site.aes" },
    };
    for (const auto& c : cases) {
        BV::setBvcldKeyFileProvider([&] { return BV::BvcldKeyFileSettings { c.setting, c.setting }; });
        EXPECT_EQ(BV::bvcldSymmetricKeyPath(), c.path) << qPrintable(c.setting);
        EXPECT_EQ(BV::bvcldPrivateKeyPath(),
                  c.setting.isEmpty() ? certs + "/bvcld_privatekey.der" : c.path)
            << qPrintable(c.setting);
    }
    BV::setBvcldKeyFileProvider(nullptr);
}

} // namespace
