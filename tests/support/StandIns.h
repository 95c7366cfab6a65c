#pragma once

// The stand-ins of macOS tools from the source tree, put into the test root's stand-in folder.

#include "platform/StandInTools.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace bvtest {

// Copies the stand-in of that name into the platform root's stand-in folder, executable.
inline bool installStandIn(const QString& name)
{
    const QString target = QDir(BV::Platform::standInToolsFolder()).filePath(name);
    QDir().mkpath(BV::Platform::standInToolsFolder());
    QFile::remove(target);
    return QFile::copy(QStringLiteral(BV_STAND_INS_SOURCE "/") + name, target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace bvtest
