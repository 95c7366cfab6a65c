#include "platform/Keychain.h"

#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV::Platform {

QString keychainCertificatesFolder()
{
    return path(QStringLiteral("/Library/Keychains/bvcld-certificates"));
}

int addKeychainCertificate(const QByteArray& der)
{
    if (der.isEmpty())
        return kKeychainParameterError;
    const QString folder = keychainCertificatesFolder();
    const QByteArray target = QFile::encodeName(
        folder + QLatin1Char('/') + QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex())
        + QStringLiteral(".der"));
    struct stat existing {};
    if (::lstat(target.constData(), &existing) == 0)
        return kKeychainDuplicateItem;

    if (makeFolderPath(folder, 0755) != 0)
        return kKeychainIOError;

    const QByteArray temporary = target + ".tmp-" + QByteArray::number(QRandomGenerator::global()->generate(), 16);
    const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return kKeychainIOError;
    const bool stored = ::fchmod(fd, 0644) == 0 && writeAll(fd, der) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!stored || !closed || ::rename(temporary.constData(), target.constData()) != 0) {
        ::unlink(temporary.constData());
        return kKeychainIOError;
    }
    return kKeychainSuccess;
}

} // namespace BV::Platform
