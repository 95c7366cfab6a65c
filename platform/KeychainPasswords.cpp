#include "platform/KeychainPasswords.h"

#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV::Platform {

namespace {

QString homeFolder()
{
    const uid_t uid = ::geteuid();
    if (uid == 0)
        return QStringLiteral("/private/var/root");
    const passwd* entry = ::getpwuid(uid);
    return QStringLiteral("/Users/") + (entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid));
}

QByteArray itemFileName(const QString& service, const QString& account)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(service.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(account.toUtf8());
    return hash.result().toHex();
}

// An open descriptor of the folder when it is a folder (not a link) of this process's user;
// -1 otherwise, with errno ENOENT when it does not exist.
int openFolder()
{
    const QByteArray folder = QFile::encodeName(keychainPasswordsFolder());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The folder made when missing: its parents with 0755, itself with 0700.
int openOrMakeFolder()
{
    const int fd = openFolder();
    if (fd >= 0 || errno != ENOENT)
        return fd;
    const QString folder = keychainPasswordsFolder();
    if (makeFolderPath(QFileInfo(folder).path(), 0755) != 0)
        return -1;
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return -1;
    return openFolder();
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

QString keychainPasswordsFolder()
{
    return path(homeFolder() + QStringLiteral("/Library/Keychains/bvcld-passwords"));
}

KeychainPassword findKeychainPassword(const QString& service, const QString& account)
{
    using State = KeychainPassword::State;
    const Descriptor folder(openFolder());
    if (folder.get() < 0)
        return { errno == ENOENT ? State::Missing : State::Unreadable, {} };
    // Non-blocking, so that a FIFO in the item's place does not hold the caller.
    const Descriptor file(::openat(folder.get(), itemFileName(service, account).constData(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        if (errno == ENOENT)
            return { State::Missing, {} };
        return { errno == ELOOP ? State::NotRegularFile : State::Unreadable, {} };
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return { State::Unreadable, {} };
    if (!S_ISREG(info.st_mode))
        return { State::NotRegularFile, {} };
    if (info.st_size > kKeychainPasswordMaxSize)
        return { State::TooLarge, {} };
    // One byte more than allowed, in case the file grew since the check.
    QByteArray password(kKeychainPasswordMaxSize + 1, Qt::Uninitialized);
    qsizetype done = 0;
    while (done < password.size()) {
        const ssize_t got = ::read(file.get(), password.data() + done, static_cast<size_t>(password.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return { State::Unreadable, {} };
        if (got == 0)
            break;
        done += got;
    }
    if (done > kKeychainPasswordMaxSize)
        return { State::TooLarge, {} };
    password.truncate(done);
    return { State::Found, password };
}

int storeKeychainPassword(const QString& service, const QString& account, const QByteArray& password)
{
    if (password.isEmpty() || password.size() > kKeychainPasswordMaxSize)
        return kKeychainParameterError;
    const Descriptor folder(openOrMakeFolder());
    if (folder.get() < 0)
        return kKeychainIOError;
    const QByteArray target = itemFileName(service, account);
    const QByteArray temporary = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const int fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            0600);
    if (fd < 0)
        return kKeychainIOError;
    const bool written = writeAll(fd, password) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::renameat(folder.get(), temporary.constData(), folder.get(), target.constData()) != 0) {
        ::unlinkat(folder.get(), temporary.constData(), 0);
        return kKeychainIOError;
    }
    return kKeychainSuccess;
}

int deleteKeychainPassword(const QString& service, const QString& account)
{
    const Descriptor folder(openFolder());
    if (folder.get() < 0)
        return errno == ENOENT ? kKeychainItemNotFound : kKeychainIOError;
    if (::unlinkat(folder.get(), itemFileName(service, account).constData(), 0) != 0)
        return errno == ENOENT ? kKeychainItemNotFound : kKeychainIOError;
    return kKeychainSuccess;
}

} // namespace BV::Platform
