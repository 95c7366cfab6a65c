#pragma once

// The stand-ins of macOS tools, copied from the source tree into the platform root's stand-in
// folder of the test.

#include "platform/StandInTools.h"
#include "tests/support/BuildPaths.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace bvtest {

// Copies the stand-in of that name; true when it is in place and executable.
inline bool installStandIn(const QString& name)
{
    const QString target = QDir(BV::Platform::standInToolsFolder()).filePath(name);
    QDir().mkpath(BV::Platform::standInToolsFolder());
    QFile::remove(target);
    return QFile::copy(QDir(buildPaths::standInsSource()).filePath(name), target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace bvtest
