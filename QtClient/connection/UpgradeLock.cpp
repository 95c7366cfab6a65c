#include "QtClient/connection/UpgradeLock.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "platform/ProcessTable.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <atomic>
#include <cerrno>
#include <climits>
#include <optional>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kStaleSeconds = 300;

std::atomic<bool> s_birthTimeUnavailable { false };

// The lock files this process holds.
QMutex s_heldMutex;
QSet<QString> s_held;

bool heldHere(const QString& path)
{
    const QMutexLocker locker(&s_heldMutex);
    return s_held.contains(path);
}

// The process id the lock file names on its first line; none for an empty lock, as other
// programs make it, or for what is not a regular file or a number.
std::optional<pid_t> holderOf(const QString& path)
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return std::nullopt;
    struct stat info {};
    char buffer[24] = {};
    ssize_t count = -1;
    if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
        do {
            count = ::read(handle, buffer, sizeof buffer - 1);
        } while (count < 0 && errno == EINTR);
    }
    ::close(handle);
    if (count <= 0)
        return std::nullopt;
    const QByteArray line = QByteArray(buffer, count).split('\n').value(0).trimmed();
    bool number = false;
    const qlonglong pid = line.toLongLong(&number);
    if (!number || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return pid_t(pid);
}

// The lock file's lines after the first, as the holder wrote them; empty for what is not a
// regular file.
QList<QByteArray> laterLinesOf(const QString& path)
{
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (handle < 0)
        return {};
    struct stat info {};
    QByteArray content;
    if (::fstat(handle, &info) == 0 && S_ISREG(info.st_mode)) {
        char buffer[512];
        ssize_t count = 0;
        // A few groups at most: anything longer is not a lock of ours.
        while (content.size() < 4096 && (count = ::read(handle, buffer, sizeof buffer)) != 0) {
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                break;
            content.append(buffer, count);
        }
    }
    ::close(handle);
    QList<QByteArray> lines = content.split('\n');
    return lines.mid(1);
}

// A process group the upgrade started that still has a process.
std::optional<pid_t> runningGroupOf(const QString& path)
{
    for (const QByteArray& line : laterLinesOf(path)) {
        const QByteArray text = line.trimmed();
        bool number = false;
        const qlonglong group = text.startsWith('-') ? text.mid(1).toLongLong(&number) : 0;
        if (!number || group <= 1 || group > INT_MAX)
            continue;
        if (BV::Platform::processGroupRuns(quint32(group)))
            return pid_t(group);
    }
    return std::nullopt;
}

// A holder that has ended, or this process's own id in a lock it does not hold (left by an
// earlier process that had the same id).
bool holderHasEnded(pid_t holder, const QString& path)
{
    if (holder == ::getpid())
        return !heldHere(path);
    return ::kill(holder, 0) != 0 && errno == ESRCH;
}

// The file's birth time; its modification time where the file system keeps no birth time (the
// lock file is written only as it is created).
QDateTime creationTime(const QFileInfo& info)
{
    const QDateTime born
        = s_birthTimeUnavailable.load() ? QDateTime() : info.fileTime(QFileDevice::FileBirthTime);
    return born.isValid() ? born : info.fileTime(QFileDevice::FileModificationTime);
}

// An exclusive lock on the folder of the lock file, for the check, the take-over and the
// creation: without it one process could remove a lock another has just taken. The kernel
// drops it when the process ends. A folder that cannot be opened is not locked; the creation
// then fails.
class FolderLock {
public:
    explicit FolderLock(const QString& folder)
        : m_handle(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_handle >= 0)
            while (::flock(m_handle, LOCK_EX) != 0 && errno == EINTR) { }
    }
    ~FolderLock()
    {
        if (m_handle >= 0)
            ::close(m_handle);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int m_handle;
};

} // namespace

bool UpgradeLock::tryAcquire(const QString& path)
{
    const FolderLock folderLock(QFileInfo(path).absolutePath());
    if (QFileInfo(path).isSymLink() || QFileInfo::exists(path)) {
        if (!isLockStale(path)) {
            DLOG(INFO, "Upgrade lock is held by another process, skipping upgrade");
            return false;
        }
        DLOG(INFO, "Removing stale upgrade lock");
        QFile::remove(path);
    }
    // Created only when absent, never through a link.
    const int handle
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (handle < 0) {
        DLOG(FATAL, "Failed to create upgrade lock file: %1", BV::Utilities::getCurrentErrorString());
        return false;
    }
    // The holder's id: once it has ended the lock is stale at once.
    const QByteArray holder = QByteArray::number(qlonglong(::getpid())) + '\n';
    ssize_t written = -1;
    do {
        written = ::write(handle, holder.constData(), size_t(holder.size()));
    } while (written < 0 && errno == EINTR);
    ::close(handle);
    {
        const QMutexLocker locker(&s_heldMutex);
        s_held.insert(path);
    }
    DLOG(INFO, "Successfully acquired upgrade lock");
    return true;
}

bool UpgradeLock::isLockStale(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return true;
    // An installer the upgrade started keeps it whatever became of its holder and its age.
    if (const std::optional<pid_t> group = runningGroupOf(path)) {
        DLOG(INFO, "Upgrade lock is held: process group %1, which the upgrade started, still runs", qlonglong(*group));
        return false;
    }
    if (const std::optional<pid_t> holder = holderOf(path); holder && holderHasEnded(*holder, path)) {
        DLOG(INFO, "Upgrade lock is stale: its holder, process %1, has ended", qlonglong(*holder));
        return true;
    }
    const qint64 age = creationTime(info).secsTo(BV::Clock::current().now());
    if (age > kStaleSeconds) {
        DLOG(INFO, "Upgrade lock is stale (age: %1 minutes, timeout: %2 minutes)", age / 60, kStaleSeconds / 60);
        return true;
    }
    return false;
}

void UpgradeLock::release(const QString& path)
{
    {
        const QMutexLocker locker(&s_heldMutex);
        s_held.remove(path);
    }
    if (QFile::remove(path))
        DLOG(INFO, "Released upgrade lock");
    else
        DLOG(DEBUG, "Upgrade lock file already removed");
}

void UpgradeLock::addProcessGroup(const QString& path, qint64 group)
{
    if (!heldHere(path))
        return;
    const int handle = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        DLOG(WARN, "Failed to record process group %1 in the upgrade lock: %2", group,
             BV::Utilities::getCurrentErrorString());
        return;
    }
    const QByteArray line = '-' + QByteArray::number(group) + '\n';
    ssize_t written = -1;
    do {
        written = ::write(handle, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    ::fsync(handle);
    ::close(handle);
}

void UpgradeLock::setBirthTimeUnavailableForTests(bool unavailable)
{
    s_birthTimeUnavailable.store(unavailable);
}

UpgradeLockGuard::UpgradeLockGuard(const QString& path)
    : m_path(path)
    , m_acquired(UpgradeLock::tryAcquire(path))
{
}

UpgradeLockGuard::~UpgradeLockGuard()
{
    if (m_acquired)
        UpgradeLock::release(m_path);
}
