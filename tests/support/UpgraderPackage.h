#pragma once

// The upgrader as the daemon installs it: a flat package (made with bsdtar) with one component
// named by the upgrader's service label and the version, whose payload (a cpio archive) places
// at the upgrader's path a program that prints the version, as "bvcld-upgrader --version" does.

#include "core/foundation/ServiceLabels.h"
#include "core/transport/DataPaths.h"
#include "tests/support/Archives.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>

namespace bvtest {

// The program the package places (a shell script).
inline QByteArray upgraderProgram(const QString& version)
{
    return "#!/bin/sh\necho " + version.toUtf8() + "\n";
}

// Writes the program at the path with the mode an installed program has.
inline bool writeUpgraderProgram(const QString& path, const QString& version)
{
    return writeFile(path, upgraderProgram(version))
        && QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                           | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

// The package's bytes, built in the folder; empty when an archiver failed.
inline QByteArray upgraderPackage(const QString& folder, const QString& version)
{
    const QString build = folder + QStringLiteral("/build-") + version;
    if (!writeUpgraderProgram(build + QStringLiteral("/src") + getClientUpgraderPath(), version))
        return {};
    QProcess cpio;
    cpio.start(QStringLiteral("bsdtar"), { QStringLiteral("--format"), QStringLiteral("odc"), QStringLiteral("-cf"),
                                           build + QStringLiteral("/Payload"), QStringLiteral("-C"),
                                           build + QStringLiteral("/src"), QStringLiteral("usr") });
    if (!cpio.waitForFinished(30000) || cpio.exitStatus() != QProcess::NormalExit || cpio.exitCode() != 0)
        return {};
    const QByteArray info = QStringLiteral("<pkg-info identifier=\"%1\" version=\"%2\"/>")
                                .arg(QString::fromLatin1(BV::ServiceLabels::kUpgrader), version)
                                .toUtf8();
    const QString package = build + QStringLiteral("/upgrader.pkg");
    if (!makeFlatPackage(package, { { QStringLiteral("PackageInfo"), info },
                                    { QStringLiteral("Payload"), readFile(build + QStringLiteral("/Payload")) } }))
        return {};
    return readFile(package);
}

} // namespace bvtest
