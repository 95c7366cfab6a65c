#include "platform/Folders.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>

namespace BV::Platform {

int makeFolderPath(const QString& folder, mode_t mode)
{
    if (folder.isEmpty())
        return ENOENT;
    const QByteArray path = QFile::encodeName(QDir::cleanPath(folder));
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path.at(at) != '/')
            continue;
        if (::mkdir(path.left(at).constData(), mode) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

} // namespace BV::Platform
