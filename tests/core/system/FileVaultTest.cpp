#include "core/system/FileVault.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "tests/core/system/SystemTestSupport.h"
#include "tests/support/FakeProcessExecutor.h"

#include <QHash>

#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

namespace {

// Answers fdesetup by its arguments; other programs as the fake does.
class ScriptedFdeSetup : public bvtest::FakeProcessExecutor {
public:
    // A run that finished with the exit code and printed the output.
    void answer(const QStringList& arguments, const QByteArray& output, int exitCode = 0)
    {
        answer(arguments, BV::ProcessResult { true, true, false, exitCode, output, {} });
    }
    void answer(const QStringList& arguments, const BV::ProcessResult& result)
    {
        m_answers.insert(arguments.join(QLatin1Char(' ')), result);
    }

    BV::ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                 const std::optional<QByteArray>& input) const override
    {
        const BV::ProcessResult recorded = FakeProcessExecutor::runProcess(program, arguments, timeoutMs, input);
        if (program != QLatin1String("fdesetup"))
            return recorded;
        // Not scripted: the tool is missing.
        return m_answers.value(arguments.join(QLatin1Char(' ')), BV::ProcessResult {});
    }

private:
    QHash<QString, BV::ProcessResult> m_answers;
};

BV::ProcessResult unfinished(const QByteArray& output)
{
    BV::ProcessResult result;
    result.started = true;
    result.output = output;
    return result;
}

const QString kKeyList = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>Password</key>"
    "<string>ABCD-EFGH-IJKL-MNOP-QRST-UVWX</string></dict></plist>\n");
const QByteArray kKey = "ABCD-EFGH-IJKL-MNOP-QRST-UVWX";

class FileVaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_log = bvtest::testPath("log/filevault.log");
        dlog_init(m_log, TRACE, false, "CLIENT");
    }

    QList<QByteArray> messages() const { return bvtest::logMessages(m_log); }
    bool anyFatal() const
    {
        const QList<QByteArray> logged = messages();
        return std::any_of(logged.cbegin(), logged.cend(),
                           [](const QByteArray& message) { return message.startsWith("FATAL|"); });
    }

    ScriptedFdeSetup m_fdesetup;
    QString m_log;
};

TEST_F(FileVaultTest, QuestionsReadTheirAnswerFromTheOutput)
{
    m_fdesetup.answer({ "status" }, "FileVault is On.\n");
    m_fdesetup.answer({ "isactive" }, "false\n", 1);
    m_fdesetup.answer({ "haspersonalrecoverykey" }, "true\n");
    m_fdesetup.answer({ "hasinstitutionalrecoverykey" }, "false\n");

    bool ok = false;
    EXPECT_TRUE(BV::fdeIsEnabled(&ok));
    EXPECT_TRUE(ok);
    ok = false;
    // The exit status of a question is not looked at.
    EXPECT_FALSE(BV::fdeIsActive(&ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(BV::fdeHasPersonalRecoveryKey(&ok));
    EXPECT_FALSE(BV::fdeHasInstitutionalRecoveryKey());
    // Without an ok flag.
    EXPECT_TRUE(BV::fdeIsEnabled());

    m_fdesetup.answer({ "status" }, "FileVault is Off.\n");
    ok = false;
    EXPECT_FALSE(BV::fdeIsEnabled(&ok));
    EXPECT_TRUE(ok);

    const QList<bvtest::FakeProcessExecutor::Call> calls = m_fdesetup.calls();
    ASSERT_EQ(calls.size(), 6);
    for (const auto& call : calls) {
        EXPECT_EQ(call.program, "fdesetup");
        EXPECT_EQ(call.timeoutMs, 30000);
        EXPECT_EQ(call.input, std::nullopt);
    }
    EXPECT_EQ(calls[1].arguments, QStringList { "isactive" });
    EXPECT_FALSE(anyFatal());
}

TEST_F(FileVaultTest, ToolThatDoesNotRunToCompletionSaysNothing)
{
    // Nothing scripted: the tool is missing.
    const struct {
        const char* name;
        std::function<bool(bool*)> question;
        const char* params;
    } table[] = {
        { "enabled", [](bool* ok) { return BV::fdeIsEnabled(ok); }, "status" },
        { "active", [](bool* ok) { return BV::fdeIsActive(ok); }, "isactive" },
        { "personal", [](bool* ok) { return BV::fdeHasPersonalRecoveryKey(ok); }, "haspersonalrecoverykey" },
        { "apfs", [](bool* ok) { return BV::fdeIsAPFS(ok); }, "status, -extended" },
        { "validate", [](bool* ok) { return BV::fdeValidatePersonalRecoverKey(kKeyList, ok); },
          "validaterecovery, -inputplist" },
    };
    for (const auto& row : table) {
        bool ok = true;
        EXPECT_FALSE(row.question(&ok)) << row.name;
        EXPECT_FALSE(ok) << row.name;
        EXPECT_TRUE(messages().contains(QByteArray("FATAL|[fdesetup] Failed to read output from fdesetup with params: ")
                                        + row.params))
            << row.name;
    }

    // A time-out after the answer was printed: emptied, except for the APFS question.
    m_fdesetup.answer({ "status" }, unfinished("FileVault is On.\n"));
    m_fdesetup.answer({ "status", "-extended" }, unfinished("Volume is APFS.\n"));
    bool ok = true;
    EXPECT_FALSE(BV::fdeIsEnabled(&ok));
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_TRUE(BV::fdeIsAPFS(&ok));
    EXPECT_FALSE(ok);
}

TEST_F(FileVaultTest, EncryptionInProgressCountsForTheExtendedStatusOnly)
{
    const QByteArray progress = "FileVault is On.\nEncryption in progress: Percent completed = 42\nVolume is APFS.\n";
    m_fdesetup.answer({ "status", "-extended" }, unfinished(progress));
    m_fdesetup.answer({ "status" }, unfinished(progress));

    bool ok = false;
    EXPECT_TRUE(BV::fdeIsAPFS(&ok));
    EXPECT_TRUE(ok);
    EXPECT_FALSE(anyFatal());

    EXPECT_FALSE(BV::fdeIsEnabled(&ok));
    EXPECT_FALSE(ok);

    // Not APFS while encrypting.
    m_fdesetup.answer({ "status", "-extended" }, unfinished("Encryption in progress\nVolume is HFS+.\n"));
    EXPECT_FALSE(BV::fdeIsAPFS(&ok));
    EXPECT_TRUE(ok);
}

TEST_F(FileVaultTest, AuthenticatedRestartIsNotAskedForOnApfs)
{
    m_fdesetup.answer({ "status", "-extended" }, "FileVault is On.\nVolume is APFS.\n");
    m_fdesetup.answer({ "supportsauthrestart" }, "true\n");
    bool ok = false;
    EXPECT_FALSE(BV::fdeSupportAuthRestart(&ok));
    EXPECT_TRUE(ok);
    ASSERT_EQ(m_fdesetup.calls().size(), 1);
    EXPECT_EQ(m_fdesetup.calls()[0].arguments, (QStringList { "status", "-extended" }));

    m_fdesetup.answer({ "status", "-extended" }, "FileVault is On.\nVolume is HFS+.\n");
    EXPECT_TRUE(BV::fdeSupportAuthRestart(&ok));
    EXPECT_TRUE(ok);
    ASSERT_EQ(m_fdesetup.calls().size(), 3);
    EXPECT_EQ(m_fdesetup.calls()[2].arguments, QStringList { "supportsauthrestart" });

    m_fdesetup.answer({ "supportsauthrestart" }, "false\n");
    EXPECT_FALSE(BV::fdeSupportAuthRestart(&ok));
    EXPECT_TRUE(ok);
}

TEST_F(FileVaultTest, RecoveryKeyGoesToStandardInputOnly)
{
    m_fdesetup.answer({ "validaterecovery", "-inputplist" }, "true\n");
    m_fdesetup.answer({ "authrestart", "-inputplist" }, "");
    bool ok = false;
    EXPECT_TRUE(BV::fdeValidatePersonalRecoverKey(kKeyList, &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(BV::fdeAuthRestart(kKeyList));

    const QList<bvtest::FakeProcessExecutor::Call> calls = m_fdesetup.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].arguments, (QStringList { "validaterecovery", "-inputplist" }));
    EXPECT_EQ(calls[1].arguments, (QStringList { "authrestart", "-inputplist" }));
    for (const auto& call : calls) {
        EXPECT_EQ(call.input, std::optional<QByteArray>(kKeyList.toUtf8()));
        for (const QString& argument : call.arguments)
            EXPECT_FALSE(argument.contains(QString::fromLatin1(kKey)));
    }
    EXPECT_TRUE(messages().contains("INFO|[fdeAuthRestart] Perform authenticated restart."));
    EXPECT_FALSE(bvtest::readFile(m_log).contains(kKey));

    m_fdesetup.answer({ "validaterecovery", "-inputplist" }, "false\nError: The recovery key is not valid.\n", 1);
    EXPECT_FALSE(BV::fdeValidatePersonalRecoverKey(kKeyList, &ok));
    EXPECT_TRUE(ok);
}

TEST_F(FileVaultTest, RefusedRestartIsAFailure)
{
    const QByteArray refusal = "Error: User authentication failed.\n";
    BV::ProcessResult crashed;
    crashed.started = true;
    crashed.finished = true;
    crashed.crashed = true;
    const struct {
        const char* name;
        std::optional<BV::ProcessResult> result; // nullopt: the tool is missing
    } table[] = {
        { "refused", BV::ProcessResult { true, true, false, 1, refusal, {} } },
        { "crashed", crashed },
        { "timed out", unfinished("") },
        { "missing", std::nullopt },
    };
    for (const auto& row : table) {
        ScriptedFdeSetup fdesetup;
        if (row.result)
            fdesetup.answer({ "authrestart", "-inputplist" }, *row.result);
        dlog_init(bvtest::testPath(QStringLiteral("log/%1.log").arg(QLatin1String(row.name))), TRACE, false, "CLIENT");
        EXPECT_FALSE(BV::fdeAuthRestart(kKeyList)) << row.name;
        const QList<QByteArray> logged
            = bvtest::logMessages(bvtest::testPath(QStringLiteral("log/%1.log").arg(QLatin1String(row.name))));
        const qsizetype info = logged.indexOf("INFO|[fdeAuthRestart] Perform authenticated restart.");
        const qsizetype fatal
            = logged.indexOf("FATAL|[fdesetup] Failed to read output from fdesetup with params: authrestart, -inputplist");
        EXPECT_GE(info, 0) << row.name;
        EXPECT_GT(fatal, info) << row.name;
    }
}

TEST_F(FileVaultTest, FaultSwitchFailsEveryRunUnderUnitTesting)
{
    m_fdesetup.answer({ "status" }, "FileVault is On.\n");
    BV::g_fdeSetupFakeError = 1;
    bool ok = true;
    // Not under unit testing: the switch does nothing.
    EXPECT_TRUE(BV::fdeIsEnabled(&ok));
    EXPECT_TRUE(ok);

    setUnitTesting();
    EXPECT_FALSE(BV::fdeIsEnabled(&ok));
    EXPECT_FALSE(ok);
    EXPECT_FALSE(BV::fdeAuthRestart(kKeyList));
    EXPECT_EQ(m_fdesetup.calls().size(), 1);

    BV::g_fdeSetupFakeError = 0;
    EXPECT_TRUE(BV::fdeIsEnabled(&ok));
    EXPECT_TRUE(ok);
}

} // namespace
