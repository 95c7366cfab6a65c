#include "core/filesystem/FileSystem.h"

#include "core/foundation/DLog.h"
#include "platform/ComputerName.h"
#include "platform/MetadataStore.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

using Platform::ItemMetadata;
using Platform::kBsdFlagImmutable;
using Platform::MetadataStore;

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isLocked(const QString& path)
{
    return MetadataStore::current().bsdFlagsOf(path) & kBsdFlagImmutable;
}

// A name beside path that nothing uses yet, for a temporary copy or a replaced item.
QByteArray siblingName(const QString& path, const char* tag)
{
    const QFileInfo info(path);
    return nativePath(info.path() + QStringLiteral("/.") + info.fileName()) + '.' + tag + '-'
        + QByteArray::number(QRandomGenerator::global()->generate(), 16);
}

int copyFileContent(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t written = ::write(to, buffer + done, static_cast<size_t>(n - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += written;
        }
    }
}

// A copy of the file or link at source in a temporary file beside target, with the source's
// mode, owner and times, flushed; its name in temporary.
int copyBesideTarget(const QByteArray& source, const struct stat& info, const QString& target, QByteArray& temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = siblingName(target, "bvmove");
        if (S_ISLNK(info.st_mode)) {
            QByteArray linkTarget(static_cast<qsizetype>(info.st_size) + 1, '\0');
            const ssize_t length = ::readlink(source.constData(), linkTarget.data(), static_cast<size_t>(linkTarget.size()));
            if (length < 0)
                return errno;
            linkTarget.truncate(length);
            if (::symlink(linkTarget.constData(), temporary.constData()) == 0)
                return 0;
            if (errno != EEXIST)
                return errno;
            continue;
        }

        const int to = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
        if (to < 0) {
            if (errno == EEXIST)
                continue;
            return errno;
        }
        int error = 0;
        const int from = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
        if (from < 0)
            error = errno;
        else
            error = copyFileContent(from, to);
        if (from >= 0)
            ::close(from);
        // The copy is not in place yet: give it the source's mode, which the creation mask may
        // have narrowed, and, where allowed, its owner.
        if (!error && ::fchmod(to, info.st_mode & 07777) != 0)
            error = errno;
        if (!error && ::fchown(to, info.st_uid, info.st_gid) != 0 && errno != EPERM)
            error = errno;
        const struct timespec times[2] = { info.st_atim, info.st_mtim };
        if (!error)
            ::futimens(to, times);
        if (!error && ::fsync(to) != 0)
            error = errno;
        if (::close(to) != 0 && !error)
            error = errno;
        if (error)
            ::unlink(temporary.constData());
        return error;
    }
    return EEXIST;
}

// Moves source to target across file systems: a copy beside target renamed over it, then the
// source removed. Files and symbolic links only.
int moveAcrossFileSystems(const QString& source, const QString& target)
{
    const QByteArray from = nativePath(source);
    struct stat info {};
    if (::lstat(from.constData(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
        return EXDEV;
    QByteArray temporary;
    if (const int error = copyBesideTarget(from, info, target, temporary))
        return error;
    if (::rename(temporary.constData(), nativePath(target).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return error;
    }
    return ::unlink(from.constData()) == 0 ? 0 : errno;
}

// rename(2), or a copy when source and target lie on different file systems.
int moveOnto(const QString& source, const QString& target)
{
    if (::rename(nativePath(source).constData(), nativePath(target).constData()) == 0)
        return 0;
    return errno == EXDEV ? moveAcrossFileSystems(source, target) : errno;
}

bool isTargetOfAnotherKind(int error)
{
    return error == EISDIR || error == ENOTDIR || error == ENOTEMPTY || error == EEXIST;
}

bool removeItem(const QString& path)
{
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return ::unlink(nativePath(path).constData()) == 0;
}

// True when both paths name one directory entry (possibly through different folder links).
bool isSameEntry(const QString& source, const QString& target)
{
    const QFileInfo from(source);
    const QFileInfo to(target);
    if (from.fileName() != to.fileName())
        return false;
    struct stat fromFolder {};
    struct stat toFolder {};
    return ::stat(nativePath(from.path()).constData(), &fromFolder) == 0
        && ::stat(nativePath(to.path()).constData(), &toFolder) == 0 && fromFolder.st_dev == toFolder.st_dev
        && fromFolder.st_ino == toFolder.st_ino;
}

// Replaces target by source; on failure target stays as it was.
int replaceItem(const QString& source, const QString& target)
{
    struct stat from {};
    struct stat to {};
    if (::lstat(nativePath(source).constData(), &from) != 0)
        return errno;
    // rename(2) leaves both names when they are links to one file.
    if (::lstat(nativePath(target).constData(), &to) == 0 && from.st_dev == to.st_dev && from.st_ino == to.st_ino)
        return ::unlink(nativePath(source).constData()) == 0 ? 0 : errno;

    const int error = moveOnto(source, target);
    if (!isTargetOfAnotherKind(error))
        return error;

    // A folder in the way, or a folder onto a file: set the target aside, move, then drop it.
    QByteArray aside;
    int asideError = EEXIST;
    for (int attempt = 0; attempt < 100 && asideError == EEXIST; ++attempt) {
        aside = siblingName(target, "bvold");
        asideError = ::renameat2(AT_FDCWD, nativePath(target).constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0
            ? 0
            : errno;
    }
    if (asideError)
        return asideError;
    if (const int moveError = moveOnto(source, target)) {
        ::rename(aside.constData(), nativePath(target).constData());
        return moveError;
    }
    if (!removeItem(QFile::decodeName(aside)))
        DLOG(FATAL, "Failed to remove %1 when attempting to move file %2", target, source);
    return 0;
}

} // namespace

bool FileSystem::moveFileAndOverwrite(const QString& source, const QString& target)
{
    // Nothing to move; removing the "other" name would remove the item itself.
    struct stat item {};
    if (isSameEntry(source, target) && ::lstat(nativePath(source).constData(), &item) == 0)
        return true;
    // A locked item cannot be removed or renamed.
    if (isLocked(target)) {
        DLOG(FATAL, "Failed to remove %1 when attempting to move file %2", target, source);
        return false;
    }
    const int error = isLocked(source) ? EPERM : replaceItem(source, target);
    if (error) {
        DLOG(FATAL, "Failed to move %1 to %2: reason=%3", source, target, errorText(error));
        return false;
    }
    if (const int storeError = MetadataStore::current().move(source, target))
        DLOG(WARN, "Failed to move the metadata of %1 to %2: %3", source, target, errorText(storeError));
    return true;
}

bool FileSystem::pathInInternalVolume(const QString& path)
{
    const std::optional<bool> unmountable = Platform::volumeIsUnmountable(path);
    return !unmountable.value_or(false);
}

QString FileSystem::getThisComputerName()
{
    return Platform::computerName();
}

bool FileSystem::lockFileAtPath(const QString& path)
{
    return MetadataStore::current().update(path, [](ItemMetadata& metadata) {
        metadata.bsdFlags |= kBsdFlagImmutable;
    }) == 0;
}

bool FileSystem::unlockFileAtPath(const QString& path)
{
    return MetadataStore::current().update(path, [](ItemMetadata& metadata) {
        metadata.bsdFlags &= ~kBsdFlagImmutable;
    }) == 0;
}

bool FileSystem::isFilePathOnDiskLocked(const QString& path)
{
    return isLocked(path);
}

} // namespace BV
