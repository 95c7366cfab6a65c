#include "core/transport/DataPaths.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Qstr.h"
#include "core/transport/KeyFilePaths.h"

#include <QByteArray>
#include <QtGlobal>

namespace BV {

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

QString getBrevaneProgramsPath()
{
    if (!isUnitTesting() && qgetenv("RUN_FROM_SOURCES") != QByteArrayLiteral("1"))
        return QStringLiteral("/usr/local/brevane");
    return QStringLiteral(BV_SOURCE_TREE_FOLDER) + QStringLiteral("/MDM/out");
}

QString getCertsDir()
{
    return getBrevaneProgramsPath() + QStringLiteral("/certs");
}

QString getDBEncryptionKeyPath(const QString& suffix)
{
    if (isUnitTesting())
        return BV::bvcldSymmetricKeyPath();
    return getCertsDir() + QStringLiteral("/") + qstr("db_symmetric_key%1.aes", suffix);
}
