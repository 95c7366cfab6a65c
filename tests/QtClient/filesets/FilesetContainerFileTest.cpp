// Reading the fileset container file into the container: records, placeholders, properties,
// the loading rule, and what a faulty file does.

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/resource.h>

namespace {

using BV::FilesetContainer;
using BV::PathTool;
using bvtest::ContainerFile;
using bvtest::containerFile;
using bvtest::containerFolder;
using bvtest::ContainerFolder;
using bvtest::FilesetContainerWriter;

constexpr uint kContainerKey = 12;
constexpr uint kContainerVersion = 3;
constexpr uint kContainerFilesetId = 120;

QString containerFile()
{
    return PathTool::getFilesetContainerPathFor(kContainerKey, kContainerVersion);
}

bool write(const FilesetContainerWriter& writer, std::optional<qsizetype> length = std::nullopt)
{
    return writer.writeTo(containerFile(), length);
}

QByteArray containerPropertiesWith(std::initializer_list<std::pair<QString, QVariant>> values)
{
    PListDocument properties;
    for (const auto& [key, value] : values)
        properties.insert(key, value);
    return properties.toData(false);
}

struct Container : FilesetContainer {
    Container()
        : FilesetContainer(nullptr, kContainerKey, kContainerVersion, kContainerFilesetId, "Old name", "r", 0, 0)
    {
    }
};

TEST(FilesetContainerFile, EmptyContainerIsProcessed)
{
    BV::BVSingleton<BV::StatusServer>::instance()->setStatusText("Idle");
    ASSERT_TRUE(write(FilesetContainerWriter(kContainerKey, kContainerVersion, kContainerFilesetId)));
    Container container;
    EXPECT_EQ(container.processFilesetContainer(), 0);
    EXPECT_TRUE(container.isProcessed());
    EXPECT_TRUE(container.files().isEmpty());
    EXPECT_TRUE(container.folders().isEmpty());
    EXPECT_TRUE(container.properties().isEmpty());
    EXPECT_EQ(container.name(), QString());
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), "Idle");
    EXPECT_TRUE(QFile::exists(containerFile()));
}

TEST(FilesetContainerFile, RecordsBecomeFilesAndFolders)
{
    FilesetContainerWriter writer(kContainerKey, kContainerVersion, kContainerFilesetId);
    writer.properties = containerPropertiesWith({ { "name", "Office" }, { "isPatchInstaller", true } });
    writer.gapBeforeRecords = 5;
    ContainerFile first = containerFile(3, 200, "a/b/c");
    first.creationDate = 1000;
    first.modificationDate = 2000;
    first.dataSize = 0x123456789;
    first.resourceSize = 7;
    first.typeCode = 0x54455854;
    first.creatorCode = 0x74747874;
    first.dataCrc = 0xCAFEBABE;
    first.resourceCrc = 9;
    first.owner = 501;
    first.group = 20;
    first.mode = 0644;
    first.osFlags = 0x8000;
    first.flags = 0x18;
    first.securityDescriptor = "descriptor";
    // Read on at the position its record length gives.
    first.overrides.padding = 12;
    ContainerFolder apps = containerFolder(200, 99, "Apps");
    apps.creationDate = 3000;
    apps.owner = 0;
    apps.group = 80;
    apps.mode = 0775;
    apps.flags = 2;
    apps.securityDescriptor = "acl";
    writer.addFile(first).addFile(containerFile(3, 200, "second with the same id")).addFile(containerFile(4, 50, "n4")).addFolder(apps);
    ASSERT_TRUE(write(writer));

    Container container;
    ASSERT_EQ(container.processFilesetContainer(), 0);
    EXPECT_EQ(container.name(), "Office");
    EXPECT_TRUE(container.isPatchInstallerFlagSet());
    ASSERT_EQ(container.files().size(), 2);
    const QSharedPointer<BV::File> read = container.findFileByID(3);
    EXPECT_EQ(read->name, "a:b:c");
    EXPECT_EQ(read->revisionId, kContainerKey);
    EXPECT_EQ(read->folderId, 200u);
    EXPECT_EQ(read->creationDate, 1000u);
    EXPECT_EQ(read->modificationDate, 2000u);
    EXPECT_EQ(read->dataSize, 0x123456789);
    EXPECT_EQ(read->resourceSize, 7);
    EXPECT_EQ(read->typeCode, 0x54455854u);
    EXPECT_EQ(read->creatorCode, 0x74747874u);
    EXPECT_EQ(read->dataCrc, 0xCAFEBABEu);
    EXPECT_EQ(read->resourceCrc, 9u);
    EXPECT_EQ(read->access.owner, 501u);
    EXPECT_EQ(read->access.group, 20u);
    EXPECT_EQ(read->access.mode, 0644u);
    EXPECT_EQ(read->osFlags, 0x8000u);
    EXPECT_EQ(read->flags, 0x18u);
    EXPECT_EQ(read->securityDescriptor, "descriptor");
    EXPECT_EQ(container.findFileByID(4)->folderId, 99u);

    const QSharedPointer<BV::Folder> readFolder = container.findFolderByID(200);
    ASSERT_TRUE(readFolder);
    EXPECT_EQ(readFolder->parentFolderId, 99u);
    EXPECT_EQ(readFolder->creationDate, 3000u);
    EXPECT_EQ(readFolder->access.group, 80u);
    EXPECT_EQ(readFolder->access.mode, 0775u);
    EXPECT_EQ(readFolder->flags, 2u);
    EXPECT_EQ(readFolder->securityDescriptor, "acl");
    EXPECT_FALSE(readFolder->hasPlaceholder);

    const QString root = FilesetContainer::getRootPath();
    EXPECT_EQ(readFolder->path, root + "Apps");
    EXPECT_EQ(read->targetPath, root + "Apps/a:b:c");
    EXPECT_EQ(container.findFileByID(4)->targetPath, root + "n4");
}

TEST(FilesetContainerFile, PlaceholdersMarkTheirFolderAndAncestorsReadBefore)
{
    FilesetContainerWriter writer(kContainerKey, kContainerVersion, kContainerFilesetId);
    writer.addPlaceholder(1, 202, 1).addPlaceholder(2, 203, 0).addPlaceholder(3, 302, 2);
    writer.addFolder(containerFolder(200, 210, "a"))
        .addFolder(containerFolder(201, 200, "b"))
        .addFolder(containerFolder(202, 201, "c"))
        .addFolder(containerFolder(210, 99, "read after"))
        .addFolder(containerFolder(203, 99, "self-healing placeholder"))
        // A loop of parents ends the marking.
        .addFolder(containerFolder(300, 301, "x"))
        .addFolder(containerFolder(301, 300, "y"))
        .addFolder(containerFolder(302, 300, "z"));
    ASSERT_TRUE(write(writer));
    Container container;
    ASSERT_EQ(container.processFilesetContainer(), 0);
    EXPECT_TRUE(container.files().isEmpty());
    for (const auto& [id, marked] : std::initializer_list<std::pair<uint, bool>> {
             { 200, true }, { 201, true }, { 202, true }, { 210, false }, { 203, false },
             { 300, true }, { 301, true }, { 302, true } })
        EXPECT_EQ(container.findFolderByID(id)->hasPlaceholder, marked) << id;
}

TEST(FilesetContainerFile, HeaderFaultsRemoveTheFile)
{
    const struct {
        const char* label;
        FilesetContainerWriter writer;
        std::optional<qsizetype> length;
        QStringList fatal;
    } cases[] = {
        { "short header", FilesetContainerWriter(kContainerKey, kContainerVersion, kContainerFilesetId), 59,
          { "Wrong Fileset Container, Fileset Old name, ID 120, revision r, ID 12, version:3 header size read!",
            "expected: 60 read: 59" } },
        { "other revision", FilesetContainerWriter(kContainerKey + 1, kContainerVersion, kContainerFilesetId), {},
          { "Wrong Fileset Container RevisionID downloaded!", "expected: 12 downloaded: 13" } },
        { "other version", FilesetContainerWriter(kContainerKey, kContainerVersion + 1, kContainerFilesetId), {},
          { "Wrong Fileset Container version downloaded: Fileset Old name, ID 120, revision r, ID 12",
            "expected: 3 downloaded: 4" } },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write(c.writer, c.length)) << c.label;
        QFile::remove(bvtest::testPath("log/test.log"));
        bvtest::LogCapture log;
        Container container;
        EXPECT_EQ(container.processFilesetContainer(), -1) << c.label;
        EXPECT_FALSE(container.isProcessed()) << c.label;
        EXPECT_FALSE(QFile::exists(containerFile())) << c.label;
        EXPECT_EQ(log.messagesOf("FATAL"), c.fatal) << c.label;
    }

    QFile::remove(bvtest::testPath("log/test.log"));
    bvtest::LogCapture log;
    Container container;
    EXPECT_EQ(container.processFilesetContainer(), -1);
    EXPECT_EQ(log.messagesOf("FATAL"),
              QStringList { "Cannot open fileset container for reading: No such file or directory  (" + containerFile()
                            + ")" });
}

TEST(FilesetContainerFile, DamagedRecordsDropEverythingReadSoFar)
{
    const auto damagedFile = [](const std::function<void(ContainerFile&)>& damage) {
        FilesetContainerWriter writer(kContainerKey, kContainerVersion, kContainerFilesetId);
        ContainerFile second = containerFile(2, 200, "x");
        damage(second);
        writer.addFile(containerFile(1, 200, "good")).addFile(second).addFolder(containerFolder(200, 99, "f"));
        return writer;
    };
    const auto damagedFolder = [](const std::function<void(ContainerFolder&)>& damage) {
        FilesetContainerWriter writer(kContainerKey, kContainerVersion, kContainerFilesetId);
        ContainerFolder second = containerFolder(201, 200, "y");
        damage(second);
        writer.addFile(containerFile(1, 200, "good")).addFolder(containerFolder(200, 99, "f")).addFolder(second);
        return writer;
    };
    FilesetContainerWriter shortRecord = damagedFile([](ContainerFile&) {});
    const qsizetype firstRecordEnd = shortRecord.fileRecordsStart() + 116 + 8;

    const struct {
        const char* label;
        FilesetContainerWriter writer;
        std::optional<qsizetype> length;
        int step;
    } cases[] = {
        { "file magic", damagedFile([](ContainerFile& f) { f.overrides.magic = "BVfx"; }), {}, 1 },
        { "short file record", shortRecord, firstRecordEnd + 100, 1 },
        { "file name past the end", damagedFile([](ContainerFile& f) { f.overrides.nameLength = 0xFFFFFFF0u; }), {}, 1 },
        { "descriptor past the end",
          damagedFile([](ContainerFile& f) { f.overrides.descriptorLength = 0x7FFFFFFFu; }), {}, 1 },
        { "record shorter than its parts", damagedFile([](ContainerFile& f) { f.overrides.recordLength = 0; }), {}, 1 },
        { "empty file name", damagedFile([](ContainerFile& f) { f.name = ""; }), {}, 1 },
        { "file name .", damagedFile([](ContainerFile& f) { f.name = "."; }), {}, 1 },
        { "file name ..", damagedFile([](ContainerFile& f) { f.name = ".."; }), {}, 1 },
        { "negative data size", damagedFile([](ContainerFile& f) { f.dataSize = -1; }), {}, 1 },
        { "negative resource size", damagedFile([](ContainerFile& f) { f.resourceSize = -2; }), {}, 1 },
        { "data size near 2^62", damagedFile([](ContainerFile& f) { f.dataSize = (qint64(1) << 62) - 3; }), {}, 1 },
        { "resource size past any real file",
          damagedFile([](ContainerFile& f) { f.resourceSize = (qint64(1) << 50) + 1; }), {}, 1 },
        { "folder magic", damagedFolder([](ContainerFolder& f) { f.overrides.magic = "XXXX"; }), {}, 2 },
        { "folder name ..", damagedFolder([](ContainerFolder& f) { f.name = ".."; }), {}, 2 },
        { "folder name past the end",
          damagedFolder([](ContainerFolder& f) { f.overrides.nameLength = 0xFFFFFFFEu; }), {}, 2 },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(write(c.writer, c.length)) << c.label;
        QFile::remove(bvtest::testPath("log/test.log"));
        bvtest::LogCapture log;
        Container container;
        EXPECT_EQ(container.processFilesetContainer(), -1) << c.label;
        EXPECT_FALSE(container.isProcessed()) << c.label;
        EXPECT_TRUE(container.files().isEmpty()) << c.label;
        EXPECT_TRUE(container.folders().isEmpty()) << c.label;
        EXPECT_TRUE(container.activeFilePaths().empty()) << c.label;
        EXPECT_FALSE(QFile::exists(containerFile())) << c.label;
        EXPECT_EQ(log.messagesOf("FATAL"),
                  QStringList { QStringLiteral("(Step %1) Damaged Fileset Container!  The container will be deleted.  "
                                               "(Fileset ID: 120, path: %2)")
                                    .arg(c.step)
                                    .arg(containerFile()) })
            << c.label;
    }
}

// Lengths near 4 GiB are checked against the file before anything is read: with the address
// space limited to far less, the read still ends as it should.
TEST(FilesetContainerFile, LengthsPastTheEndAllocateNothing)
{
    FilesetContainerWriter damaged(kContainerKey, kContainerVersion, kContainerFilesetId);
    ContainerFile longName = containerFile(1, 99, "x");
    longName.overrides.nameLength = 0xFFFFFFF0u;
    damaged.addFile(longName);
    FilesetContainerWriter longProperties(kContainerKey, kContainerVersion, kContainerFilesetId);
    longProperties.properties = containerPropertiesWith({ { "name", "N" } });
    longProperties.propertiesLength = 0xFFFFFFF0u;
    longProperties.addFile(containerFile(1, 99, "x"));

    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &saved), 0);
    qint64 used = 0;
    for (const QByteArray& line : bvtest::readFile("/proc/self/status").split('\n')) {
        if (line.startsWith("VmSize:"))
            used = line.mid(7).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    ASSERT_GT(used, 0);
    rlimit limited = saved;
    limited.rlim_cur = static_cast<rlim_t>(used + (512 << 20));
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &limited), 0);

    ASSERT_TRUE(write(damaged));
    Container first;
    const int damagedResult = first.processFilesetContainer();
    ASSERT_TRUE(write(longProperties));
    Container second;
    const int propertiesResult = second.processFilesetContainer();
    ::setrlimit(RLIMIT_AS, &saved);

    EXPECT_EQ(damagedResult, -1);
    // A properties list longer than the file is a short read: the records are still read.
    EXPECT_EQ(propertiesResult, 0);
    EXPECT_TRUE(second.properties().isEmpty());
    EXPECT_EQ(second.files().size(), 1);
}

TEST(FilesetContainerFile, LoadingMethodsReadTheFileAndRetryAfterAFailure)
{
    Container container;
    EXPECT_FALSE(container.isCritical());
    EXPECT_EQ(container.totalSizeBytes(), 0);
    EXPECT_FALSE(container.isProcessed());

    FilesetContainerWriter writer(kContainerKey, kContainerVersion, kContainerFilesetId);
    writer.properties = containerPropertiesWith({ { "isCritical", true }, { "name", "Tools" } });
    ContainerFile sized = containerFile(1, 99, "f");
    sized.dataSize = 5;
    sized.resourceSize = 6;
    writer.addFile(sized);
    ASSERT_TRUE(write(writer));
    EXPECT_TRUE(container.isCritical());
    EXPECT_TRUE(container.isProcessed());
    EXPECT_EQ(container.name(), "Tools");
    EXPECT_EQ(container.totalSizeBytes(), 11);

    // Read once: a later change of the file is not seen.
    ASSERT_TRUE(write(FilesetContainerWriter(kContainerKey, kContainerVersion, kContainerFilesetId)));
    EXPECT_EQ(container.processFilesetContainer(), 0);
    EXPECT_EQ(container.files().size(), 1);
}

} // namespace
