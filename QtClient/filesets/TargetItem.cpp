#include "QtClient/filesets/TargetItem.h"

#include "QtClient/filesets/AllUsers.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "platform/Folders.h"
#include "platform/MetadataStore.h"
#include "platform/PlatformRoot.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace BV {

namespace {

// Whether a folder on the way to path below top (the platform root, which stands for "/"), its
// holder included, is one that others than root may write to: there another account may put a
// link or a folder of hers in the item's place.
bool othersMayWriteOnTheWay(const QString& top, const QString& path)
{
    const QString prefix = top.endsWith(QLatin1Char('/')) ? top : top + QLatin1Char('/');
    if (!path.startsWith(prefix))
        return false;
    // The folders below top down to the item's holder: the native path up to each slash that
    // ends a name, but the item's own.
    const QByteArray native = QFile::encodeName(path);
    QList<qsizetype> ends;
    for (qsizetype at = QFile::encodeName(prefix).size(); at < native.size(); ++at) {
        if (native.at(at) == '/' && native.at(at - 1) != '/')
            ends.append(at);
    }
    if (native.endsWith('/') && !ends.isEmpty())
        ends.removeLast();
    for (const qsizetype end : std::as_const(ends)) {
        const QByteArray name = native.left(end);
        struct stat info {};
        if (::lstat(name.constData(), &info) != 0)
            return false;
        // A link of root's is followed by the walk itself: the folder it leads to counts (the
        // shared temporary folder is reached through one); another's link takes the walk.
        if (S_ISLNK(info.st_mode) && (info.st_uid != 0 || ::stat(name.constData(), &info) != 0))
            return true;
        if (S_ISDIR(info.st_mode) && (info.st_uid != 0 || (info.st_mode & 022) != 0))
            return true;
    }
    return false;
}

} // namespace

TargetItem::TargetItem(const QString& path)
    : m_path(path)
{
    const QString users = BVSingleton<AllUsers>::instance()->usersRoot();
    const bool inUsers = path.startsWith(users + QLatin1Char('/'));
    const QString top = Platform::root();
    if (!inUsers && !othersMayWriteOnTheWay(top, path)) {
        m_name = QFile::encodeName(path);
        return;
    }
    m_item.emplace(inUsers ? users : top, path);
    m_name = m_item->name();
    if (m_item->folder().status() == FolderHandle::Status::Link) {
        m_refused = true;
        DLOG(WARN, "Refusing %1: %2 is a symbolic link", path, m_item->folder().stoppedAt());
    }
}

bool TargetItem::mayChangeAccess(std::optional<uint> expectedOwner) const
{
    struct stat info {};
    if (!m_item || m_refused || !stat(info))
        return true;
    if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) {
        DLOG(WARN, "Refusing %1: it has %2 links, another name may be another's file", m_path, info.st_nlink);
        return false;
    }
    if (info.st_uid == 0 || (expectedOwner && info.st_uid == *expectedOwner))
        return true;
    // The owner of the home it lies in.
    const QString users = BVSingleton<AllUsers>::instance()->usersRoot();
    if (m_path.startsWith(users + QLatin1Char('/'))) {
        const QString home = users + QLatin1Char('/') + m_path.mid(users.size() + 1).section(QLatin1Char('/'), 0, 0);
        struct stat holder {};
        if (::lstat(QFile::encodeName(home).constData(), &holder) == 0 && S_ISDIR(holder.st_mode)
            && holder.st_uid == info.st_uid)
            return true;
    }
    DLOG(WARN, "Refusing %1: it belongs to uid %2, neither root nor its user", m_path, info.st_uid);
    return false;
}

int TargetItem::fd() const
{
    return m_item ? m_item->fd() : AT_FDCWD;
}

bool TargetItem::stat(struct stat& info) const
{
    if (m_item)
        return m_item->stat(info);
    return ::fstatat(AT_FDCWD, m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool TargetItem::folderMissing() const
{
    if (m_item)
        return m_item->folder().status() == FolderHandle::Status::Missing;
    return false;
}

bool TargetItem::remove() const
{
    struct stat info {};
    if (m_refused || !stat(info) || S_ISDIR(info.st_mode))
        return false;
    if (FileSystem::isFilePathOnDiskLocked(m_path))
        FileSystem::unlockFileAtPath(m_path);
    return FileSystem::deleteItemAt(fd(), m_name, m_path, false);
}

bool TargetItem::copyData(int from, int to)
{
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count == 0)
            return true;
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (!Platform::writeAll(to, QByteArray::fromRawData(buffer, count)))
            return false;
    }
}

namespace {

// The regular file origin copied onto destination (replacing a file there), then removed.
bool copyAcross(const TargetItem& origin, const TargetItem& destination)
{
    const int from = ::openat(origin.fd(), origin.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return false;
    struct stat info {};
    const QByteArray aside = destination.name() + ".bvmove";
    int to = -1;
    if (::fstat(from, &info) == 0 && S_ISREG(info.st_mode)) {
        ::unlinkat(destination.fd(), aside.constData(), 0);
        to = ::openat(destination.fd(), aside.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      info.st_mode & 0777);
    }
    bool copied = to >= 0 && TargetItem::copyData(from, to);
    if (to >= 0) {
        struct timespec times[2] { info.st_atim, info.st_mtim };
        ::futimens(to, times);
        copied = ::close(to) == 0 && copied;
    }
    ::close(from);
    copied = copied
        && ::renameat(destination.fd(), aside.constData(), destination.fd(), destination.name().constData()) == 0;
    if (!copied) {
        if (to >= 0)
            ::unlinkat(destination.fd(), aside.constData(), 0);
        return false;
    }
    Platform::MetadataStore::current().move(origin.path(), destination.path());
    return ::unlinkat(origin.fd(), origin.name().constData(), 0) == 0;
}

} // namespace

bool TargetItem::move(const QString& from, const QString& to)
{
    return move(from, TargetItem(to));
}

bool TargetItem::move(const QString& from, const TargetItem& destination)
{
    const QString& to = destination.path();
    const TargetItem origin(from);
    if (!origin.inHome() && !destination.inHome())
        return PathTool::unlockSourcePathThenMoveToTargetPath(from, to);
    struct stat info {};
    if (origin.refused() || destination.refused() || !origin.stat(info)
        || (destination.inHome() && !destination.below().isOpen()) || FileSystem::isFilePathOnDiskLocked(to))
        return false;
    return PathTool::unlockSourcePathThenMoveToTargetPath(from, to, [&origin, &destination] {
        if (::renameat(origin.fd(), origin.name().constData(), destination.fd(), destination.name().constData()) == 0) {
            Platform::MetadataStore::current().move(origin.path(), destination.path());
            return true;
        }
        return errno == EXDEV && copyAcross(origin, destination);
    });
}

} // namespace BV
