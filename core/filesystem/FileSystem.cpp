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

#include <cerrno>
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

// Removes one file, link or empty folder, with its metadata. A locked item, or one in a
// locked folder, cannot be removed, as on a file system that keeps the flag itself.
bool removeEntry(const QString& path, bool folder)
{
    const QString absolute = Platform::MetadataStore::keyForPath(path);
    if (FileSystem::isFilePathOnDiskLocked(absolute) || FileSystem::isFilePathOnDiskLocked(QFileInfo(absolute).path()))
        return false;
    const QByteArray native = nativePath(absolute);
    if ((folder ? ::rmdir(native.constData()) : ::unlink(native.constData())) != 0)
        return false;
    Platform::MetadataStore::current().remove(absolute);
    return true;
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
    QString current = path;
    for (;;) {
        if (isFilePathOnDiskLocked(current)) {
            if (!unlockFileAtPath(current))
                return false;
            unlocked.append(current);
        }
        current = QFileInfo(current).absolutePath();
        if (current == QLatin1String("/"))
            return true;
    }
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

bool FileSystem::deletePathRecursively(const QString& path, bool internalVolumeOnly, bool passOn, bool unlockFirst)
{
    BVFileMetadata item(path);
    item.readBasicData();
    if (!item.exists)
        return false;
    if (path.right(8) == QLatin1String("_deleted"))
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

    const QDir folder(path);
    const QStringList entries
        = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries)
        deletePathRecursively(QFileInfo(folder, entry).absoluteFilePath(), internalVolumeOnly, passOn, unlockFirst);
    return removeEntry(path, true);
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
