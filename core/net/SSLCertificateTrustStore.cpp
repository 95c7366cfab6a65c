#include "core/net/SSLCertificateTrustStore.h"

#include "core/crypto/CertAndPKey.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "platform/Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// The names in the folder, sorted; "." and ".." left out.
QList<QByteArray> entriesOf(int folder)
{
    QList<QByteArray> names;
    const int copy = ::dup(folder);
    if (copy < 0)
        return names;
    DIR* stream = ::fdopendir(copy);
    if (!stream) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(stream)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(stream);
    std::sort(names.begin(), names.end());
    return names;
}

std::mutex g_folderCertificatesMutex;
QList<QSslCertificate> g_folderCertificates;

bool trustedOwner(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

void warnIgnored(const QString& path, const char* reason)
{
    DLOG(WARN, "SSLCertificateTrustStore ignores %1: %2", path, reason);
}

// The content of one entry of the folder when it is a file that may hold trust anchors; null
// otherwise (with a WARN line for anything but a subfolder).
QByteArray readTrustedFile(int folder, const QByteArray& name, const QString& path)
{
    struct stat info {};
    if (::fstatat(folder, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(info.st_mode))
        return {};
    const Descriptor file(::openat(folder, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0 || ::fstat(file.fd(), &info) != 0 || !S_ISREG(info.st_mode)) {
        warnIgnored(path, "not a regular file");
        return {};
    }
    if (!trustedOwner(info.st_uid) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        warnIgnored(path, "not owned by root or writable by others");
        return {};
    }
    if (info.st_size > SSLCertificateTrustStore::kMaxFileSize) {
        warnIgnored(path, "too large for a certificate file");
        return {};
    }
    QByteArray data(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t got = ::read(file.fd(), data.data() + done, static_cast<size_t>(data.size() - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    data.truncate(done);
    return data;
}

} // namespace

SSLCertificateTrustStore::SSLCertificateTrustStore(QObject* parent, const QString& path)
    : QObject(parent)
    , m_path(path)
    , m_watcher(new QFileSystemWatcher(this))
{
    if (!QFileInfo::exists(m_path)) {
        if (const int error = BV::Platform::makeFolderPath(m_path, 0755))
            DLOG(FATAL, "SSLCertificateTrustStore failed to create %1: %2", m_path, QString::fromLocal8Bit(strerror(error)));
    }
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SSLCertificateTrustStore::update);
    if (m_watcher->addPath(m_path))
        DLOG(INFO, "SSLCertificateTrustStore initialized on path %1", m_path);
    else
        DLOG(FATAL, "SSLCertificateTrustStore failed to watch path %1", m_path);
    update();
}

QList<QSslCertificate> SSLCertificateTrustStore::folderCertificates()
{
    const std::lock_guard lock(g_folderCertificatesMutex);
    return g_folderCertificates;
}

QList<QSslCertificate> SSLCertificateTrustStore::readFolder() const
{
    QList<QSslCertificate> certificates;
    const Descriptor folder(::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.fd() < 0)
        return certificates;
    const QDir dir(m_path);
    for (const QByteArray& name : entriesOf(folder.fd())) {
        const QByteArray data = readTrustedFile(folder.fd(), name, dir.filePath(QFile::decodeName(name)));
        if (!data.isEmpty())
            certificates += CertAndPKey::fromData(data).toChain();
    }
    return certificates;
}

void SSLCertificateTrustStore::update()
{
    // A file reported while it is being written is complete after this.
    BV::Sleeper::current().sleep(std::chrono::milliseconds(10));

    QSet<QSslCertificate> found;
    for (const QSslCertificate& certificate : readFolder()) {
        if (isCa(certificate))
            found.insert(certificate);
    }

    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QSet<QSslCertificate> removed = m_current - found;
    const QSet<QSslCertificate> added = found - m_current;
    const QList<QSslCertificate> current = configuration.caCertificates();
    QSet<QSslCertificate> trusted(current.cbegin(), current.cend());
    const QList<QSslCertificate> system = QSslConfiguration::systemCaCertificates();
    trusted.unite(QSet<QSslCertificate>(system.cbegin(), system.cend()));
    trusted.subtract(removed);
    trusted.unite(added);

    m_current = found;
    {
        const std::lock_guard lock(g_folderCertificatesMutex);
        g_folderCertificates = found.values();
    }
    DLOG(INFO, "SSL trust store updated with %1 certificate(s).", found.size());

    configuration.setCaCertificates(trusted.values());
    QSslConfiguration::setDefaultConfiguration(configuration);
    emit updated(configuration);
}
