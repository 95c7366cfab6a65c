#include "core/transport/DataPaths.h"

#include "core/foundation/Qstr.h"

namespace BV {

QString getDataFilePath(unsigned int fileId, char fork, const QString& base)
{
    if (fork != 'D' && fork != 'R')
        return QString();
    const QString separator = QStringLiteral("/");
    return qstr("%1%2%3.BVD%4BV%5%6", base, separator, fileId - fileId % 100, separator, fileId, fork);
}

QString getCRCFilePath(unsigned int fileId, char fork, const QString& base)
{
    const QString separator = QStringLiteral("/");
    const unsigned int bucket = fileId - fileId % 100;
    switch (fork) {
    case 'D':
        return qstr("%1%2%3.BVD%4BV%5C-D", base, separator, bucket, separator, fileId);
    case 'R':
        return qstr("%1%2%3.BVD%4BV%5C-R", base, separator, bucket, separator, fileId);
    case 'F':
        return qstr("%1%2FILESETS%3BV%4C", base, separator, separator, fileId);
    case 'X':
        return qstr("%1%2FILESETS%3temp-BV%4C", base, separator, separator, fileId);
    default:
        return QString();
    }
}

} // namespace BV

QString InstallersFolderName()
{
    return QStringLiteral("BrevaneInstallers");
}

QString AppleClientInstallersPath()
{
    return QStringLiteral("/usr/local/etc/") + InstallersFolderName();
}
