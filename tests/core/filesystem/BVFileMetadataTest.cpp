#include "core/filesystem/BVFileMetadata.h"

#include "core/filesystem/ResourceFork.h"
#include "platform/MetadataStore.h"
#include "tests/core/filesystem/FilesystemTestSupport.h"
#include "tests/support/CountingMetadataStore.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using BV::Platform::ItemMetadata;
using BV::Platform::MetadataStore;

namespace {

constexpr quint32 kAllFlags = BVFileMetadata::kFlagLocked | BVFileMetadata::kFlagHasBundle
    | BVFileMetadata::kFlagExtensionHidden | BVFileMetadata::kFlagHasCustomIcon | BVFileMetadata::kFlagAlias
    | BVFileMetadata::kFlagInvisible;

QByteArray finderInfoOf(const QString& path)
{
    ItemMetadata metadata;
    MetadataStore::current().read(path, metadata);
    return metadata.finderInfo;
}

quint32 readFlags(const QString& path)
{
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    metadata.readExtendedData();
    return metadata.flags;
}


TEST(BVFileMetadata, BasicDataOfAFile)
{
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QString path = fstest::makeFile("items/file", QByteArray(1234, 'x'));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
    struct statx expected {};
    ASSERT_EQ(::statx(AT_FDCWD, QFile::encodeName(path).constData(), 0, STATX_BASIC_STATS | STATX_BTIME, &expected), 0);

    BVFileMetadata metadata(path);
    metadata.readBasicData();
    EXPECT_TRUE(metadata.basicDataRead);
    EXPECT_TRUE(metadata.exists);
    EXPECT_FALSE(metadata.folder);
    EXPECT_FALSE(metadata.symbolicLink);
    EXPECT_FALSE(metadata.hidden);
    EXPECT_EQ(metadata.dataSize, 1234);
    EXPECT_EQ(metadata.resourceForkSize, 0);
    EXPECT_EQ(metadata.mode, 0100640u);
    EXPECT_EQ(metadata.owner, ::getuid());
    EXPECT_EQ(metadata.group, ::getgid());
    EXPECT_EQ(metadata.modificationDate, static_cast<quint32>(expected.stx_mtime.tv_sec));
    if (expected.stx_mask & STATX_BTIME) {
        EXPECT_GE(metadata.creationDate, static_cast<quint32>(before));
        EXPECT_EQ(metadata.creationDate, static_cast<quint32>(expected.stx_btime.tv_sec));
    } else {
        EXPECT_EQ(metadata.creationDate, 0u);
    }
    EXPECT_TRUE(metadata.linkTarget.isEmpty());

    // Read once: a later change on disk is not seen by the same object.
    ASSERT_TRUE(bvtest::writeFile(path, "short"));
    metadata.readBasicData();
    EXPECT_EQ(metadata.dataSize, 1234);
    BVFileMetadata fresh(path);
    fresh.readBasicData();
    EXPECT_EQ(fresh.dataSize, 5);
}

TEST(BVFileMetadata, FolderHasNoDataSize)
{
    const QString path = fstest::makeFolder("items/folder");
    for (int i = 0; i < 50; ++i)
        fstest::makeFile(QStringLiteral("items/folder/file-with-a-long-name-%1").arg(i));
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    metadata.readExtendedData();
    EXPECT_TRUE(metadata.exists);
    EXPECT_TRUE(metadata.folder);
    EXPECT_EQ(metadata.dataSize, 0);
    EXPECT_EQ(metadata.flags & BVFileMetadata::kFlagSymbolicLink, 0u);
    EXPECT_EQ(metadata.mode & S_IFMT, static_cast<quint32>(S_IFDIR));
}

TEST(BVFileMetadata, SymbolicLinkIsNotFollowed)
{
    const QString folder = fstest::makeFolder("items/target-folder");
    const QString link = bvtest::testPath("items/link");
    ASSERT_EQ(::symlink("target-folder", QFile::encodeName(link).constData()), 0);

    BVFileMetadata metadata(link);
    metadata.readBasicData();
    metadata.readExtendedData();
    EXPECT_TRUE(metadata.exists);
    EXPECT_TRUE(metadata.symbolicLink);
    EXPECT_FALSE(metadata.folder);
    EXPECT_EQ(metadata.linkTarget, QStringLiteral("target-folder"));
    EXPECT_EQ(metadata.dataSize, 13);
    EXPECT_EQ(metadata.flags, BVFileMetadata::kFlagSymbolicLink);

    // A dangling link is an item too.
    const QString dangling = bvtest::testPath("items/dangling");
    ASSERT_EQ(::symlink("/no/such/thing", QFile::encodeName(dangling).constData()), 0);
    BVFileMetadata danglingData(dangling);
    danglingData.readBasicData();
    EXPECT_TRUE(danglingData.exists);
    EXPECT_EQ(danglingData.linkTarget, QStringLiteral("/no/such/thing"));
}

TEST(BVFileMetadata, MissingItemLeavesEverythingZero)
{
    BVFileMetadata metadata(bvtest::testPath("items/missing"));
    metadata.readBasicData();
    metadata.readExtendedData();
    EXPECT_TRUE(metadata.basicDataRead);
    EXPECT_TRUE(metadata.extendedDataRead);
    EXPECT_FALSE(metadata.exists);
    EXPECT_EQ(metadata.mode, 0u);
    EXPECT_EQ(metadata.modificationDate, 0u);
    EXPECT_EQ(metadata.flags, 0u);
}

TEST(BVFileMetadata, HiddenFlagAndForkSizeComeFromTheStore)
{
    const QString path = fstest::makeFile("items/file");
    ASSERT_EQ(MetadataStore::current().update(path, [](ItemMetadata& m) { m.bsdFlags |= BV::Platform::kBsdFlagHidden; }), 0);
    ASSERT_TRUE(bvtest::writeFile(ResourceFork::resourceForkPathForFile(path), QByteArray(777, 'r')));

    BVFileMetadata metadata(path);
    metadata.readBasicData();
    EXPECT_TRUE(metadata.hidden);
    EXPECT_EQ(metadata.resourceForkSize, 777);
    EXPECT_EQ(metadata.dataSize, 4);
}

TEST(BVFileMetadata, FlagsRoundTrip)
{
    const QString path = fstest::makeFile("items/file");
    const quint32 words[] = {
        0,
        BVFileMetadata::kFlagLocked,
        BVFileMetadata::kFlagExtensionHidden,
        BVFileMetadata::kFlagInvisible | BVFileMetadata::kFlagAlias,
        BVFileMetadata::kFlagHasBundle | BVFileMetadata::kFlagHasCustomIcon,
        kAllFlags,
        0,
    };
    for (quint32 word : words) {
        // Bits the system does not use are neither applied nor read back.
        BVFileMetadata::setFlags(word | 0x00ff00ffu, path);
        EXPECT_EQ(readFlags(path), word) << word;
    }
}

TEST(BVFileMetadata, OtherFinderBitsStayAndUnchangedFlagsWriteNothing)
{
    const QString path = fstest::makeFile("items/file");
    ASSERT_TRUE(BVFileMetadata::setCreatorAndTypeCode(0x74747874 /* ttxt */, 0x54455854 /* TEXT */, path));
    // A Finder bit of no interest here (0x0100, "inited").
    ASSERT_EQ(MetadataStore::current().update(path, [](ItemMetadata& m) { m.finderInfo[9] = '\x01'; }), 0);

    BVFileMetadata::setFlags(BVFileMetadata::kFlagInvisible, path);
    QByteArray info = finderInfoOf(path);
    EXPECT_EQ(info.mid(0, 10), QByteArray::fromHex("54455854" "74747874" "4001"));

    bvtest::CountingMetadataStore counting;
    MetadataStore::setCurrent(&counting);
    BVFileMetadata::setFlags(BVFileMetadata::kFlagInvisible, path);
    MetadataStore::setCurrent(nullptr);
    EXPECT_EQ(counting.writes(), 0);
    EXPECT_EQ(finderInfoOf(path), info);
}

TEST(BVFileMetadata, NoFlagsOnAnItemWithoutMetadataWritesNothing)
{
    const QString path = fstest::makeFile("items/file");
    bvtest::CountingMetadataStore counting;
    MetadataStore::setCurrent(&counting);
    BVFileMetadata::setFlags(0, path);
    MetadataStore::setCurrent(nullptr);
    EXPECT_EQ(counting.writes(), 0);
    EXPECT_FALSE(MetadataStore::hasEntry(path));
}

TEST(BVFileMetadata, FlagsOnASymbolicLinkLeaveLockAndExtensionAlone)
{
    const QString target = fstest::makeFile("items/target");
    const QString link = bvtest::testPath("items/link");
    ASSERT_EQ(::symlink("target", QFile::encodeName(link).constData()), 0);

    BVFileMetadata::setFlags(kAllFlags | BVFileMetadata::kFlagSymbolicLink, link);
    EXPECT_EQ(readFlags(link), BVFileMetadata::kFlagSymbolicLink | BVFileMetadata::kFlagInvisible
                                   | BVFileMetadata::kFlagAlias | BVFileMetadata::kFlagHasBundle
                                   | BVFileMetadata::kFlagHasCustomIcon);
    EXPECT_EQ(readFlags(target), 0u);
}

TEST(BVFileMetadata, FlagsOnAMissingItemAreLogged)
{
    const fstest::LogCapture log;
    const QString missing = bvtest::testPath("items/missing");
    BVFileMetadata::setFlags(BVFileMetadata::kFlagInvisible, missing);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error getting information on file %1").arg(missing)));
}

TEST(BVFileMetadata, CreatorAndTypeCodes)
{
    const QString path = fstest::makeFile("items/file");
    ASSERT_TRUE(BVFileMetadata::setCreatorAndTypeCode(0x3f3f3f3f, 0x4150504c, path));
    BVFileMetadata metadata(path);
    metadata.readBasicData();
    metadata.readExtendedData();
    EXPECT_EQ(metadata.creatorCode, 0x3f3f3f3fu);
    EXPECT_EQ(metadata.typeCode, 0x4150504cu);
    EXPECT_EQ(metadata.flags, 0u);

    EXPECT_FALSE(BVFileMetadata::setCreatorAndTypeCode(1, 2, bvtest::testPath("items/missing")));
}

} // namespace
