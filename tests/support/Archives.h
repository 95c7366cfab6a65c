#pragma once

// Archives made at test time by the archivers themselves: tar archives by GNU tar, flat
// installer packages (XAR) by bsdtar.

#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace bvtest {

using ArchiveFiles = QList<QPair<QString, QByteArray>>;

// Runs the archiver with its creation options, the archive and the files (relative path,
// content), then the sparse files (relative path, size: a hole with one line feed at its end), in
// that order; true when it made the archive.
inline bool makeArchive(const QString& archiver, const QStringList& options, const QString& archive,
                        const ArchiveFiles& files, const QList<QPair<QString, qint64>>& sparseFiles = {})
{
    const QString source = archive + QStringLiteral(".src");
    QStringList members;
    for (const auto& [name, content] : files) {
        if (!writeFile(source + QLatin1Char('/') + name, content))
            return false;
        members.append(name);
    }
    for (const auto& [name, size] : sparseFiles) {
        QFile sparse(source + QLatin1Char('/') + name);
        if (!writeFile(sparse.fileName(), {}) || !sparse.open(QIODevice::WriteOnly) || !sparse.seek(size - 1)
            || sparse.write("\n") != 1)
            return false;
        members.append(name);
    }
    QDir().mkpath(QFileInfo(archive).absolutePath());
    QProcess process;
    process.start(archiver, options + QStringList { archive, QStringLiteral("-C"), source, QStringLiteral("--") } + members);
    const bool made
        = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    QDir(source).removeRecursively();
    return made;
}

inline bool makeTar(const QString& archive, const ArchiveFiles& files)
{
    return makeArchive(QStringLiteral("/usr/bin/tar"), { QStringLiteral("cf") }, archive, files);
}

inline bool makeFlatPackage(const QString& packagePath, const ArchiveFiles& files)
{
    return makeArchive(QStringLiteral("bsdtar"), { QStringLiteral("--format"), QStringLiteral("xar"), QStringLiteral("-cf") },
                       packagePath, files);
}

} // namespace bvtest
