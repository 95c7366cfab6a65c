#pragma once

// A revision of 5,000 small files over nested folders whose names sort around '/' ("Lib",
// "Lib d", "Lib.d", "Lib-d", "Lib0", a non-ASCII name), with files named like their sibling
// folders, so that the store's keys of one folder sort between those of another. The files
// follow each other across the folders in ascending ID; the files of each folder take the
// names' forms in turn. Each file has metadata of its own: owner and group (as root), mode,
// creation and modification dates a day or more apart from any other file's, type and creator
// codes, Finder flags, and every ninth one a resource fork.

#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/ResourceFork.h"
#include "platform/MetadataStore.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QSet>
#include <QStringList>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace bvtest {

class ManyFilesRevision {
public:
    static constexpr quint32 kFileCount = 5000;
    static constexpr quint32 kTopFolder = 300;
    static constexpr quint32 kShownFlags
        = BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagExtensionHidden | BVFileMetadata::kFlagLocked;

    ManyFilesRevision()
    {
        addFolder(kTopFolder, 99, QStringLiteral("Deploy"));
        quint32 next = kTopFolder + 1;
        for (const char* top : { "Lib", "Lib d", "Lib.d", "Lib-d", "Lib0", "Lib!", "Zo\u00eb" }) {
            const quint32 topId = next++;
            addFolder(topId, kTopFolder, QString::fromUtf8(top));
            for (const char* middle : { "A", "A.b", "A b", "A0" }) {
                const quint32 middleId = next++;
                addFolder(middleId, topId, QString::fromUtf8(middle));
                for (const char* deep : { "x", "x.y" })
                    addFolder(next++, middleId, QString::fromUtf8(deep));
            }
        }
        const QStringList names { QStringLiteral("f%1.txt"), QStringLiteral("f%1 copy.txt"), QStringLiteral(".f%1"),
                                  QStringLiteral("f%1.tar.gz"), QStringLiteral("A %1"), QStringLiteral("A.%1"),
                                  QStringLiteral("A-%1"), QStringLiteral("x %1"), QStringLiteral("Lib.%1"),
                                  QStringLiteral("\u00e9t\u00e9 %1") };
        const bool root = ::geteuid() == 0;
        for (quint32 id = 1; id <= kFileCount; ++id) {
            const QByteArray data = dataOf(id);
            const QByteArray fork = forkOf(id);
            const quint32 folderCount = quint32(folders.size());
            ContainerFile file = containerFile(id, folders[int(id * 37 % folderCount)].folderId,
                                               names[int(id / folderCount % quint32(names.size()))].arg(id));
            file.dataSize = data.size();
            file.dataCrc = BV::CRC32().accumulateDataToCRC32(data);
            file.resourceSize = fork.size();
            file.resourceCrc = fork.isEmpty() ? 0 : BV::CRC32().accumulateDataToCRC32(fork);
            file.creationDate = 1'000'000'000 + id * 2 * 86400;
            file.modificationDate = file.creationDate + (id % 3) * 3 * 86400;
            static constexpr quint32 owners[][2] { { 0, 0 }, { 501, 20 }, { 1234, 5678 } };
            file.owner = root ? owners[id % 3][0] : ::geteuid();
            file.group = root ? owners[id % 3][1] : ::getegid();
            static constexpr quint32 modes[] { 0644, 0600, 0755, 0640, 0444 };
            file.mode = modes[id % 5];
            if (id % 4 != 0) {
                file.typeCode = 0x54000000 + id;
                file.creatorCode = 0x63000000 + id % 1000;
            }
            static constexpr quint32 flags[] { 0,
                                               BVFileMetadata::kFlagInvisible,
                                               BVFileMetadata::kFlagExtensionHidden,
                                               BVFileMetadata::kFlagLocked,
                                               BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagExtensionHidden,
                                               0,
                                               BVFileMetadata::kFlagLocked | BVFileMetadata::kFlagInvisible };
            file.osFlags = flags[id % 7];
            files.append(file);
        }
    }

    static QByteArray dataOf(quint32 fileId)
    {
        if (fileId % 211 == 0)
            return {};
        return QStringLiteral("content of file %1\n").arg(fileId).toUtf8().repeated(int(fileId % 4) + 1);
    }
    // Empty for a file without a resource fork.
    static QByteArray forkOf(quint32 fileId)
    {
        return fileId % 9 == 0 ? QStringLiteral("fork %1;").arg(fileId).toUtf8().repeated(int(fileId % 5) + 1)
                               : QByteArray();
    }
    static bool isLocked(const ContainerFile& file) { return file.osFlags & BVFileMetadata::kFlagLocked; }

    // The resource forks of the passive copies (the data forks are the caller's).
    static void writePassiveForks(const QList<ContainerFile>& files)
    {
        for (const ContainerFile& file : files) {
            if (file.resourceSize == 0)
                continue;
            const QString passive = BV::PathTool::getPassivePathForFile(file.fileId);
            ASSERT_TRUE(writeFile(ResourceFork::resourceForkPathForFile(passive), forkOf(file.fileId)));
        }
    }

    // What the file's metadata reads as at a path: creation and modification dates, owner,
    // group, mode, type and creator codes, the Finder flags the revision sets and the size of
    // the resource fork.
    static std::vector<qint64> metadataAt(const QString& path)
    {
        BVFileMetadata metadata(path);
        metadata.readBasicData();
        metadata.readExtendedData();
        if (!metadata.exists)
            return {};
        return { metadata.creationDate, metadata.modificationDate, metadata.owner,        metadata.group,
                 metadata.mode & 07777, metadata.typeCode,         metadata.creatorCode, metadata.flags & kShownFlags,
                 metadata.resourceForkSize };
    }
    // The same as the revision sets it.
    static std::vector<qint64> metadataOf(const ContainerFile& file)
    {
        return { file.creationDate, qMax(file.creationDate, file.modificationDate), file.owner, file.group,
                 file.mode, file.typeCode, file.creatorCode, file.osFlags, file.resourceSize };
    }

    // Whether the file at path has the revision's data and resource fork.
    static bool hasContentAt(const ContainerFile& file, const QString& path)
    {
        return readFile(path) == dataOf(file.fileId)
            && (file.resourceSize == 0 || readFile(ResourceFork::resourceForkPathForFile(path)) == forkOf(file.fileId));
    }

    // The IDs of the files whose metadata at path(file) is not the revision's.
    template <class Path>
    std::vector<quint32> filesWithOtherMetadata(Path path) const
    {
        std::vector<quint32> ids;
        for (const ContainerFile& file : files) {
            if (metadataAt(path(file)) != metadataOf(file))
                ids.push_back(file.fileId);
        }
        return ids;
    }

    // The rows the database holds (as another connection sees them) for the paths or below the
    // folder.
    static int storedRows(const QSet<QString>& paths, const QString& folder)
    {
        sqlite3* db = nullptr;
        int rows = -1;
        const QString below = BV::Platform::MetadataStore::keyForPath(folder) + QLatin1Char('/');
        if (sqlite3_open_v2(QFile::encodeName(BV::Platform::MetadataStore::databasePath()).constData(), &db,
                            SQLITE_OPEN_READONLY, nullptr)
            == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT path FROM items", -1, &statement, nullptr) == SQLITE_OK) {
                rows = 0;
                while (sqlite3_step(statement) == SQLITE_ROW) {
                    const QString path
                        = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                                            sqlite3_column_bytes(statement, 0));
                    if (paths.contains(path) || path.startsWith(below))
                        ++rows;
                }
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return rows;
    }

    static quint64 inodeOf(const QString& path)
    {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_ino : 0;
    }

    QList<ContainerFolder> folders;
    QList<ContainerFile> files;

private:
    void addFolder(quint32 id, quint32 parent, const QString& name)
    {
        ContainerFolder folder = containerFolder(id, parent, name);
        folder.mode = 0755;
        folders.append(folder);
    }
};

} // namespace bvtest
