#pragma once

// The stand-ins of macOS tools, copied from the source tree into the platform root's stand-in
// folder of the test, and the files under the platform root they keep and obey: the launch
// daemons' states, the installer's control files and the journal of their commands.

#include "platform/PlatformRoot.h"
#include "platform/StandInTools.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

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

// A launch daemon's state as the launchctl stand-in keeps it: "loaded", "running", or empty
// when it is not loaded.
inline QString standInServiceState(const QString& label)
{
    return QString::fromUtf8(readFile(BV::Platform::path("/private/var/db/bvcld-launchctl/state/" + label))).trimmed();
}
inline bool setStandInServiceState(const QString& label, const QByteArray& state)
{
    return writeFile(BV::Platform::path("/private/var/db/bvcld-launchctl/state/" + label), state + '\n');
}

// The installer stand-in's control file of a package, named by its identifier, or its
// identifier and version joined by "-". Its first line is an exit code (the rest goes to
// standard error) or "hang [seconds]"; a hanging run appends its process id to the path with
// ".pid".
inline QString installerControlPath(const QString& name)
{
    return BV::Platform::path("/private/var/db/bvcld-installer/control/" + name);
}

// The commands the stand-ins ran, one line each, in order.
inline QStringList standInJournal()
{
    const QString text
        = QString::fromUtf8(readFile(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-stand-in-journal"))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace bvtest
