#include "QtClient/MainController.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/system/FileVault.h"

#include <QCoreApplication>

#include <chrono>
#include <mutex>

namespace BV {

namespace {

// The wait between the user listing and the reboot.
constexpr std::chrono::milliseconds kRebootDelay { 3000 };
constexpr int kShutdownTimeoutMs = -1;

std::mutex& replacementMutex()
{
    static std::mutex mutex;
    return mutex;
}

MainController::CacheValueReplacement& replacement()
{
    static MainController::CacheValueReplacement function;
    return function;
}

std::mutex& recoveryKeyLoaderMutex()
{
    static std::mutex mutex;
    return mutex;
}

MainController::RecoveryKeyLoader& recoveryKeyLoader()
{
    static MainController::RecoveryKeyLoader loader;
    return loader;
}

} // namespace

bool MainController::m_IsImagingMode = false;

MainController::MainController() = default;

MainController::~MainController() = default;

QString MainController::runningStatusString()
{
    static const QString text = QCoreApplication::translate("BV::MainController", "Running...");
    return text;
}

QString MainController::archivedStatusString()
{
    return QCoreApplication::translate("BV::MainController", "Client is archived.");
}

QString MainController::installingStatusString()
{
    return QCoreApplication::translate("BV::MainController", "Installing %1");
}

QString MainController::blockStatusString()
{
    return QCoreApplication::translate("BV::MainController", "Blocked by local restriction");
}

void MainController::setCacheValueReplacement(CacheValueReplacement function)
{
    std::lock_guard<std::mutex> lock(replacementMutex());
    replacement() = std::move(function);
}

QString MainController::replaceCacheValues(const QString& text)
{
    CacheValueReplacement function;
    {
        std::lock_guard<std::mutex> lock(replacementMutex());
        function = replacement();
    }
    return function ? function(text) : text;
}

void MainController::setRecoveryKeyLoader(RecoveryKeyLoader loader)
{
    std::lock_guard<std::mutex> lock(recoveryKeyLoaderMutex());
    recoveryKeyLoader() = std::move(loader);
}

QString MainController::getPersonalRecoveryKey() const
{
    RecoveryKeyLoader loader;
    {
        std::lock_guard<std::mutex> lock(recoveryKeyLoaderMutex());
        loader = recoveryKeyLoader();
    }
    return loader ? QString::fromUtf8(loader()) : QString();
}

void MainController::logMachineUsers()
{
    // Through the shared reader, which holds the lock around the process's one record cursor.
    for (const Utilities::LoginEntry& login : Utilities::getLoginsAndTty())
        DLOG(DEBUG, "[reboot] User %1 is logged using line %2", QString::fromUtf8(login.user),
             QString::fromUtf8(login.line));
}

void MainController::rebootNow(bool authRestart)
{
    DLOG(INFO, "[%1] Initiating system reboot - Authentication required: %2", __func__, authRestart);
    if (isUnitTesting()) {
        emit qa_rebootNow();
        return;
    }

    logMachineUsers();
    Sleeper::current().sleep(kRebootDelay);

    if (authRestart) {
        bool ok = false;
        const bool restarted = authenticatedRestart(&ok);
        if (!ok) {
            DLOG(FATAL, "[%1] Auth restart cancelled, something went wrong ; restart will be tried again later",
                 __func__);
            return;
        }
        if (restarted) {
            DLOG(TRACE, "[%1] Auth restart succeeded", __func__);
            return;
        }
        DLOG(DEBUG, "[%1] Auth restart did not succeed, falling back to regular restart", __func__);
    }

    const ProcessResult result = Utilities::runProcess(QStringLiteral("/sbin/shutdown"),
                                                       { QStringLiteral("-r"), QStringLiteral("now") },
                                                       kShutdownTimeoutMs);
    // A program that did not start, did not end or crashed reports -1.
    if (!result.finished || result.exitCode != 0)
        DLOG(FATAL, "[%1] Attempted to reboot but failed with error code: %2! Will not reboot", __func__,
             result.exitCode);
}

bool MainController::authenticatedRestart(bool* ok)
{
    DLOG(INFO, "[%1] About to authenticated restart...", __func__);
    bool answered = false;
    const auto setOk = [&] {
        if (ok)
            *ok = answered;
    };

    const bool active = fdeIsActive(&answered);
    setOk();
    if (!answered)
        return false;
    if (!active) {
        DLOG(INFO, "[%1] Cannot use authenticated restart. FDE is not active.", __func__);
        return false;
    }

    const bool hasKey = fdeHasPersonalRecoveryKey(&answered);
    setOk();
    if (!answered)
        return false;
    if (!hasKey) {
        DLOG(FATAL, "[%1] Cannot use authenticated restart. FDE is active but Personal Recovery key is not set.",
             __func__);
        return false;
    }

    const bool supported = fdeSupportAuthRestart(&answered);
    setOk();
    if (!answered)
        return false;
    if (!supported) {
        DLOG(FATAL, "[%1] Cannot use authenticated restart. Authenticated restart is not supported.", __func__);
        return false;
    }

    const QString key = getPersonalRecoveryKey();
    if (key.isEmpty()) {
        DLOG(FATAL, "[%1] Cannot use authenticated restart. FV2 PRK is not specified.", __func__);
        return false;
    }

    const bool valid = fdeValidatePersonalRecoverKey(key, &answered);
    setOk();
    if (!answered)
        return false;
    if (!valid) {
        DLOG(FATAL, "[%1] Cannot use authenticated restart. Personal Recovery key is not valid.", __func__);
        return false;
    }

    if (fdeAuthRestart(key))
        return true;
    DLOG(FATAL, "[%1] Authenticated restart failed. Use normal reboot.", __func__);
    return false;
}

} // namespace BV
