// The stand-in of the preferences tool: domains as property lists under the platform root.

#include "core/foundation/Utilities.h"

#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class DefaultsStandIn : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("defaults"))); }

    static BV::ProcessResult defaults(const QStringList& arguments)
    {
        return BV::Utilities::runProcess(QStringLiteral("defaults"), arguments, 10000);
    }
    // A shell line, as the system probes run it.
    static BV::ProcessResult shell(const QString& line)
    {
        return BV::Utilities::runProcess(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), line }, 10000);
    }
    static QString userDomainFile(const QString& name)
    {
        const QString home = ::geteuid() == 0 ? QStringLiteral("private/var/root")
                                              : QStringLiteral("Users/") + QString::fromLocal8Bit(qgetenv("USER"));
        return bvtest::testPath(home + QStringLiteral("/Library/Preferences/") + name + QStringLiteral(".plist"));
    }
};

TEST_F(DefaultsStandIn, WrittenValuesReadBackInTheToolsTextForm)
{
    const QString domain = QStringLiteral("com.example.app");
    struct Case {
        QStringList write;
        QByteArray printed;
        QByteArray type;
    };
    const Case cases[] = {
        { { "name", "Anna's Mac" }, "Anna's Mac\n", "string" },
        { { "count", "-int", "42" }, "42\n", "integer" },
        { { "ratio", "-float", "1.5" }, "1.5\n", "float" },
        { { "enabled", "-bool", "YES" }, "1\n", "boolean" },
        { { "languages", "-array", "en-US", "de" }, "(\n    \"en-US\",\n    de\n)\n", "array" },
        { { "limits", "-dict", "low", "-int", "1", "name", "a b" }, "{\n    low = 1;\n    name = \"a b\";\n}\n",
          "dictionary" },
    };
    for (const Case& c : cases) {
        const std::string key = c.write.first().toStdString();
        EXPECT_EQ(defaults(QStringList { "write", domain } + c.write).exitCode, 0) << key;
        const BV::ProcessResult read = defaults({ "read", domain, c.write.first() });
        EXPECT_EQ(read.exitCode, 0) << key;
        EXPECT_EQ(read.output, c.printed) << key;
        EXPECT_EQ(defaults({ "read-type", domain, c.write.first() }).output, "Type is " + c.type + "\n") << key;
    }
    EXPECT_EQ(defaults({ "write", domain, "languages", "-array-add", "fr" }).exitCode, 0);
    EXPECT_EQ(defaults({ "read", domain, "languages" }).output, "(\n    \"en-US\",\n    de,\n    fr\n)\n");

    // Stored in the running user's preferences under the platform root, as a binary list.
    EXPECT_TRUE(bvtest::readFile(userDomainFile(domain)).startsWith("bplist00"));

    EXPECT_EQ(defaults({ "delete", domain, "count" }).exitCode, 0);
    const BV::ProcessResult deleted = defaults({ "read", domain, "count" });
    EXPECT_EQ(deleted.exitCode, 1);
    EXPECT_TRUE(deleted.output.isEmpty());
    EXPECT_EQ(defaults({ "write", domain, "count", "-int", "many" }).exitCode, 1);
}

TEST_F(DefaultsStandIn, MissingDomainsKeysAndBadNames)
{
    const BV::ProcessResult missing = defaults({ "read", "com.example.none" });
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.output.isEmpty());
    EXPECT_EQ(defaults({ "delete", "com.example.none" }).exitCode, 1);
    EXPECT_EQ(defaults({ "frobnicate" }).exitCode, 1);

    // Names that would leave the preferences folder or the platform root write nothing.
    for (const QString& domain : { QStringLiteral("../escape"), QStringLiteral(".hidden"),
                                   QStringLiteral("/../../tmp/escape") })
        EXPECT_EQ(defaults({ "write", domain, "k", "v" }).exitCode, 1) << domain.toStdString();
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/escape.plist")));

    // A domain file that is not a regular file is refused at once, never read.
    const QString fifo = userDomainFile(QStringLiteral("com.example.fifo"));
    ASSERT_TRUE(bvtest::writeFile(fifo, ""));
    ASSERT_TRUE(QFile::remove(fifo));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(defaults({ "read", "com.example.fifo" }).exitCode, 1);
    EXPECT_LT(timer.elapsed(), 5000);
}

TEST_F(DefaultsStandIn, SharedDomainsAndPathDomains)
{
    // A path names a file under the platform root; ".plist" is added.
    EXPECT_EQ(defaults({ "write", "/Library/Preferences/com.example.shared", "site", "north" }).exitCode, 0);
    EXPECT_TRUE(QFile::exists(bvtest::testPath("Library/Preferences/com.example.shared.plist")));
    EXPECT_EQ(defaults({ "read", "/Library/Preferences/com.example.shared.plist", "site" }).output, "north\n");

    // A domain read finds the shared file when the user has none, and the user's value first.
    EXPECT_EQ(defaults({ "read", "com.example.shared", "site" }).output, "north\n");
    EXPECT_EQ(defaults({ "write", "com.example.shared", "site", "south" }).exitCode, 0);
    EXPECT_EQ(defaults({ "read", "com.example.shared", "site" }).output, "south\n");
    EXPECT_EQ(defaults({ "read", "/Library/Preferences/com.example.shared", "site" }).output, "north\n");
}

TEST_F(DefaultsStandIn, GlobalLocaleAndLanguagesAsTheSystemProbesReadThem)
{
    // Without values of its own the global domain answers from the process's locale.
    EXPECT_EQ(shell(QStringLiteral("LC_ALL=de_DE.UTF-8 defaults read -g AppleLocale")).output, "de_DE\n");
    EXPECT_EQ(shell(QStringLiteral("LC_ALL=de_DE.UTF-8 defaults read -g AppleLanguages")).output,
              "(\n    \"de-DE\"\n)\n");
    EXPECT_EQ(shell(QStringLiteral("LC_ALL= LC_MESSAGES= LANG=C defaults read -g AppleLocale")).output, "en_US\n");

    // Written values win; the language list follows the locale unless it is set too.
    EXPECT_EQ(defaults({ "write", "-g", "AppleLocale", "fr_CA@currency=EUR" }).exitCode, 0);
    EXPECT_EQ(shell(QStringLiteral("defaults read -g AppleLocale")).output, "fr_CA@currency=EUR\n");
    EXPECT_EQ(shell(QStringLiteral("defaults read NSGlobalDomain AppleLanguages")).output, "(\n    \"fr-CA\"\n)\n");
    EXPECT_EQ(defaults({ "write", "-globalDomain", "AppleLanguages", "-array", "fr-CA", "en-CA" }).exitCode, 0);
    EXPECT_EQ(shell(QStringLiteral("defaults read -g AppleLanguages")).output,
              "(\n    \"fr-CA\",\n    \"en-CA\"\n)\n");
    EXPECT_TRUE(QFile::exists(userDomainFile(QStringLiteral(".GlobalPreferences"))));
}

} // namespace
