#include "core/filesystem/FolderHandle.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace BV {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::function<void(const QByteArray&)>& rootLinkHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

// Root's links whose destinations are walked from "/", one inside the other.
constexpr int kMaxRootLinkDepth = 8;
thread_local int rootLinkDepth = 0;

bool sameItem(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid;
}

// Opens the folder that root's link name in folder leads to. The link is pinned by a handle of
// its own and its destination opened directly, so the name is never resolved again: a user who
// owns folder may swap the link for hers and back, but what is opened is where root's link
// leads. In a folder that others than root may write to, that folder must belong to root or to
// the folder's owner, and a destination named relative to that folder is reached without
// following any link; one named from "/" is reached part by part from there, following only
// root's links. -2 when the link is not root's (any more), leads to someone else's folder or
// through a link of someone else's; -1 with errno when it cannot be opened.
int openRootLink(int folder, const QByteArray& name, const struct stat& link, const struct stat& holder)
{
    const int pinned = ::openat(folder, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pinned < 0)
        return -1;
    struct stat info {};
    QByteArray destination(PATH_MAX, Qt::Uninitialized);
    const ssize_t size = ::fstat(pinned, &info) == 0 && S_ISLNK(info.st_mode) && sameItem(info, link)
        ? ::readlinkat(pinned, "", destination.data(), destination.size())
        : -2;
    ::close(pinned);
    if (size == -2)
        return -2;
    if (size <= 0 || size >= destination.size())
        return -1;
    destination.truncate(size);
    if (rootLinkHook())
        rootLinkHook()(name);
    const bool othersWrite = holder.st_uid != 0 || (holder.st_mode & 022) != 0;
    int opened = -1;
    if (othersWrite && !destination.startsWith('/')) {
        // Resolved from a folder the user may change: no link on the way is followed.
        opened = openWithoutLinks(folder, destination, kFolderFlags);
    } else if (othersWrite) {
        // From "/" part by part: root's links on the way are followed as any walk follows them,
        // a link of anyone else's stops it.
        if (rootLinkDepth >= kMaxRootLinkDepth) {
            errno = ELOOP;
            return -1;
        }
        ++rootLinkDepth;
        FolderHandle walked = FolderHandle::open(QStringLiteral("/"), QFile::decodeName(destination));
        --rootLinkDepth;
        if (walked.status() == FolderHandle::Status::Link)
            return -2;
        if (!walked.isOpen())
            return -1;
        opened = ::dup(walked.fd());
    } else {
        opened = ::openat(folder, destination.constData(), kFolderFlags);
    }
    if (opened < 0)
        return -1;
    struct stat target {};
    if (::fstat(opened, &target) != 0
        || (othersWrite && target.st_uid != 0 && target.st_uid != holder.st_uid)) {
        ::close(opened);
        return -2;
    }
    return opened;
}

} // namespace

void FolderHandle::setRootLinkHookForTests(std::function<void(const QByteArray& name)> hook)
{
    rootLinkHook() = std::move(hook);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept
    : m_fd(other.m_fd)
    , m_status(other.m_status)
    , m_stoppedAt(std::move(other.m_stoppedAt))
{
    other.m_fd = -1;
    other.m_status = Status::Failed;
}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_status = other.m_status;
        m_stoppedAt = std::move(other.m_stoppedAt);
        other.m_fd = -1;
        other.m_status = Status::Failed;
    }
    return *this;
}

FolderHandle::~FolderHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle FolderHandle::open(const QString& base, const QString& folder, const FolderMade& made)
{
    FolderHandle handle;
    const QString root = QDir::cleanPath(base);
    const QString target = QDir::cleanPath(folder);
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    if (root.isEmpty() || (target != root && !target.startsWith(prefix))) {
        handle.m_status = Status::Outside;
        handle.m_stoppedAt = target;
        return handle;
    }
    handle.m_fd = ::open(QFile::encodeName(root).constData(), kFolderFlags);
    if (handle.m_fd < 0) {
        handle.m_status = errno == ENOENT ? Status::Missing : Status::Failed;
        handle.m_stoppedAt = root;
        return handle;
    }

    QString current = root;
    const QStringList parts = target.mid(root.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        current = current.endsWith(QLatin1Char('/')) ? current + part : current + QLatin1Char('/') + part;
        const QByteArray name = QFile::encodeName(part);
        const auto stop = [&handle, &current](Status status) {
            ::close(handle.m_fd);
            handle.m_fd = -1;
            handle.m_status = status;
            handle.m_stoppedAt = current;
            return std::move(handle);
        };
        if (part == QLatin1String(".."))
            return stop(Status::Outside);

        struct stat info {};
        if (::fstatat(handle.m_fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                return stop(Status::Failed);
            if (!made)
                return stop(Status::Missing);
            if (::mkdirat(handle.m_fd, name.constData(), 0700) != 0 && errno != EEXIST)
                return stop(Status::Failed);
            if (::fstatat(handle.m_fd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                return stop(Status::Failed);
            if (S_ISDIR(info.st_mode))
                made(handle.m_fd, name, current);
        }

        int next = -1;
        if (S_ISLNK(info.st_mode)) {
            // Only root can have made a link owned by root in a user's folder.
            if (info.st_uid != 0)
                return stop(Status::Link);
            struct stat holder {};
            if (::fstat(handle.m_fd, &holder) != 0)
                return stop(Status::Failed);
            next = openRootLink(handle.m_fd, name, info, holder);
            if (next == -2)
                return stop(Status::Link);
        } else if (!S_ISDIR(info.st_mode)) {
            return stop(Status::NotAFolder);
        } else {
            next = ::openat(handle.m_fd, name.constData(), kFolderFlags | O_NOFOLLOW);
        }
        if (next < 0)
            return stop(errno == ELOOP ? Status::Link : errno == ENOTDIR ? Status::NotAFolder : Status::Failed);
        ::close(handle.m_fd);
        handle.m_fd = next;
    }
    handle.m_status = Status::Open;
    return handle;
}

ItemBelow::ItemBelow(const QString& base, const QString& path, const FolderHandle::FolderMade& made)
    : m_path(QDir::cleanPath(path))
{
    const qsizetype slash = m_path.lastIndexOf(QLatin1Char('/'));
    const QString name = slash < 0 ? QString() : m_path.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String("..") || name == QLatin1String("."))
        return;
    m_folder = FolderHandle::open(base, m_path.left(slash), made);
    m_name = QFile::encodeName(name);
}

bool ItemBelow::stat(struct stat& info) const
{
    return isOpen() && ::fstatat(fd(), m_name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

bool ItemBelow::exists() const
{
    struct stat info {};
    return stat(info);
}

int openWithoutLinks(int folder, const QByteArray& path, int flags)
{
    struct open_how how {};
    how.flags = static_cast<quint64>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, path.constData(), &how, sizeof how));
}

std::vector<FolderEntry> folderEntries(int folder)
{
    std::vector<FolderEntry> entries;
    alignas(dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(folder, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return entries;
        for (ssize_t offset = 0; offset < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            const char* name = entry->d_name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
            entries.push_back({ QByteArray(name), entry->d_type });
        }
    }
}

bool isFolderEntry(int folder, const FolderEntry& entry)
{
    if (entry.type != DT_UNKNOWN)
        return entry.type == DT_DIR;
    struct stat info {};
    return ::fstatat(folder, entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

} // namespace BV
