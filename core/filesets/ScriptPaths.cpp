#include "core/filesets/ScriptPaths.h"

#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/Qstr.h"

QString getScriptsPathOnAdminSide(unsigned int filesetId, const PListDocument& properties)
{
    if (FilesetPropertyTools::determineScriptPlatform(properties) == QStringLiteral("windows"))
        return qstr("/ProgramData/Brevane/scripts/%1", filesetId);
    return QStringLiteral("/var/scripts/") + QString::number(filesetId);
}
