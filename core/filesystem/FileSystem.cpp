#include "core/filesystem/FileSystem.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/ServerDataFolder.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "platform/Folders.h"
#include "platform/MetadataStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

QString BV_SERVER_DEFAULT_DATA_FOLDER;

namespace BV {

namespace {

struct AccountIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

QString& webServerAccountName()
{
    static QString name = QStringLiteral("_www");
    return name;
}

AccountIds getApacheOwnerAndGroupId()
{
    AccountIds ids;
    const QByteArray name = webServerAccountName().toUtf8();
    Utilities::callWithGrowingBuffer([&](char* buffer, size_t size) {
        passwd record {};
        passwd* found = nullptr;
        const int answer = ::getpwnam_r(name.constData(), &record, buffer, size, &found);
        if (answer == 0 && found)
            ids = { found->pw_uid, found->pw_gid };
        return answer;
    });
    return ids;
}

// The web-server account's ids, looked up once per process.
const AccountIds& apacheIds()
{
    static const AccountIds ids = getApacheOwnerAndGroupId();
    return ids;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Whether an item may be removed: a locked item, or one in a locked folder, cannot be, as on a
// file system that keeps the flag itself.
bool removable(const QString& absolute)
{
    return !FileSystem::isFilePathOnDiskLocked(absolute) && !FileSystem::isFilePathOnDiskLocked(QFileInfo(absolute).path());
}

// Removes one file, link or empty folder, with its metadata.
bool removeEntry(const QString& path, bool folder)
{
    const QString absolute = Platform::MetadataStore::keyForPath(path);
    if (!removable(absolute))
        return false;
    const QByteArray native = nativePath(absolute);
    if ((folder ? ::rmdir(native.constData()) : ::unlink(native.constData())) != 0)
        return false;
    Platform::MetadataStore::current().remove(absolute);
    return true;
}

// The same for the entry name of the open folder parent; path names it for the metadata.
bool removeEntryAt(int parent, const QByteArray& name, const QString& path, bool folder)
{
    if (!removable(path))
        return false;
    if (::unlinkat(parent, name.constData(), folder ? AT_REMOVEDIR : 0) != 0)
        return false;
    Platform::MetadataStore::current().remove(path);
    return true;
}

bool endsInDeleted(const QString& path)
{
    return path.right(8) == QLatin1String("_deleted");
}

struct DeleteFlags {
    bool internalVolumeOnly = false;
    bool unlockFirst = false;
};

void deleteEntries(int folder, const QString& folderPath, const DeleteFlags& flags);

// Removes the entry name of the open folder parent and everything below it; path names it.
// The entry is examined and opened through the folder's handle, never by its path, so a
// folder swapped for a link while the walk runs is removed as a link, never followed.
bool deleteEntryAt(int parent, const QByteArray& name, const QString& path, const DeleteFlags& flags)
{
    struct stat info {};
    if (::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (endsInDeleted(path) || (flags.internalVolumeOnly && !FileSystem::pathInInternalVolume(path)))
        return false;
    if (flags.unlockFirst && FileSystem::isFilePathOnDiskLocked(path))
        FileSystem::unlockFileAtPath(path);

    if (S_ISDIR(info.st_mode)) {
        const int folder = ::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder >= 0) {
            deleteEntries(folder, path, flags);
            ::close(folder);
            return removeEntryAt(parent, name, path, true);
        }
        if (errno != ENOTDIR && errno != ELOOP)
            return false;
        // No longer a folder: removed as what it is now.
    }
    if (FileSystem::isFilePathOnDiskLocked(path))
        FileSystem::unlockFileAtPath(path);
    return removeEntryAt(parent, name, path, false);
}

// Removes every entry of the open folder, hidden ones included.
void deleteEntries(int folder, const QString& folderPath, const DeleteFlags& flags)
{
    const int listing = ::dup(folder);
    DIR* entries = listing < 0 ? nullptr : ::fdopendir(listing);
    if (!entries) {
        if (listing >= 0)
            ::close(listing);
        return;
    }
    // Names first: removing entries while reading the folder may skip some.
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(entries)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(entries);
    const QString prefix = folderPath == QLatin1String("/") ? folderPath : folderPath + QLatin1Char('/');
    for (const QByteArray& name : names)
        deleteEntryAt(folder, name, prefix + QFile::decodeName(name), flags);
}

QPair<quint64, quint64> totalAndAvailable(const QByteArray& path)
{
    struct statvfs info {};
    if (path.isEmpty() || ::statvfs(path.constData(), &info) != 0)
        return { 0, 0 };
    const quint64 fragment = info.f_frsize;
    return { fragment * static_cast<quint64>(info.f_blocks), fragment * static_cast<quint64>(info.f_bavail) };
}

} // namespace

bool FileSystem::setApacheOwnershipAndMode(const QString& path, quint16 mode)
{
    const AccountIds& ids = apacheIds();
    if (ids.uid == 0)
        return true;
    const QByteArray native = nativePath(path);
    if (::lchown(native.constData(), ids.uid, ids.gid) != 0)
        DLOG(FATAL, "failed setting ownership: %2:%3 on %1, %4", path, ids.uid, ids.gid,
             Utilities::getCurrentErrorString());
    // A symbolic link keeps its own mode, which this system cannot change: that fails too.
    if (::fchmodat(AT_FDCWD, native.constData(), mode, AT_SYMLINK_NOFOLLOW) != 0) {
        DLOG(FATAL, "failed setting mode: %2 on %1, %3", path, QString::number(mode, 8),
             Utilities::getCurrentErrorString());
        return false;
    }
    return true;
}

void FileSystem::setWebServerAccountNameForTests(const QString& name)
{
    webServerAccountName() = name;
}

bool FileSystem::makeDataFolderPath(const QString& path, bool webServerOwner)
{
    if (Platform::makeFolderPath(path, 0755) != 0)
        return false;
    return !webServerOwner || setApacheOwnershipAndMode(path, 0770);
}

bool FileSystem::unlockPathRecursively(const QString& path, QStringList& unlocked)
{
    if (path.isEmpty())
        return false;
    if (!Platform::MetadataStore::current().holdsAnyFlags())
        return true;
    QString current = path;
    for (;;) {
        if (isFilePathOnDiskLocked(current)) {
            if (!unlockFileAtPath(current))
                return false;
            unlocked.append(current);
        }
        // An absolute path without a trailing slash is cut at its last slash.
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        const QString parent = current.startsWith(QLatin1Char('/')) && slash > 0 && slash + 1 < current.size()
            ? current.left(slash)
            : QFileInfo(current).absolutePath();
        if (parent == QLatin1String("/") || parent == current)
            return true;
        current = parent;
    }
}

bool FileSystem::isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'))
        && !name.startsWith(QLatin1Char('.'));
}

bool FileSystem::openRegularFileForReading(QFile& file, const QString& path, QString& error, bool followFinalLink)
{
    struct stat info {};
    const int fd = openRegularFile(path, info, followFinalLink);
    if (fd < 0) {
        error = fd == -1 ? Utilities::getCurrentErrorString() : QStringLiteral("not a regular file");
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        error = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

bool FileSystem::writeFileAtomically(const QString& path, const QByteArray& content, quint16 mode)
{
    QByteArray temporary = nativePath(path) + ".XXXXXX";
    const int fd = path.isEmpty() ? -1 : ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    // mkstemp creates the file 0600: its final mode comes before its content.
    bool stored = ::fchmod(fd, mode) == 0;
    for (qsizetype written = 0; stored && written < content.size();) {
        const ssize_t n = ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        stored = n > 0;
        written += stored ? n : 0;
    }
    stored = stored && ::fsync(fd) == 0;
    stored = ::close(fd) == 0 && stored;
    if (!stored || ::rename(temporary.constData(), nativePath(path).constData()) != 0) {
        ::unlink(temporary.constData());
        return false;
    }
    return true;
}

bool FileSystem::syncFileSystemsOf(const QStringList& paths)
{
    QSet<dev_t> synced;
    for (const QString& path : paths) {
        const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat info {};
        bool kept = ::fstat(fd, &info) == 0;
        if (kept && !synced.contains(info.st_dev)) {
            kept = ::syncfs(fd) == 0;
            synced.insert(info.st_dev);
        }
        const int error = errno;
        ::close(fd);
        if (!kept) {
            errno = error;
            return false;
        }
    }
    return true;
}

QByteArray FileSystem::fileStamp(const QString& path)
{
    QByteArray stamp = QFile::encodeName(path);
    struct stat status {};
    stamp += '\0';
    if (::stat(stamp.constData(), &status) != 0)
        return stamp;
    const qint64 numbers[] = { qint64(status.st_dev),          qint64(status.st_ino),
                               qint64(status.st_size),         qint64(status.st_mtim.tv_sec),
                               qint64(status.st_mtim.tv_nsec), qint64(status.st_ctim.tv_sec),
                               qint64(status.st_ctim.tv_nsec) };
    stamp.append(reinterpret_cast<const char*>(numbers), sizeof(numbers));
    return stamp;
}

QString FileSystem::replaceInvalidCharsInFileName(QString name, QChar replacement)
{
    for (QChar& c : name) {
        if (c.unicode() < 32)
            c = replacement;
    }
    for (const char invalid : { '/', '\\', ':', '?', '*', '<', '>', '"', '|' })
        name.replace(QLatin1Char(invalid), replacement);
    return name;
}

bool FileSystem::deleteFileAtPath(const QString& path, bool)
{
    if (isFilePathOnDiskLocked(path))
        unlockFileAtPath(path);
    return removeEntry(path, false);
}

bool FileSystem::deleteEmptyFolderAtPath(const QString& path)
{
    return removeEntry(path, true);
}

bool FileSystem::deleteItemAt(int parent, const QByteArray& name, const QString& path, bool folder)
{
    return removeEntryAt(parent, name, path, folder);
}

bool FileSystem::deletePathRecursively(const QString& givenPath, bool internalVolumeOnly, bool passOn, bool unlockFirst)
{
    Q_UNUSED(passOn);
    // "link/" names the link itself, not the folder it points to.
    const QString path = Platform::MetadataStore::keyForPath(givenPath);
    BVFileMetadata item(path);
    item.readBasicData();
    if (!item.exists)
        return false;
    if (endsInDeleted(path))
        return false;
    if (internalVolumeOnly && !pathInInternalVolume(path))
        return false;
    if (unlockFirst) {
        QStringList scratch;
        unlockPathRecursively(path, scratch);
    }

    BVFileMetadata again(path);
    again.readBasicData();
    if (!again.folder)
        return deleteFileAtPath(path);

    const QFileInfo info(path);
    const QByteArray name = nativePath(info.fileName());
    if (name.isEmpty())
        return false; // the root folder
    const int parent = ::open(nativePath(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0)
        return false;
    const bool removed = deleteEntryAt(parent, name, path, { internalVolumeOnly, unlockFirst });
    ::close(parent);
    return removed;
}

QPair<quint64, quint64> FileSystem::getDiskTotalAndFreeSize()
{
    return totalAndAvailable("/");
}

QPair<quint64, quint64> FileSystem::getDataSizeTotalAndFreeSizeForServer()
{
    return totalAndAvailable(BV_SERVER_DEFAULT_DATA_FOLDER.toUtf8());
}

} // namespace BV
