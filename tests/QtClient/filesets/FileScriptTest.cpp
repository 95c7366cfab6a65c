// Script runs of fileset files: results, time limits, environment, arguments and the script log.

#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/File.h"
#include "platform/PlatformRoot.h"
#include "platform/StandInTools.h"
#include "tests/QtClient/filesets/ScriptTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

constexpr quint32 kRevision = 345;

using bvtest::runData;
using bvtest::scriptFile;
using bvtest::scriptLogPath;
using bvtest::writeScript;

// Stands for the main controller: replaces the inventory reference "%serial%".
class SerialReplacement : public BV::ControllerServices {
public:
    SerialReplacement() { BV::ControllerServices::setRegistered(this); }
    ~SerialReplacement() override { BV::ControllerServices::setRegistered(nullptr); }
    void rebootNow(bool) override {}
    bool isImagingMode() const override { return false; }
    QString replaceCacheValues(const QString& text) const override
    {
        return QString(text).replace(QStringLiteral("%serial%"), QStringLiteral("C02X"));
    }
};

class FileScriptTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        BV::File::setQARootPath(QString());
    }

    QString script(const QString& name, const QByteArray& text)
    {
        const QString path = bvtest::testPath(QStringLiteral("Applications/Tool/") + name);
        EXPECT_TRUE(writeScript(path, text));
        return path;
    }

    bvtest::LogCapture log { TRACE };
};

TEST(FileScriptLimit, ComputedLimits)
{
    const struct {
        std::optional<quint32> seconds;
        int minutes;
        qint64 limit;
    } cases[] = {
        { std::nullopt, 0, 86400 },
        { std::nullopt, 1, 300 },
        { std::nullopt, 2, 600 },
        { 10, 7, 10 },
        { 0, 7, 0 },
        { std::nullopt, -4, 86400 },
        { 10000000, 0, 2147483 },
        { std::nullopt, 10000000, 2147483 },
    };
    for (const auto& c : cases) {
        gpb_client::FileToExecute data = runData(1);
        data.set_wait_minutes(c.minutes);
        if (c.seconds)
            data.set_wait_seconds(*c.seconds);
        EXPECT_EQ(BV::File::scriptTimeLimitSeconds(data), c.limit) << c.minutes << " " << c.seconds.value_or(0);
    }
}

TEST_F(FileScriptTest, NothingToRunLeavesNoLog)
{
    const QString path = script(QStringLiteral("tool.sh"), "#!/bin/sh\nexit 4\n");
    EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(runData(0), nullptr, nullptr), 2);
    EXPECT_EQ(scriptFile(kRevision, 1, path + QStringLiteral(".missing"))->executeScript(runData(1), nullptr, nullptr),
              2);
    EXPECT_EQ(scriptFile(kRevision, 1, path, false)->executeScript(runData(1), nullptr, nullptr), 0);
    EXPECT_FALSE(QFileInfo::exists(BV::Platform::path(QStringLiteral("/private/var/log/bvcld"))));
}

TEST_F(FileScriptTest, ExitCodeAndOneLogBlockPerRun)
{
    const QString path = script(QStringLiteral("tool.sh"), "#!/bin/sh\necho out\necho err >&2\nexit 3\n");
    const QSharedPointer<BV::File> file = scriptFile(kRevision, 1, path);

    EXPECT_EQ(file->executeScript(runData(1), nullptr, nullptr), 3);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Executed %1 Return Code: 3").arg(path)));
    const QString logPath = scriptLogPath(kRevision, QStringLiteral("tool.sh"));
    EXPECT_EQ(BV::File::getLogFilePath(kRevision, QStringLiteral("tool.sh")), logPath);
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("Log file path: %1").arg(logPath)));

    const QRegularExpression block(QStringLiteral(
        "\n----------------------- HEADER - Date: \\((.+?)\\) - Time: \\((\\d\\d:\\d\\d:\\d\\d)\\) -----------------------\n"
        "out\nerr\n"
        "\n----------------------- FOOTER - Date: \\((.+?)\\) - Time: \\((\\d\\d:\\d\\d:\\d\\d)\\) - Exit code: \\(3\\) "
        "-----------------------\n"));
    const QString first = QString::fromLocal8Bit(bvtest::readFile(logPath));
    const QRegularExpressionMatch match = block.match(first);
    ASSERT_TRUE(match.hasMatch()) << first.toStdString();
    EXPECT_EQ(match.capturedStart(), 0);
    EXPECT_EQ(match.capturedLength(), first.size());
    EXPECT_EQ(match.captured(1), QDate::currentDate().toString());

    EXPECT_EQ(file->executeScript(runData(1), nullptr, nullptr), 3);
    const QString both = QString::fromLocal8Bit(bvtest::readFile(logPath));
    EXPECT_TRUE(both.startsWith(first));
    EXPECT_TRUE(block.match(both.mid(first.size())).hasMatch());
    EXPECT_EQ(both.count(QStringLiteral("HEADER")), 2);
}

TEST_F(FileScriptTest, ArgumentsEnvironmentAndWorkingFolder)
{
    // The stand-in of a macOS tool that a script names.
    ASSERT_TRUE(writeScript(BV::Platform::standInToolsFolder() + QStringLiteral("/shutdown"),
                            "#!/bin/sh\necho \"stand-in shutdown $*\"\n"));
    const QString path = script(QStringLiteral("env.sh"), "#!/bin/sh\n"
                                                          "printf '[%s]\\n' \"$@\"\n"
                                                          "echo \"FOO=$FOO\"\n"
                                                          "echo \"PATH=$PATH\"\n"
                                                          "echo \"PWD=$(pwd)\"\n"
                                                          "shutdown -r now\n"
                                                          "echo problem >&2\n"
                                                          "exit 0\n");
    const SerialReplacement controller;
    gpb_client::FileToExecute data = runData(1);
    for (const char* argument : { "two words", "%serial%", "$(touch injected)", "a;b" })
        data.add_arguments(argument);
    for (const auto& [name, value] : { std::pair { "FOO", "first" }, std::pair { "FOO", "id-%serial%" } }) {
        gpb_client::EnvironmentVariable* variable = data.add_env_variables();
        variable->set_name(name);
        variable->set_value(value);
    }
    QByteArray output;
    QByteArray error;

    EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(data, &output, &error), 0);

    const QList<QByteArray> lines = output.split('\n');
    ASSERT_GE(lines.size(), 8) << output.toStdString();
    EXPECT_EQ(lines.mid(0, 4), (QList<QByteArray> { "[two words]", "[C02X]", "[$(touch injected)]", "[a;b]" }));
    EXPECT_EQ(lines[4], "FOO=id-C02X");
    EXPECT_TRUE(lines[5].startsWith("PATH=" + QFile::encodeName(BV::Platform::standInToolsFolder()) + ':'));
    EXPECT_EQ(lines[6], "PWD=" + QFile::encodeName(QFileInfo(path).absolutePath()));
    EXPECT_EQ(lines[7], "stand-in shutdown -r now");
    EXPECT_EQ(error, "problem\n");
    EXPECT_FALSE(QFileInfo::exists(bvtest::testPath(QStringLiteral("Applications/Tool/injected"))));
    // What the caller took is not in the log.
    const QByteArray logText = bvtest::readFile(scriptLogPath(kRevision, QStringLiteral("env.sh")));
    EXPECT_TRUE(logText.contains("Exit code: (0)"));
    EXPECT_FALSE(logText.contains("FOO="));
    EXPECT_FALSE(logText.contains("problem"));
}

TEST_F(FileScriptTest, StillRunningAtTheLimitIsKilled)
{
    const QString path = script(QStringLiteral("slow.sh"), "#!/bin/sh\necho started\nexec sleep 30\n");
    for (const quint32 seconds : { 0u, 1u }) {
        gpb_client::FileToExecute data = runData(1);
        data.set_wait_seconds(seconds);
        EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(data, nullptr, nullptr), -1001) << seconds;
    }
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("The process %1 was executed but has not finished yet").arg(path)));
    const QByteArray logText = bvtest::readFile(scriptLogPath(kRevision, QStringLiteral("slow.sh")));
    EXPECT_EQ(logText.count("Exit code: (still running)"), 2);
    EXPECT_TRUE(logText.contains("started\n"));
}

TEST_F(FileScriptTest, CrashAndStartFailure)
{
    const QString crash = script(QStringLiteral("crash.sh"), "#!/bin/sh\nkill -SEGV $$\n");
    EXPECT_EQ(scriptFile(kRevision, 1, crash)->executeScript(runData(1), nullptr, nullptr), -1000);
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("Execution Failure: ") + crash).size(), 1);

    const QString broken = script(QStringLiteral("broken.sh"), "#!/no/such/interpreter\nexit 0\n");
    EXPECT_EQ(scriptFile(kRevision, 1, broken)->executeScript(runData(1), nullptr, nullptr), -1003);
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).filter(QStringLiteral("Failed to start process: ") + broken).size(),
              1);
    EXPECT_FALSE(QFileInfo::exists(scriptLogPath(kRevision, QStringLiteral("broken.sh"))));
}

TEST_F(FileScriptTest, WithoutWaitingTheScriptIsLaunched)
{
    const QString marker = bvtest::testPath(QStringLiteral("launched"));
    const QString path = script(QStringLiteral("detached.sh"),
                                "#!/bin/sh\necho \"$FOO\" > '" + QFile::encodeName(marker) + "'\n");
    gpb_client::FileToExecute data = runData(1, false);
    gpb_client::EnvironmentVariable* variable = data.add_env_variables();
    variable->set_name("FOO");
    variable->set_value("configured");

    EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(data, nullptr, nullptr), 0);

    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return bvtest::readFile(marker).endsWith('\n'); }));
    // The configured variables are left out.
    EXPECT_EQ(bvtest::readFile(marker), "\n");
    const QString folder = QFileInfo(path).absolutePath() + QLatin1Char('/');
    const QStringList launched = log.messagesOf(QStringLiteral("INFO")).filter(
        QStringLiteral("Launched (asynchronous) (non-interactive): %1 at working path: %2, PID: ").arg(path, folder));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(scriptLogPath(kRevision, QStringLiteral("detached.sh"))));
}

TEST_F(FileScriptTest, LogFoldersThatCannotBeMadeCostOnlyTheLog)
{
    const QString path = script(QStringLiteral("tool.sh"), "#!/bin/sh\nexit 4\n");
    const QString blockedRoot = bvtest::testPath(QStringLiteral("blocked-root"));
    const QString blockedRevision = bvtest::testPath(QStringLiteral("qa-logs"));
    ASSERT_TRUE(bvtest::writeFile(blockedRoot, "a file, not a folder"));
    ASSERT_TRUE(bvtest::writeFile(blockedRevision + QStringLiteral("/bvcld/345"), "a file, not a folder"));
    const struct {
        QString root;
        QString fatal;
    } cases[] = {
        { blockedRoot, QStringLiteral("Could not create bvcld under %1").arg(blockedRoot) },
        { blockedRevision, QStringLiteral("Could not create 345 under %1/bvcld").arg(blockedRevision) },
    };
    for (const auto& c : cases) {
        BV::File::setQARootPath(c.root);
        const qsizetype fatals = log.messagesOf(QStringLiteral("FATAL")).size();
        EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(runData(1), nullptr, nullptr), 4);
        EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")).mid(fatals), QStringList { c.fatal });
    }
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")).filter(QStringLiteral("Executed %1 Return Code: 4").arg(path)).size(),
              2);
}

TEST_F(FileScriptTest, RootOverrideMovesTheLog)
{
    const QString path = script(QStringLiteral("tool.sh"), "#!/bin/sh\necho here\n");
    const QString root = bvtest::testPath(QStringLiteral("qa"));
    BV::File::setQARootPath(root);
    EXPECT_EQ(BV::File::getQARootPath(), root);

    EXPECT_EQ(scriptFile(kRevision, 1, path)->executeScript(runData(1), nullptr, nullptr), 0);

    EXPECT_TRUE(bvtest::readFile(root + QStringLiteral("/bvcld/345/tool.sh.log")).contains("\nhere\n"));
    EXPECT_EQ(BV::File::getLogFilePath(kRevision, QStringLiteral("tool.sh")),
              scriptLogPath(kRevision, QStringLiteral("tool.sh")));
    EXPECT_FALSE(QFileInfo::exists(scriptLogPath(kRevision, QStringLiteral("tool.sh"))));
}

} // namespace
