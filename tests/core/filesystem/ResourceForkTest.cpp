#include "core/filesystem/ResourceFork.h"

#include "core/filesystem/BVFileMetadata.h"
#include "platform/MetadataStore.h"
#include "tests/core/filesystem/FilesystemTestSupport.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <zlib.h>

namespace {

quint32 zlibCrc(const QByteArray& bytes)
{
    return static_cast<quint32>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
}

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

TEST(ResourceFork, ForkIsASidecarWrittenThroughItsPath)
{
    const QString file = fstest::makeFile("items/file");
    const QString forkPath = ResourceFork::resourceForkPathForFile(file);
    EXPECT_EQ(forkPath, BV::Platform::MetadataStore::resourceForkPath(file));
    EXPECT_FALSE(forkPath.startsWith(file));

    // More than one read buffer's worth.
    const QByteArray content = randomBytes(51200 * 2 + 17);
    ResourceFork fork(file);
    EXPECT_EQ(fork.fileName(), forkPath);
    ASSERT_TRUE(fork.open(QIODevice::WriteOnly));
    ASSERT_EQ(fork.write(content), content.size());
    fork.close();

    EXPECT_EQ(bvtest::readFile(file), "data");
    EXPECT_EQ(ResourceFork::crc(file), zlibCrc(content));
    BVFileMetadata metadata(file);
    metadata.readBasicData();
    EXPECT_EQ(metadata.resourceForkSize, content.size());
    EXPECT_EQ(metadata.dataSize, 4);
}

TEST(ResourceFork, MissingForkGivesZeroAndAnInfoLine)
{
    const fstest::LogCapture log;
    const QString file = fstest::makeFile("items/file");
    EXPECT_EQ(ResourceFork::crc(file), 0u);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("ResourceFork::crc: could not open the file %1").arg(file)));

    const QString missing = bvtest::testPath("items/missing");
    EXPECT_EQ(ResourceFork::crc(missing), 0u);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("ResourceFork::crc: could not open the file %1").arg(missing)));

    // An empty fork exists: its CRC is that of no bytes.
    ASSERT_TRUE(bvtest::writeFile(ResourceFork::resourceForkPathForFile(file), QByteArray()));
    EXPECT_EQ(ResourceFork::crc(file), 0u);
}

} // namespace
