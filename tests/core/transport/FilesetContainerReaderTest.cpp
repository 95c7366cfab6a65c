// The stand-alone container reader, the name cleaning, the default header and the server-side
// container names.

#include "core/transport/FilesetContainerReader.h"

#include "core/filesystem/ServerDataFolder.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdexcept>
#include <sys/stat.h>

namespace {

using bvtest::ContainerFile;
using bvtest::FilesetContainerWriter;
using bvtest::testPath;

ContainerFile file(quint32 id, const QString& name, qint64 dataSize = 0, qint64 resourceSize = 0)
{
    ContainerFile entry;
    entry.fileId = id;
    entry.name = name;
    entry.dataSize = dataSize;
    entry.resourceSize = resourceSize;
    entry.securityDescriptor = "acl";
    return entry;
}

FilesetContainerWriter sample()
{
    FilesetContainerWriter writer(7, 3, 70);
    writer.properties = "<plist/>";
    writer.addFile(file(1, "a", 10, 20)).addPlaceholder(2, 200, 1).addFile(file(5, "b/c", 30, 0));
    return writer;
}

QString readerError(const QString& path, quint32 revisionId = 7)
{
    try {
        FilesetContainerReader(revisionId, path).processFilesetContainer();
    } catch (const std::runtime_error& e) {
        return QString::fromStdString(e.what());
    }
    return QStringLiteral("no error");
}

TEST(FilesetContainerReader, ListsFilesWithoutPlaceholders)
{
    const QString path = testPath("containers/c");
    ASSERT_TRUE(sample().writeTo(path));
    const FilesetContainerFiles read = FilesetContainerReader(7, path).processFilesetContainer();
    EXPECT_EQ(read.revisionId, 7u);
    EXPECT_EQ(read.version, 3u);
    EXPECT_EQ(read.path, path);
    const QList<FileRecord> expected { { 1, 10, 20 }, { 5, 30, 0 } };
    EXPECT_EQ(read.files, expected);
    EXPECT_EQ(FilesetContainerReader(7, path).extractProperties(), QByteArray("<plist/>"));
}

TEST(FilesetContainerReader, PropertiesOfAShortFileAreWhatIsThere)
{
    FilesetContainerWriter writer(7, 3, 70);
    writer.properties = "<plist/>";
    writer.propertiesLength = 0xFFFFFF00u;
    const QString path = testPath("containers/c");
    ASSERT_TRUE(writer.writeTo(path));
    EXPECT_EQ(FilesetContainerReader(7, path).extractProperties(), QByteArray("<plist/>"));
}

TEST(FilesetContainerReader, ThrowsItsTextsAndDeletesNothing)
{
    const QString path = testPath("containers/c");
    const QString damaged
        = QStringLiteral("(Step 1) Damaged Fileset Container! The container will be deleted. (Fileset ID: 7, path: %1)")
              .arg(path);
    const auto withFile = [](ContainerFile entry) {
        FilesetContainerWriter writer(7, 3, 70);
        writer.addFile(file(1, "a")).addFile(std::move(entry));
        return writer;
    };
    ContainerFile badMagic = file(2, "x");
    badMagic.overrides.magic = "BVxx";
    ContainerFile longName = file(2, "x");
    longName.overrides.nameLength = 0xFFFFFFF0u;
    ContainerFile longDescriptor = file(2, "x");
    longDescriptor.overrides.descriptorLength = 0xFFFFFFF0u;
    ContainerFile padded = file(1, "a");
    padded.overrides.padding = 8;
    FilesetContainerWriter overLong(7, 3, 70);
    overLong.addFile(padded).addFile(file(2, "b"));

    const struct {
        const char* label;
        FilesetContainerWriter writer;
        std::optional<qsizetype> length;
        QString error;
    } cases[] = {
        { "short header", sample(), 10, "Wrong Fileset Container, 60, header size read!\nexpected: 60 read: 10" },
        { "other revision", FilesetContainerWriter(8, 3, 70), {},
          "Wrong Fileset Container RevisionID downloaded!\nexpected: 7 downloaded: 8" },
        { "bad magic", withFile(badMagic), {}, damaged },
        { "short record", sample(), 60 + 8 + 116 + 50, damaged },
        { "name past the end", withFile(longName), {}, damaged },
        { "descriptor past the end", withFile(longDescriptor), {}, damaged },
        { "empty name", withFile(file(2, "")), {}, damaged },
        { "dot", withFile(file(2, ".")), {}, damaged },
        { "dot dot", withFile(file(2, "..")), {}, damaged },
        { "NUL inside", withFile(file(2, QString::fromUtf16(u"a\0b", 3))), {}, damaged },
        { "NUL at the end", withFile(file(2, QString::fromUtf16(u"a\0", 2))), {}, damaged },
        // This reader takes the next record straight after the descriptor.
        { "over-long record", overLong, {}, damaged },
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.writer.writeTo(path, c.length)) << c.label;
        EXPECT_EQ(readerError(path), c.error) << c.label;
        EXPECT_TRUE(QFile::exists(path)) << c.label;
    }
    // The version is not compared.
    ASSERT_TRUE(FilesetContainerWriter(7, 99, 70).writeTo(path));
    EXPECT_EQ(FilesetContainerReader(7, path).processFilesetContainer().version, 99u);
}

TEST(FilesetContainerReader, RefusesMissingFilesAndFifos)
{
    const QString missing = testPath("containers/missing");
    EXPECT_EQ(readerError(missing),
              QStringLiteral("Cannot open fileset container for reading: No such file or directory  (%1)").arg(missing));
    const QString fifo = testPath("fifo");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(readerError(fifo),
              QStringLiteral("Cannot open fileset container for reading: not a regular file  (%1)").arg(fifo));
}

TEST(FilesetContainerReader, NamesAndDefaultHeader)
{
    EXPECT_EQ(removeIllegalCharsFromName("a/b/c"), QStringLiteral("a:b:c"));
    const BVFilesetContainerHeader header = createDefaultHeader();
    EXPECT_EQ(header.revisionId, 0xFFFFFFFFu);
    EXPECT_EQ(header.version, 0xFFFFFFFFu);
    EXPECT_EQ(header.filesetId, 0xFFFFFFFFu);
    EXPECT_EQ(header.magic, 0u);
    EXPECT_EQ(header.fileCount, 0u);
    EXPECT_EQ(header.propertiesLength, 0u);
    EXPECT_EQ(header.trailingMagic, 0u);
}

TEST(FilesetContainerReader, ServerContainersByRevision)
{
    BV_SERVER_DEFAULT_DATA_FOLDER = testPath("Data Folder");
    const QString folder = BV_SERVER_DEFAULT_DATA_FOLDER + "/FILESETS";
    EXPECT_EQ(getPathForFilesetContainer(12), folder + "/BV12F");

    bvtest::LogCapture log;
    EXPECT_TRUE(getAllFilesetContainers().empty());
    EXPECT_EQ(log.messagesOf("FATAL").size(), 1);
    EXPECT_TRUE(log.messagesOf("FATAL").value(0).startsWith("Error during the read of Data Folder/FILESETS: "));

    for (const char* name : { "BV12F", "BV4294967295F", "BV4294967296F", "BVxF", "BV12", "xBV14F" })
        ASSERT_TRUE(bvtest::writeFile(folder + "/" + name, "x"));
    ASSERT_TRUE(QDir().mkpath(folder + "/BV13F"));
    const std::unordered_map<quint32, std::string> expected {
        { 12u, (folder + "/BV12F").toStdString() },
        { 4294967295u, (folder + "/BV4294967295F").toStdString() },
    };
    EXPECT_EQ(getAllFilesetContainers(), expected);
}

} // namespace
