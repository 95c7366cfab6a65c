#include "core/system/ProcessGuard.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"
#include "core/foundation/LockFiles.h"
#include "core/foundation/Utilities.h"
#include "platform/ProcessTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QLockFile>

#include <atomic>
#include <limits>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

// The process-wide pid-file lock. A running daemon's lock stays its own however long it runs.
struct PidFileLock {
    explicit PidFileLock(const QString& path)
        : file(path)
    {
        file.setStaleLockTime(0);
    }
    QLockFile file;
};

qint64 toSignedBytes(quint64 bytes)
{
    return static_cast<qint64>(qMin<quint64>(bytes, std::numeric_limits<qint64>::max()));
}

} // namespace

qint32 check_pidfile(const QString& path)
{
    static PidFileLock pidFileLock(path);
    QLockFile& lock = pidFileLock.file;
    if (lock.isLocked())
        return 0;

    const qint64 self = QCoreApplication::applicationPid();
    for (int retries = 19;; --retries) {
        if (lock.tryLock(0))
            return 0;
        if (BV::removeLockFileNamingNobody(lock)) {
            DLOG(WARN, "Removed the PID file %1, which named no process", path);
            if (lock.tryLock(0))
                return 0;
        }
        DLOG(INFO, "Could not lock the PID file %1, retries left %2, current process is %3: error %4", path, retries,
             self, static_cast<int>(lock.error()));
        BV::Utilities::msleep(1000);
        if (retries == 0)
            break;
    }

    qint64 owner = 0;
    QString hostName;
    QString application;
    if (lock.getLockInfo(&owner, &hostName, &application))
        DLOG(FATAL, "failed to lock PID file, %1; other process is %2, current process is %3.", path, owner, self);
    else
        DLOG(FATAL, "failed to lock PID file; could not even read it");
    return -1;
}

int bv_sigaction(int signum, void (*handler)(int))
{
    if (signum == 0)
        return 0;
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (signum >= 1 && signum <= 32)
        sigaddset(&action.sa_mask, signum);
    const int result = ::sigaction(signum, &action, nullptr);
    if (result != 0)
        DLOG(FATAL, "failed to set up signal handler for signum: %1", signum);
    return result;
}

mode_t bv_umask(mode_t mask)
{
    return ::umask(mask | kMinimumFileCreationMask);
}

void (*ignoreSIGPIPE())(int)
{
    return ::signal(SIGPIPE, SIG_IGN);
}

void checkVirtualMemoryConfig() {}

namespace CrashReporter {

void init()
{
    DLOG(DEBUG, "Core dump generation is disabled. Crashes will be reported under /Library/Logs/DiagnosticReports/");
}

} // namespace CrashReporter

QList<quint32> getPidsForProcessName(const QString& name, quint32 uid)
{
    QList<quint32> pids;
    const std::optional<QList<BV::Platform::ProcessRecord>> table = BV::Platform::processTable();
    if (!table)
        return pids;
    const QByteArray wanted = name.toUtf8();
    for (const BV::Platform::ProcessRecord& process : *table) {
        if ((uid == kAnyUserId || uid == process.effectiveUid) && process.command == wanted)
            pids.append(process.pid);
    }
    return pids;
}

namespace {

// A free-space figure that a test set in place of the volume's.
struct ReplacedFreeSpace {
    std::atomic<bool> set { false };
    std::atomic<qint64> bytes { 0 };

    void replace(std::optional<qint64> value)
    {
        bytes.store(value.value_or(0));
        set.store(value.has_value());
    }
};

ReplacedFreeSpace replacedFreeSpaceAtPath;
ReplacedFreeSpace replacedFreeSpaceOnRoot;

} // namespace

qint64 getFreeSpaceAtPath(const QString& path)
{
    if (replacedFreeSpaceAtPath.set.load())
        return replacedFreeSpaceAtPath.bytes.load();
    struct statvfs info {};
    if (::statvfs(path.toLocal8Bit().constData(), &info) != 0)
        return 0;
    return toSignedBytes(static_cast<quint64>(info.f_bavail) * info.f_frsize);
}

void setFreeSpaceAtPathForTests(std::optional<qint64> bytes)
{
    replacedFreeSpaceAtPath.replace(bytes);
}

void setFreeSpaceOnRootVolumeForTests(std::optional<qint64> bytes)
{
    replacedFreeSpaceOnRoot.replace(bytes);
}

qint64 getFreeSpaceOnRootVolume()
{
    if (replacedFreeSpaceOnRoot.set.load())
        return replacedFreeSpaceOnRoot.bytes.load();
    return toSignedBytes(BV::FileSystem::getDiskTotalAndFreeSize().second);
}

namespace BV {

QString executeShellScript(const QString& script)
{
    QByteArray output;
    if (!Utilities::readProcessOutput(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), script }, 5000, output))
        return QString();
    return QString::fromUtf8(output);
}

} // namespace BV
