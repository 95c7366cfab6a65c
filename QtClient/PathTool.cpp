#include "QtClient/PathTool.h"

#include "QtClient/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Qstr.h"

namespace BV {

QDir PathTool::getBasePath()
{
    const QDir folder(BVSingleton<PrefManager>::instance()->dataFolder);
    if (!folder.exists())
        folder.mkpath(QStringLiteral("."));
    return folder;
}

QString PathTool::getPassivePathForFile(unsigned int fileId)
{
    return QDir::toNativeSeparators(getBasePath().absoluteFilePath(qstr("BV%1", fileId)));
}

QString PathTool::getFilesetIndexPathFor(unsigned int a, unsigned int b)
{
    return QDir::toNativeSeparators(getBasePath().absoluteFilePath(qstr("BV%1-%2.index", a, b)));
}

} // namespace BV
