// The one-shot modes of the built bvcld: arguments in, output and exit code out.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/daemon/StartUp.h"
#include "core/foundation/BrevaneVersion.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/LoopbackPort.h"

#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

namespace {

using bvtest::BvcldRun;
using bvtest::runBvcld;

QByteArray versionLine()
{
    return "bvcld " + BrevaneVersion().toString(3).toUtf8() + "\n";
}

QString customFieldFile()
{
    return bvtest::testPath(QStringLiteral("private/var/Brevane/custom.ini"));
}

struct ModeCase {
    const char* name;
    QStringList arguments;
    QByteArray out; // the whole standard output
    QByteArray err; // the whole standard error
    int exitCode;
};

TEST(BvcldModesTest, ArgumentsGiveTheirOutputAndExitCode)
{
    const QByteArray usage = BV::StartUp::usageText().toUtf8();
    const QByteArray revision = "bvcld " + BrevaneVersion().build().toUtf8() + " (" + BrevaneVersion().revision().toUtf8()
        + ")\n";
    const ModeCase cases[] = {
        { "version wins before help", { "-V", "-h" }, versionLine(), "", 0 },
        { "help wins before version", { "-h", "-V" }, usage, "", 1 },
        { "long help", { "-help" }, usage, "", 1 },
        { "usual spellings of help and version", { "--help", "--version" }, usage, "", 1 },
        { "usual spelling of version", { "--version" }, versionLine(), "", 0 },
        { "ignored elements are named before the users are listed", { "-u", "--frobnicate", "-c", "x.plist", "-D",
          "-u" }, "Fetching GUI logins\nFetching current logged on non-local users (can take some time)...\n-- done --\n",
          "bvcld: ignoring unknown option --frobnicate\nbvcld: ignoring -D, an option this daemon does not "
          "implement\n", 1 },
        { "users come after a complete scan", { "-u", "-V" }, versionLine(), "", 0 },
        { "revision", { "-VV" }, revision, "", 0 },
        { "architecture", { "-arch" }, "64 bit\n", "", 64 },
        { "path element is examined again", { "-c", "-V" }, versionLine(), "", 0 },
        { "unknown and unimplemented options are ignored", { "-log", "-D", "-console", "--bogus", "-V" }, versionLine(),
          "", 0 },
        { "delete without key", { "-deletecustomfield", "-value", "x" }, "",
          "the value of the -key parameter must be specified, and it must not be empty\n", 1 },
        { "port not a number", { "-clearCertificate", "-serverHost", "h.invalid", "-serverPort", "20x" }, "",
          "Invalid port specified: 20x\n", 1 },
        { "port too large", { "-clearCertificate", "-serverHost", "h.invalid", "-serverPort", "99999999999" }, "",
          "Invalid port specified: 99999999999\n", 1 },
        { "port missing", { "-clearCertificate", "-serverHost", "h.invalid", "-serverPort" }, "",
          "You need to specify the server port after the serverPort parameter.\n", 1 },
        { "host missing", { "-clearCertificate", "-serverHost" }, "",
          "You need to specify the server host after the serverHost parameter.\n", 1 },
        { "token missing", { "-clearCertificate", "-serverHost", "h.invalid", "-token" },
          "Making request to h.invalid:20443\n",
          "You need to specify the token after the -token parameter.\n", 1 },
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const BvcldRun run = runBvcld(c.arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(run.exitCode, c.exitCode);
    }
}

TEST(BvcldModesTest, UsageNamesTheOwnOptions)
{
    const QString usage = BV::StartUp::usageText();
    EXPECT_TRUE(usage.startsWith(QStringLiteral("bvcld <params>:\n-help/-h, this help message\n")));
    EXPECT_TRUE(usage.contains(QStringLiteral("\n--once, quit once the first pass after the logon leaves nothing to "
                                              "install: exit 0 when every fileset revision is active, else 1; exit 3 "
                                              "when no logon succeeds within 155 s\n")))
        << usage.toStdString();
    EXPECT_TRUE(usage.contains(QStringLiteral("\n        -token -, reads the token from standard input")));
    EXPECT_TRUE(usage.endsWith(QStringLiteral("\n")));
}

TEST(BvcldModesTest, WriteWithoutValueCreatesTheFileAndStoresNull)
{
    ASSERT_FALSE(QFile::exists(customFieldFile()));
    const BvcldRun run = runBvcld({ "-writecustomfield", "-key", "custom_string_16" });
    EXPECT_EQ(run.out, "set key 'custom_string_16' to value 'NULL'\n");
    EXPECT_EQ(run.exitCode, 0);

    EXPECT_EQ(QFile::permissions(customFieldFile()), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                          | QFile::WriteUser);
    QSettings file(customFieldFile(), QSettings::IniFormat);
    EXPECT_EQ(file.allKeys(), (QStringList { "building", "custom_string_16", "department", "location", "monitor_id" }));
    EXPECT_FALSE(file.value("custom_string_16").isValid());
}

TEST(BvcldModesTest, WriteThenDeleteAKey)
{
    EXPECT_EQ(runBvcld({ "-custom_write", "-key", "a", "-value", "first", "-value", "second" }).out,
              "set key 'a' to value 'second'\n");
    EXPECT_EQ(QSettings(customFieldFile(), QSettings::IniFormat).value("a").toString(), "second");

    const BvcldRun removed = runBvcld({ "-deletecustomfield", "-key", "a", "-silent" });
    EXPECT_EQ(removed.out, "");
    EXPECT_EQ(removed.exitCode, 0);
    EXPECT_FALSE(QSettings(customFieldFile(), QSettings::IniFormat).contains("a"));
}

TEST(BvcldModesTest, UnwritableCustomFieldFileIsRejected)
{
    // A folder in the file's place can never be written as a file.
    ASSERT_TRUE(QDir().mkpath(customFieldFile()));
    const BvcldRun run = runBvcld({ "-writecustomfield", "-key", "k", "-value", "v" });
    EXPECT_EQ(run.err, "the custom.ini file at '" + customFieldFile().toUtf8() + "'' cannot be written to.\n");
    EXPECT_EQ(run.exitCode, 1);
}

TEST(BvcldModesTest, StatusPrintsTheSavedCatalog)
{
    {
        BV::Catalog catalog(false);
        catalog._modelNumber = 4711;
        ASSERT_TRUE(catalog.saveCatalog());
    }
    const BvcldRun run = runBvcld({ "-s" });
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("**Brevane Client Status**")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("Current Model Number: 4711\n")) << run.out.constData();
}

TEST(BvcldModesTest, FingerprintIsStoredAndCleared)
{
    const BvcldRun first = runBvcld({ "-fingerprint" });
    ASSERT_EQ(first.exitCode, 0);
    ASSERT_TRUE(first.out.endsWith('\n'));
    ASSERT_GT(first.out.size(), 1);
    EXPECT_EQ(runBvcld({ "-fingerprint" }).out, first.out);

    const BvcldRun cleared = runBvcld({ "-clearStoredFingerprint" });
    EXPECT_EQ(cleared.out, "fingerprint removed\n");
    EXPECT_EQ(cleared.exitCode, 0);
}

TEST(BvcldModesTest, UsersAreListedAfterTheScan)
{
    const BvcldRun run = runBvcld({ "-u", "-v" });
    EXPECT_TRUE(run.out.startsWith("Fetching GUI logins\n")) << run.out.constData();
    EXPECT_TRUE(run.out.contains("Fetching current logged on non-local users (can take some time)...\n"));
    EXPECT_TRUE(run.out.endsWith("-- done --\n"));
    EXPECT_EQ(run.exitCode, 1);
}

// The host of the settings file shows which file the certificate removal read.
void writeSettings(const QString& path, const QString& server)
{
    ASSERT_TRUE(bvtest::writeFile(path,
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD "
                                  "PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist "
                                  "version=\"1.0\">\n<dict>\n<key>server</key>\n<string>"
                                      + server.toUtf8() + "</string>\n</dict>\n</plist>\n"));
}

TEST(BvcldModesTest, ConfigurationPathOption)
{
    QDir().mkpath(bvtest::testPath("usr/local/etc"));
    writeSettings(bvtest::testPath("usr/local/etc/bvcld.plist"), "default.invalid");
    writeSettings(bvtest::testPath("other.plist"), "other.invalid");
    const QString port = QString::number(bvtest::freeLoopbackPort());

    const BvcldRun last = runBvcld({ "-clearCertificate", "-token", "t", "-serverPort", port, "-c" });
    EXPECT_TRUE(last.out.startsWith("Making request to default.invalid:" + port.toUtf8() + "\n")) << last.out.constData();
    const BvcldRun given
        = runBvcld({ "-clearCertificate", "-token", "t", "-serverPort", port, "--path", bvtest::testPath("other.plist") });
    EXPECT_TRUE(given.out.startsWith("Making request to other.invalid:" + port.toUtf8() + "\n")) << given.out.constData();
}

TEST(BvcldModesTest, CertificateRemovalDefaultsToPort20443)
{
    // Nothing answers: the request fails and says so. The port stays this test's meanwhile.
    if (bvtest::holdLoopbackPort(20443) == 0)
        GTEST_SKIP() << "port 20443 on 127.0.0.1 is taken here: the default is not checked";
    const BvcldRun run = runBvcld({ "-clearCertificate", "-serverHost", "127.0.0.1", "-token", "t" });
    EXPECT_TRUE(run.out.startsWith("Making request to 127.0.0.1:20443\nUsing token.\n")) << run.out.constData();
    EXPECT_EQ(run.exitCode, 1);
}

} // namespace
