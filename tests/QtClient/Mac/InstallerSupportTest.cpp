// Installer packages: the installer's command line and environment, its log and markers, tar
// archives, receipts written through the real stand-ins, and software-update folders.

#include "QtClient/Mac/InstallerSupport.h"

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "platform/StandInTools.h"
#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/Archives.h"
#include "tests/support/FakeProcessExecutor.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint kInstallerRevision = 345;

// The installer of these tests: prints its arguments, the package and its environment, and
// fails with 3 for a package whose path holds "fail" and with 1 for an empty path.
constexpr char kTestInstaller[] = "#!/bin/sh\n"
                                  "echo \"installer $*\"\n"
                                  "echo \"package=[$2]\"\n"
                                  "env | sort\n"
                                  "case \"$2\" in *fail*) echo failing >&2; exit 3;; esac\n"
                                  "[ -n \"$2\" ] || exit 1\n"
                                  "exit 0\n";

using bvtest::modeOf;

QString logFolder()
{
    return BV::PathTool::getInstallerLogFolder();
}

QString logPath()
{
    return qstr("%1/%2.log", logFolder(), kInstallerRevision);
}

QStringList markers()
{
    return QDir(logFolder()).entryList({ QStringLiteral(".success"), QStringLiteral(".failure") },
                                       QDir::Files | QDir::Hidden, QDir::Name);
}

gpb_installer::InstallerInfo packageInfo(const QString& identifier = {}, const QString& version = {})
{
    gpb_installer::InstallerInfo info;
    info.set_unique_identifier(identifier.toStdString());
    info.set_version(version.toStdString());
    return info;
}

bool installExecutable(const QString& name, const QByteArray& script)
{
    const QString path = QDir(BV::Platform::standInToolsFolder()).filePath(name);
    return bvtest::writeFile(path, script)
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class InstallerSupportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        QDir().mkpath(packages);
    }

    int install(QString path, const gpb_installer::InstallerInfo& info = packageInfo())
    {
        return InstallerSupport::installPackage(fileset, path, QStringLiteral("Tool"), {}, info);
    }

    QString package(const QString& name, const QByteArray& content = "package")
    {
        const QString path = packages + QLatin1Char('/') + name;
        bvtest::writeFile(path, content);
        return path;
    }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingSleeper sleeper;
    bvtest::RecordingNeighbours neighbours;
    BV::FilesetContainer fileset { nullptr, kInstallerRevision, 2, 12, QStringLiteral("Tool"), QStringLiteral("r1"), 4, 0 };
    const QString packages = bvtest::testPath(QStringLiteral("usr/local/etc/BrevaneInstallers/12"));
};

TEST_F(InstallerSupportTest, CommandLineUserAndEnvironment)
{
    struct Case {
        const char* consoleUser; // null: nobody at the console
        int threshold;
        QString uid;
        QString user;
        bool dumplog;
    };
    const QList<Case> cases = {
        { "daemon", INFO, QStringLiteral("1"), QStringLiteral("daemon"), false },
        { nullptr, INFO, QStringLiteral("0"), QStringLiteral("root"), false },
        { "no-such-user-here", INFO, QStringLiteral("0"), QStringLiteral("no-such-user-here"), false },
        { "daemon", 98, QStringLiteral("1"), QStringLiteral("daemon"), false },
        { "daemon", DEBUG, QStringLiteral("1"), QStringLiteral("daemon"), true },
        { "daemon", TRACE, QStringLiteral("1"), QStringLiteral("daemon"), true },
    };
    for (const Case& c : cases) {
        if (c.consoleUser)
            ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "ttys000-user", "ttys000" },
                                                   { USER_PROCESS, c.consoleUser, "console" } }));
        else
            ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "remote", "ttys001" } }));
        dlog_set_threshold(c.threshold);
        bvtest::FakeProcessExecutor fake;
        fake.setOutput(QStringLiteral("/bin/launchctl"), "progress\n", 0);
        const QString path = package(QStringLiteral("Tool.pkg"));

        EXPECT_EQ(install(path), 0);

        const auto calls = fake.calls();
        ASSERT_FALSE(calls.isEmpty());
        const bvtest::FakeProcessExecutor::Call& run = calls.first();
        EXPECT_EQ(run.program, QStringLiteral("/bin/launchctl"));
        QStringList expected { QStringLiteral("asuser"),   c.uid,           QStringLiteral("/usr/sbin/installer"),
                               QStringLiteral("-pkg"),     path,            QStringLiteral("-target"),
                               QStringLiteral("/"),        QStringLiteral("-verboseR"), QStringLiteral("-allowUntrusted") };
        if (c.dumplog)
            expected.append(QStringLiteral("-dumplog"));
        EXPECT_EQ(run.arguments, expected) << c.threshold;
        ASSERT_TRUE(run.environment.has_value());
        EXPECT_EQ(run.environment->keys(), (QStringList { QStringLiteral("PATH"), QStringLiteral("USER") }));
        EXPECT_EQ(run.environment->value(QStringLiteral("USER")), c.user);
        EXPECT_EQ(run.environment->value(QStringLiteral("PATH")), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin"));
        EXPECT_EQ(run.timeoutMs, -1);
        EXPECT_GE(run.outputFile, 0);
        EXPECT_TRUE(run.workingFolder.isEmpty());
        EXPECT_EQ(bvtest::readFile(logPath()), "progress\n");
        EXPECT_FALSE(QFileInfo::exists(path));
    }
    dlog_set_threshold(TRACE);
}

TEST_F(InstallerSupportTest, RunIsAnnouncedAndEnds)
{
    bvtest::FakeProcessExecutor fake;
    fake.setOutput(QStringLiteral("/bin/launchctl"), {}, 0);
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    status->setStatusText(QStringLiteral("before"));

    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg"))), 0);

    EXPECT_EQ(neighbours.statuses, (QList<bvtest::RecordingNeighbours::Status> { { 10, kInstallerRevision, 0, 0, 0 } }));
    EXPECT_EQ(neighbours.guiTexts, QStringList { QStringLiteral("Installing Tool") });
    EXPECT_EQ(status->getCurrentStatusText(), QStringLiteral("Installer done."));
    EXPECT_EQ(status->getFileName(), QString());
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Installed software: Tool. Result code: 0")));
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { std::chrono::milliseconds(50) }));
}

TEST_F(InstallerSupportTest, MissingPackageIsNotInstalled)
{
    bvtest::FakeProcessExecutor fake;
    const QString path = packages + QStringLiteral("/missing.pkg");

    EXPECT_EQ(install(path), -1);

    EXPECT_TRUE(fake.calls().isEmpty());
    EXPECT_TRUE(neighbours.statuses.isEmpty());
    EXPECT_TRUE(markers().isEmpty());
    EXPECT_TRUE(log.has("FATAL", qstr("InstallerSupport::installPackage: %1 doesn't exist", path)));
    EXPECT_TRUE(log.has("FATAL", qstr("An error occurred while deleting %1", path)));
}

TEST_F(InstallerSupportTest, ReceiptThatCannotBeWrittenFailsTheInstallation)
{
    bvtest::FakeProcessExecutor fake;
    fake.setOutput(QStringLiteral("/bin/launchctl"), {}, 0);
    // Something that is no folder where the receipts go.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/var/db/receipts")), "in the way"));

    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg")), packageInfo(QStringLiteral("com.example.tool"))), -1000);

    EXPECT_TRUE(log.has("FATAL", qstr("Could not create receipt file for payload-free PKG under %1",
                                      BV::Platform::path(QStringLiteral("/var/db/receipts/com.example.tool.plist")))));
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
}

class InstallerRunTest : public InstallerSupportTest {
protected:
    void SetUp() override
    {
        InstallerSupportTest::SetUp();
        ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("launchctl")));
        ASSERT_TRUE(installExecutable(QStringLiteral("installer"), kTestInstaller));
    }
};

TEST_F(InstallerRunTest, ExitCodeIsTheResultAndLeavesOneMarker)
{
    const mode_t oldMask = ::umask(0);
    EXPECT_EQ(install(package(QStringLiteral("first.pkg"))), 0);
    EXPECT_EQ(modeOf(logFolder()), 0755u);
    ASSERT_TRUE(bvtest::writeFile(logPath(), "output of an earlier run\n"));

    neighbours.statuses.clear();
    EXPECT_EQ(install(package(QStringLiteral("will-fail.pkg"))), 3);
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
    EXPECT_EQ(neighbours.statuses, (QList<bvtest::RecordingNeighbours::Status> { { 10, kInstallerRevision, 0, 0, 0 } }));
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), QStringLiteral("Installer done."));
    const QByteArray output = bvtest::readFile(logPath());
    EXPECT_TRUE(output.startsWith("installer -pkg " + QFile::encodeName(packages) + "/will-fail.pkg -target / "))
        << output.toStdString();
    EXPECT_TRUE(output.contains("\nfailing\n"));
    EXPECT_FALSE(output.contains("earlier run"));
    // Nothing of the daemon's environment reaches the installer.
    EXPECT_TRUE(output.contains("\nPATH=/usr/bin:/bin:/usr/sbin:/sbin\n"));
    EXPECT_TRUE(output.contains("\nUSER=root\n"));
    EXPECT_FALSE(output.contains("BVCLD_PLATFORM_ROOT"));

    EXPECT_EQ(install(package(QStringLiteral("good.pkg"))), 0);
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".success") });
    EXPECT_EQ(bvtest::readFile(logFolder() + QStringLiteral("/.success")), ".success");
    EXPECT_TRUE(bvtest::readFile(logPath()).contains("package=[" + QFile::encodeName(packages) + "/good.pkg]"));

    EXPECT_EQ(install(package(QStringLiteral("fail-again.pkg"))), 3);
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
    EXPECT_EQ(bvtest::readFile(logFolder() + QStringLiteral("/.failure")), ".failure");

    EXPECT_EQ(modeOf(logPath()), 0644u);
    EXPECT_EQ(modeOf(logFolder() + QStringLiteral("/.failure")), 0644u);
    install(package(QStringLiteral("good.pkg")));
    EXPECT_EQ(modeOf(logFolder() + QStringLiteral("/.success")), 0644u);
    ::umask(oldMask);
}

TEST_F(InstallerRunTest, WithoutTheServiceManagerToolNothingRuns)
{
    QFile::remove(QDir(BV::Platform::standInToolsFolder()).filePath(QStringLiteral("launchctl")));
    ASSERT_TRUE(bvtest::writeFile(logFolder() + QStringLiteral("/.success"), ".success"));

    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg"))), -1);

    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Installed software: Tool. Result code: -1")));
}

TEST_F(InstallerRunTest, WhatIsPlantedAtTheLogPathIsReplaced)
{
    const QString target = bvtest::testPath(QStringLiteral("private/etc/important"));
    ASSERT_TRUE(bvtest::writeFile(target, "keep me"));
    QDir().mkpath(logFolder());

    // A link, a FIFO (which would block an open for writing) and a second name of another file.
    ASSERT_TRUE(QFile::link(target, logPath()));
    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg"))), 0);
    EXPECT_EQ(bvtest::readFile(target), "keep me");
    EXPECT_FALSE(QFileInfo(logPath()).isSymLink());
    EXPECT_TRUE(bvtest::readFile(logPath()).startsWith("installer -pkg"));

    QFile::remove(logPath());
    ASSERT_EQ(::mkfifo(QFile::encodeName(logPath()).constData(), 0666), 0);
    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg"))), 0);
    EXPECT_TRUE(QFileInfo(logPath()).isFile());
    EXPECT_TRUE(bvtest::readFile(logPath()).startsWith("installer -pkg"));

    QFile::remove(logPath());
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(logPath()).constData()), 0);
    EXPECT_EQ(install(package(QStringLiteral("Tool.pkg"))), 0);
    EXPECT_EQ(bvtest::readFile(target), "keep me");
    EXPECT_TRUE(bvtest::readFile(logPath()).startsWith("installer -pkg"));
}

TEST_F(InstallerRunTest, ArchivesAreUnpackedAndOnlyWhatTheyBroughtIsUsed)
{
    // Beside the archive before it is unpacked: they stay and are not installed.
    const QString older = package(QStringLiteral("zz-older.pkg"));
    QDir().mkpath(packages + QStringLiteral("/zz-folder.pkg"));
    ASSERT_TRUE(bvtest::makeTar(packages + QStringLiteral("/zz-old.tar"), { { QStringLiteral("zz-unpacked.pkg"), "x" } }));

    const QString archive = packages + QStringLiteral("/Bundle.TAR");
    ASSERT_TRUE(bvtest::makeTar(archive, { { QStringLiteral("a.pkg"), "a" },
                                   { QStringLiteral("c.pkg"), "c" },
                                   { QStringLiteral("b.pkg"), "b" },
                                   { QStringLiteral("d.PKG"), "d" },
                                   { QStringLiteral("notes/readme.txt"), "r" } }));

    EXPECT_EQ(install(archive), 0);

    EXPECT_TRUE(bvtest::readFile(logPath()).contains("package=[" + QFile::encodeName(packages) + "/c.pkg]"));
    EXPECT_TRUE(log.has("DEBUG", qstr("After extracting, we will install Package at: %1/c.pkg", packages)));
    EXPECT_EQ(QDir(packages).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList { QStringLiteral("zz-folder.pkg"), QStringLiteral("zz-old.tar"),
                             QStringLiteral("zz-older.pkg") }));
    EXPECT_EQ(bvtest::readFile(older), "package");
}

TEST_F(InstallerRunTest, NestedArchivesAreFollowed)
{
    const QString inner = bvtest::testPath(QStringLiteral("work/inner.tar"));
    ASSERT_TRUE(bvtest::makeTar(inner, { { QStringLiteral("Nested.pkg"), "n" } }));
    const QString archive = packages + QStringLiteral("/outer.tar");
    ASSERT_TRUE(bvtest::makeTar(archive, { { QStringLiteral("inner.tar"), bvtest::readFile(inner) } }));

    EXPECT_EQ(install(archive), 0);

    EXPECT_TRUE(bvtest::readFile(logPath()).contains("package=[" + QFile::encodeName(packages) + "/Nested.pkg]"));
    EXPECT_TRUE(QDir(packages).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(InstallerRunTest, ArchiveWithoutPackageRunsTheInstallerWithAnEmptyPath)
{
    const QString archive = packages + QStringLiteral("/docs.tar");
    ASSERT_TRUE(bvtest::makeTar(archive, { { QStringLiteral("readme.txt"), "r" }, { QStringLiteral("setup.PKG"), "s" } }));

    EXPECT_EQ(install(archive), 1);

    EXPECT_TRUE(bvtest::readFile(logPath()).contains("package=[]"));
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
    EXPECT_TRUE(QDir(packages).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(InstallerRunTest, ArchiveThatYieldsNothingIsAnError)
{
    const QString archive = package(QStringLiteral("broken.tar"), "not an archive");

    EXPECT_EQ(install(archive), -1);

    EXPECT_TRUE(log.has("FATAL", qstr("InstallerSupport::installPackage: Error in decompression of %1", archive)));
    EXPECT_TRUE(neighbours.statuses.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(logPath()));
}

// The real stand-ins of the service manager, the installer and the receipt tool.
class RealInstallerTest : public InstallerSupportTest {
protected:
    void SetUp() override
    {
        InstallerSupportTest::SetUp();
        for (const char* tool : { "launchctl", "installer", "pkgutil" })
            ASSERT_TRUE(bvtest::installStandIn(QString::fromLatin1(tool)));
    }

    // A flat package of one component; with a payload or without.
    QString flatPackage(const QString& name, const QString& identifier, const QString& version, bool payload,
                        const QByteArray& exitCode = {})
    {
        QList<QPair<QString, QByteArray>> members { { QStringLiteral("PackageInfo"),
                                                      bvtest::packageInfoXml(identifier, version) } };
        const QString path = packages + QLatin1Char('/') + name;
        if (payload) {
            // A cpio archive, as the stand-in unpacks it.
            const QString archive = path + QStringLiteral(".payload");
            EXPECT_TRUE(bvtest::makeArchive(QStringLiteral("bsdtar"),
                                            { QStringLiteral("--format"), QStringLiteral("odc"), QStringLiteral("-cf") },
                                            archive, { { QStringLiteral("payload.txt"), "payload" } }));
            members.append({ QStringLiteral("Payload"), bvtest::readFile(archive) });
        }
        if (!exitCode.isEmpty())
            members.append({ QStringLiteral("StandInExitCode"), exitCode });
        EXPECT_TRUE(bvtest::makeFlatPackage(path, members));
        return path;
    }

    static QString receipts() { return BV::Platform::path(QStringLiteral("/var/db/receipts")); }

    bvtest::FakeClock clock { QDateTime(QDate(2025, 3, 4), QTime(5, 6, 7), QTimeZone::utc()) };
};

TEST_F(RealInstallerTest, PayloadFreePackageGetsTheTemplateReceiptOnce)
{
    const mode_t oldMask = ::umask(0);
    const gpb_installer::InstallerInfo info = packageInfo(QStringLiteral("com.example.free"), QStringLiteral("1.2"));

    EXPECT_EQ(install(flatPackage(QStringLiteral("Free.pkg"), QStringLiteral("com.example.free"),
                                  QStringLiteral("1.2"), false),
                      info),
              0);

    const QString plist = receipts() + QStringLiteral("/com.example.free.plist");
    const QString bom = receipts() + QStringLiteral("/com.example.free.bom");
    EXPECT_EQ(bvtest::readFile(plist),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\">\n"
              "<dict>\n"
              "        <key>InstallDate</key>\n"
              "        <date>2025-03-04T05:06:07Z</date>\n"
              "        <key>InstallPrefixPath</key>\n"
              "        <string>/</string>\n"
              "        <key>InstallProcessName</key>\n"
              "        <string>installer</string>\n"
              "        <key>PackageFileName</key>\n"
              "        <string>Free.pkg</string>\n"
              "        <key>PackageIdentifier</key>\n"
              "        <string>com.example.free</string>\n"
              "        <key>PackageVersion</key>\n"
              "        <string>1.2</string>\n"
              "</dict>\n"
              "</plist>\n");
    EXPECT_EQ(modeOf(plist), 0644u);
    EXPECT_TRUE(QFileInfo(bom).isFile());
    EXPECT_EQ(QFileInfo(bom).size(), 0);
    EXPECT_EQ(modeOf(bom), 0644u);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("No receipt found for the installed PKG. We will create one")));
    EXPECT_TRUE(bvtest::readFile(logPath()).contains("installer: The install was successful."));

    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(plist).constData(), &before), 0);
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(install(flatPackage(QStringLiteral("Free.pkg"), QStringLiteral("com.example.free"),
                                  QStringLiteral("1.2"), false),
                      info),
              0);
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(plist).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(bvtest::readFile(plist).contains("2025-03-04T05:06:07Z"));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("The installed PKG has already a receipt")));
    ::umask(oldMask);
}

TEST_F(RealInstallerTest, MarkupInTheValuesIsEscaped)
{
    const QString version = QStringLiteral("1.0 & <beta>");
    EXPECT_EQ(install(flatPackage(QStringLiteral("A&B.pkg"), QStringLiteral("com.example.markup"), version, false),
                      packageInfo(QStringLiteral("com.example.markup"), version)),
              0);

    const PListDocument receipt
        = PListDocument::fromPath(receipts() + QStringLiteral("/com.example.markup.plist"), false);
    EXPECT_EQ(receipt.value(QStringLiteral("PackageVersion")).toString(), version);
    EXPECT_EQ(receipt.value(QStringLiteral("PackageFileName")).toString(), QStringLiteral("A&B.pkg"));
    EXPECT_EQ(receipt.value(QStringLiteral("PackageIdentifier")).toString(), QStringLiteral("com.example.markup"));
}

TEST_F(RealInstallerTest, IdentifiersThatAreNoFileNamesWriteNothing)
{
    for (const QString& identifier : { QStringLiteral("../x"), QStringLiteral("a/b"), QStringLiteral(".x") }) {
        EXPECT_EQ(install(flatPackage(QStringLiteral("Odd.pkg"), QStringLiteral("com.example.odd"),
                                      QStringLiteral("1"), false),
                          packageInfo(identifier, QStringLiteral("1"))),
                  0)
            << identifier.toStdString();
        EXPECT_TRUE(log.has("FATAL", qstr("The package identifier \"%1\" is not a plain file name: no receipt is "
                                          "written",
                                          identifier)));
    }
    EXPECT_EQ(QDir(BV::Platform::path(QStringLiteral("/var/db")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList {});
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".success") });
}

TEST_F(RealInstallerTest, PackageWithPayloadLeavesItsOwnReceipt)
{
    EXPECT_EQ(install(flatPackage(QStringLiteral("Full.pkg"), QStringLiteral("com.example.full"),
                                  QStringLiteral("2.0"), true),
                      packageInfo(QStringLiteral("com.example.full"), QStringLiteral("2.0"))),
              0);

    EXPECT_TRUE(log.has("INFO", QStringLiteral("The installed PKG has already a receipt")));
    const PListDocument receipt = PListDocument::fromPath(receipts() + QStringLiteral("/com.example.full.plist"), false);
    EXPECT_EQ(receipt.value(QStringLiteral("PackageVersion")).toString(), QStringLiteral("2.0"));
    EXPECT_EQ(receipt.value(QStringLiteral("InstallProcessName")).toString(), QStringLiteral("installer"));
    EXPECT_TRUE(QFileInfo::exists(receipts() + QStringLiteral("/com.example.full.bom")));
    const QByteArray output = bvtest::readFile(logPath());
    EXPECT_TRUE(output.contains("installer:PHASE:Writing files"));
    EXPECT_TRUE(output.contains("installer:%100.000000"));
}

TEST_F(RealInstallerTest, PackageNamingAnExitCodeFails)
{
    EXPECT_EQ(install(flatPackage(QStringLiteral("Broken.pkg"), QStringLiteral("com.example.broken"),
                                  QStringLiteral("1"), true, "5\n"),
                      packageInfo(QStringLiteral("com.example.broken"), QStringLiteral("1"))),
              5);
    EXPECT_FALSE(QFileInfo::exists(receipts() + QStringLiteral("/com.example.broken.plist")));
    EXPECT_EQ(markers(), QStringList { QStringLiteral(".failure") });
    EXPECT_TRUE(bvtest::readFile(logPath()).contains("installer: The install failed."));
}

class SoftwareUpdateTest : public InstallerRunTest {
protected:
    static gpb_installer::InstallerInfo entry(const std::optional<QString>& name)
    {
        gpb_installer::InstallerInfo info = packageInfo();
        if (name)
            info.set_pkg_name(name->toStdString());
        return info;
    }

    static gpb_installer::InstallerInfoList list(const QList<std::optional<QString>>& names)
    {
        gpb_installer::InstallerInfoList result;
        for (const std::optional<QString>& name : names)
            *result.add_installer_info_list() = entry(name);
        return result;
    }

    int installUpdate(const QString& id, const gpb_installer::InstallerInfoList& packagesToInstall)
    {
        return InstallerSupport::installSoftwareUpdatePackages(fileset, QStringLiteral("Update"), id,
                                                               packagesToInstall);
    }

    const QString installers = BV::PathTool::getInstallersFolder();
};

TEST_F(SoftwareUpdateTest, EmptyListFailsAndDeletesTheFolder)
{
    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/u1/left.pkg"), "x"));

    EXPECT_EQ(installUpdate(QStringLiteral("u1"), {}), -1);

    EXPECT_FALSE(QFileInfo::exists(installers + QStringLiteral("/u1")));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Installing Software Update from the installer packages for mac is "
                                               "disabled. This should be done via MDM.")));
}

TEST_F(SoftwareUpdateTest, OneGoodPackageIsSuccess)
{
    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/u2/fail.pkg"), "x"));
    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/u2/good.pkg"), "x"));
    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/evil.pkg"), "x"));

    EXPECT_EQ(installUpdate(QStringLiteral("u2"),
                            list({ QStringLiteral("fail.pkg"), std::nullopt, QStringLiteral("../evil.pkg"),
                                   QStringLiteral("good.pkg") })),
              0);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Catalog::runInstallerWithID: package without a name")));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Catalog::runInstallerWithID: package name \"../evil.pkg\" is not a "
                                                "plain file name")));
    EXPECT_TRUE(QFileInfo::exists(installers + QStringLiteral("/evil.pkg")));
    EXPECT_FALSE(QFileInfo::exists(installers + QStringLiteral("/u2")));

    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/u3/fail.pkg"), "x"));
    EXPECT_EQ(installUpdate(QStringLiteral("u3"), list({ QStringLiteral("fail.pkg"), QStringLiteral("gone.pkg") })),
              -1);
    EXPECT_EQ(installUpdate(QStringLiteral("u4"), list({ std::nullopt })), -1);
}

TEST_F(SoftwareUpdateTest, IdsThatAreNoFolderNamesDeleteNothing)
{
    ASSERT_TRUE(bvtest::writeFile(installers + QStringLiteral("/other/keep.pkg"), "x"));
    for (const QString& id : { QString(), QStringLiteral(".."), QStringLiteral("a/b"), QStringLiteral(".") }) {
        EXPECT_EQ(installUpdate(id, list({ QStringLiteral("keep.pkg") })), -1) << id.toStdString();
        EXPECT_TRUE(log.has("FATAL", qstr("InstallerSupport: the software update id \"%1\" is not a folder name: "
                                          "nothing is installed",
                                          id)));
    }
    EXPECT_EQ(bvtest::readFile(installers + QStringLiteral("/other/keep.pkg")), "x");
    EXPECT_TRUE(markers().isEmpty());
}

} // namespace
