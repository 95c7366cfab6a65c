#include "platform/Volumes.h"

#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace BV::Platform {

namespace {

bool isAtOrBelow(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return true;
    return path.startsWith(folder) && (path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/'));
}

// The path with its links resolved, or that of the nearest existing folder above it.
QString existingCanonicalPath(const QString& path)
{
    QString current = QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    for (;;) {
        const QString canonical = QFileInfo(current).canonicalFilePath();
        if (!canonical.isEmpty())
            return canonical;
        if (current == QLatin1String("/"))
            return {};
        current = QFileInfo(current).path();
    }
}

// Mount points in /proc/self/mountinfo write space, tab, newline and backslash as octal escapes.
QString unescapeMountField(const QByteArray& field)
{
    QByteArray text;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                text.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        text.append(field.at(i));
    }
    return QFile::decodeName(text);
}

struct Mount {
    QString mountPoint;
    QByteArray device;  // major:minor
    QByteArray fileSystemType;
};

std::optional<Mount> mountHolding(const QString& path)
{
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<Mount> best;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        const qsizetype separator = fields.indexOf(QByteArray("-"));
        if (fields.size() < 5 || separator < 0 || separator + 1 >= fields.size())
            continue;
        const Mount mount { unescapeMountField(fields.at(4)), fields.at(2), fields.at(separator + 1) };
        // A later mount on the same point hides the earlier one.
        if (isAtOrBelow(path, mount.mountPoint)
            && (!best || mount.mountPoint.size() >= best->mountPoint.size()))
            best = mount;
    }
    return best;
}

bool isNetworkFileSystem(const QByteArray& type)
{
    static const QSet<QByteArray> types = { "nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "fuse.sshfs", "davfs" };
    return types.contains(type);
}

bool isRemovableDevice(const QByteArray& device)
{
    const QString base = QStringLiteral("/sys/dev/block/") + QString::fromLatin1(device);
    // A partition reports nothing itself; its disk, the folder above it, does.
    for (const QString& candidate : { base + QStringLiteral("/removable"), base + QStringLiteral("/../removable") }) {
        QFile file(candidate);
        if (file.open(QIODevice::ReadOnly))
            return file.readAll().trimmed() == "1";
    }
    return false;
}

} // namespace

std::optional<bool> volumeIsUnmountable(const QString& path)
{
    const QString canonical = existingCanonicalPath(path);
    if (canonical.isEmpty())
        return std::nullopt;

    const QString volumes = QFileInfo(BV::Platform::path(QStringLiteral("/Volumes"))).canonicalFilePath();
    if (!volumes.isEmpty() && canonical.startsWith(volumes + QLatin1Char('/')))
        return true;

    const std::optional<Mount> mount = mountHolding(canonical);
    if (!mount)
        return std::nullopt;
    return isNetworkFileSystem(mount->fileSystemType) || isRemovableDevice(mount->device);
}

} // namespace BV::Platform
