#pragma once

// Fixtures of the engine's tests: a data folder in the test root with forks and fileset
// containers made by the test.

#include "core/booster/ServerWorkItem.h"
#include "core/filesystem/ResourceFork.h"
#include "core/transport/DataPaths.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QDir>

namespace boostertest {

// Points the engine at a fresh data folder of the test root and returns it.
inline QString useDataFolder(const QString& name = QStringLiteral("data"))
{
    gDataFolderPath = bvtest::testPath(name);
    QDir().mkpath(gDataFolderPath);
    return gDataFolderPath;
}

inline QByteArray bytesOf(qsizetype size, char fill = 'x')
{
    return QByteArray(size, fill);
}

// The fork's file in the data folder with those bytes, and a resource fork when given.
inline bool writeFork(unsigned int fileNum, char fork, const QByteArray& data, const QByteArray& resource = {})
{
    const QString path = BV::getDataFilePath(fileNum, fork, gDataFolderPath);
    if (!bvtest::writeFile(path, data))
        return false;
    if (resource.isEmpty())
        return true;
    ResourceFork file(path);
    return file.open(QIODevice::WriteOnly) && file.write(resource) == resource.size();
}

// The stored container of a revision: "FILESETS/BV<id>F" on a server, with "v<version>" on a
// booster.
inline bool writeContainer(const bvtest::FilesetContainerWriter& writer, bool booster,
                           std::optional<qsizetype> length = std::nullopt)
{
    return writer.writeTo(BV::servedFilePath(writer.revisionId, 'F', writer.version, booster), length);
}

} // namespace boostertest
