// The pieces of bvcld's start-up in process, and what the built program and its sandbox hold.

#include "QtClient/daemon/StartUp.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/settings/CustomFields.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/FakeTime.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Records each wait; the third 5 s step ends the "Installer" process.
class InstallerEndingSleeper : public bvtest::RecordingSleeper {
public:
    explicit InstallerEndingSleeper(QProcess& installer)
        : m_installer(installer)
    {
    }
    void sleep(std::chrono::milliseconds duration) override
    {
        bvtest::RecordingSleeper::sleep(duration);
        if (waits().size() == 4) {
            m_installer.kill();
            m_installer.waitForFinished(5000);
        }
    }

private:
    QProcess& m_installer;
};

void placeMarker(const QByteArray& answer)
{
    ASSERT_TRUE(bvtest::installStandIn("getconf"));
    QDir().mkpath(bvtest::testPath("private/var/db/bvcld-getconf"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/db/bvcld-getconf/DARWIN_USER_CACHE_DIR"), answer));
    QDir().mkpath(bvtest::testPath("var/folders/ab/C"));
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("var/folders/ab/C/DeferredInstallFixup.file_list"), "x"));
}

TEST(StartUpTest, InstallerWaitIs15SecondsThen5SecondStepsWhileInstallerRuns)
{
    placeMarker("/var/folders/ab/C/\n");
    EXPECT_EQ(BV::StartUp::deferredInstallMarkerPath(),
              bvtest::testPath("var/folders/ab/C/DeferredInstallFixup.file_list"));

    // A copy of sleep named "Installer".
    const QString installerPath = bvtest::testPath("Installer");
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), installerPath));
    QProcess installer;
    installer.start(installerPath, { "600" });
    ASSERT_TRUE(installer.waitForStarted());

    InstallerEndingSleeper sleeper(installer);
    EXPECT_TRUE(BV::StartUp::waitForPendingInstallation());
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 15000ms, 5000ms, 5000ms, 5000ms }));
}

TEST(StartUpTest, NoWaitWithoutMarkerOrWithAnEmptyAnswer)
{
    bvtest::RecordingSleeper sleeper;
    ASSERT_TRUE(bvtest::installStandIn("getconf"));
    EXPECT_EQ(BV::StartUp::deferredInstallMarkerPath(), QString()); // getconf knows no answer
    EXPECT_FALSE(BV::StartUp::waitForPendingInstallation());

    placeMarker("/var/folders/none/\n");
    EXPECT_FALSE(BV::StartUp::waitForPendingInstallation());

    placeMarker("\n");
    EXPECT_EQ(BV::StartUp::deferredInstallMarkerPath(), QString());
    EXPECT_FALSE(BV::StartUp::waitForPendingInstallation());
    EXPECT_TRUE(sleeper.waits().empty());
}

TEST(StartUpTest, PushIntervalFromTheEnvironmentText)
{
    struct Case {
        QByteArray text;
        bool isSet;
        std::int32_t expected;
    };
    const Case cases[] = {
        { "", false, 15000 }, { "2500", true, 2500 },       { "", true, 0 },
        { "fast", true, 0 },  { "99999999999", true, 0 },   { "-5", true, -5 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(BV::StartUp::pushIntervalMs(c.text, c.isSet), c.expected) << c.text.constData();
}

TEST(StartUpTest, LegacyCustomFieldsAreOneList)
{
    EXPECT_EQ(BV::defaultOldCF(), (QStringList { "department", "building", "location", "monitor_id" }));
    EXPECT_EQ(&BV::defaultOldCF(), &BV::defaultOldCF());
}

TEST(StartUpDeathTest, ExceptionOutOfMainExitsWith70)
{
    EXPECT_EXIT(std::exit(BV::StartUp::runGuarded([]() -> int { throw std::runtime_error("escaped"); })),
                ::testing::ExitedWithCode(70), "CATASTROPHIC ERROR");
    EXPECT_EXIT(std::exit(BV::StartUp::runGuarded([]() -> int { throw 42; })), ::testing::ExitedWithCode(70),
                "CATASTROPHIC ERROR");
    EXPECT_EQ(BV::StartUp::runGuarded([] { return 3; }), 3);
}

// The built program and the sandbox script hold no key.
TEST(StartUpTest, ProgramHoldsNoKeyAndTheSandboxKeyFilesAreOwnerOnly)
{
    QFile program(bvtest::buildPaths::bvcldProgram());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    EXPECT_FALSE(bytes.contains("PRIVATE KEY-----"));
    // Resource entry names are stored as UTF-16 big-endian.
    for (const char* name : { "bvcld_privatekey.der", "bvcld_symmetrickey.aes" }) {
        QByteArray utf16;
        for (const char c : QByteArray(name))
            utf16.append('\0').append(c);
        EXPECT_FALSE(bytes.contains(utf16)) << name;
    }

    const QString sandbox = bvtest::testPath("sandbox");
    QProcess script;
    script.start(bvtest::buildPaths::source(QStringLiteral("scripts/sandbox.sh")), { sandbox });
    ASSERT_TRUE(script.waitForFinished(60000));
    ASSERT_EQ(script.exitCode(), 0) << script.readAllStandardError().constData();
    for (const char* name : { "bvcld_privatekey.der", "bvcld_symmetrickey.aes" }) {
        struct stat info {};
        const QByteArray path = QFile::encodeName(sandbox + "/usr/local/brevane/certs/" + name);
        ASSERT_EQ(::stat(path.constData(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        EXPECT_GT(info.st_size, 0) << name;
    }
    EXPECT_EQ(QFileInfo(sandbox + "/usr/local/brevane/certs/bvcld_symmetrickey.aes").size(), 57);
    EXPECT_TRUE(QFileInfo(sandbox + "/usr/local/libexec/bvcld-stand-ins/getconf").isExecutable());
}

} // namespace

namespace {

TEST(StartUpTest, MoveAppSettingMovesOneKeyBetweenApplications)
{
    {
        std::unique_ptr<QSettings> source
            = BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, "Source");
        source->setValue("moved", 7);
        source->setValue("kept", 8);
    }
    move_app_setting("moved", "Source", "Target");
    move_app_setting("absent", "Source", "Target");

    std::unique_ptr<QSettings> source
        = BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, "Source");
    EXPECT_FALSE(source->contains("moved"));
    EXPECT_EQ(source->value("kept").toInt(), 8);
    const QString targetPath = QFileInfo(source->fileName()).absolutePath() + "/Target.ini";
    EXPECT_TRUE(targetPath.startsWith(bvtest::testRoot()));
    QSettings target(targetPath, QSettings::IniFormat);
    EXPECT_EQ(target.allKeys(), QStringList { "moved" });
    EXPECT_EQ(target.value("moved").toInt(), 7);
}

} // namespace

namespace {

TEST(StartUpTest, OnceExitCodeNeedsEveryRevisionActive)
{
    BV::Catalog catalog(false);
    EXPECT_EQ(BV::StartUp::onceExitCode(catalog), 0);
    catalog._inventory.insert(1, bvtest::makeContainer(catalog, 1, 1, 1, 4)); // active
    EXPECT_EQ(BV::StartUp::onceExitCode(catalog), 0);
    catalog._inventory.insert(2, bvtest::makeContainer(catalog, 2, 1, 2, 5)); // passive
    EXPECT_EQ(BV::StartUp::onceExitCode(catalog), 1);
}

} // namespace
