#include "core/system/FileVault.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <QStringList>

#include <optional>

namespace BV {

int g_fdeSetupFakeError = 0;

namespace {

constexpr int kFdeSetupTimeoutMs = 30000;

enum class ExitStatus {
    Ignored,    // the answer is read from the output alone
    MustBeZero, // a non-zero exit status is a failure
};

void setFlag(bool* ok, bool value)
{
    if (ok)
        *ok = value;
}

// Runs the tool with the input on its standard input; the whole output on success, otherwise
// the empty text (emptyOnFailure) or the output read so far.
QString fdesetup(const QStringList& arguments, bool* ok, const QString& input, int timeoutMs, bool emptyOnFailure,
                 ExitStatus exitStatus = ExitStatus::Ignored)
{
    if (isUnitTesting() && g_fdeSetupFakeError == 1) {
        setFlag(ok, false);
        return QString();
    }

    std::optional<QByteArray> standardInput;
    if (!input.isEmpty())
        standardInput = input.toUtf8();
    const ProcessResult result
        = Utilities::runProcess(QStringLiteral("fdesetup"), arguments, timeoutMs, standardInput);
    const QString output = QString::fromUtf8(result.output);

    bool succeeded = result.finished;
    if (succeeded && exitStatus == ExitStatus::MustBeZero)
        succeeded = !result.crashed && result.exitCode == 0;
    // The extended status of a volume being encrypted may not finish; what it printed counts.
    if (!succeeded && arguments == QStringList { QStringLiteral("status"), QStringLiteral("-extended") }
        && output.contains(QLatin1String("Encryption in progress")))
        succeeded = true;

    if (succeeded) {
        setFlag(ok, true);
        return output;
    }
    DLOG(FATAL, "[%1] Failed to read output from fdesetup with params: %2", "fdesetup",
         arguments.join(QStringLiteral(", ")));
    setFlag(ok, false);
    return emptyOnFailure ? QString() : output;
}

// The answer of a question: whether the output holds the text.
bool outputContains(const QStringList& arguments, bool* ok, const QString& input, bool emptyOnFailure,
                    const char* text)
{
    return fdesetup(arguments, ok, input, kFdeSetupTimeoutMs, emptyOnFailure).contains(QLatin1String(text));
}

} // namespace

bool fdeIsEnabled(bool* ok)
{
    return outputContains({ QStringLiteral("status") }, ok, QString(), true, "FileVault is On.");
}

bool fdeIsActive(bool* ok)
{
    return outputContains({ QStringLiteral("isactive") }, ok, QString(), true, "true");
}

bool fdeHasPersonalRecoveryKey(bool* ok)
{
    return outputContains({ QStringLiteral("haspersonalrecoverykey") }, ok, QString(), true, "true");
}

bool fdeHasInstitutionalRecoveryKey()
{
    return outputContains({ QStringLiteral("hasinstitutionalrecoverykey") }, nullptr, QString(), true, "true");
}

bool fdeIsAPFS(bool* ok)
{
    return outputContains({ QStringLiteral("status"), QStringLiteral("-extended") }, ok, QString(), false,
                          "Volume is APFS.");
}

bool fdeSupportAuthRestart(bool* ok)
{
    if (fdeIsAPFS(ok))
        return false;
    return outputContains({ QStringLiteral("supportsauthrestart") }, ok, QString(), true, "true");
}

bool fdeValidatePersonalRecoverKey(const QString& keyList, bool* ok)
{
    return outputContains({ QStringLiteral("validaterecovery"), QStringLiteral("-inputplist") }, ok, keyList, true,
                          "true");
}

bool fdeAuthRestart(const QString& keyList)
{
    DLOG(INFO, "[%1] Perform authenticated restart.", __func__);
    bool ok = false;
    fdesetup({ QStringLiteral("authrestart"), QStringLiteral("-inputplist") }, &ok, keyList, kFdeSetupTimeoutMs,
             true, ExitStatus::MustBeZero);
    return ok;
}

} // namespace BV
