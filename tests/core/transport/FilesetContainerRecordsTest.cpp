// Container record byte order, the smart-filter match list and the enumeration texts.

#include "core/transport/EnumerationTexts.h"
#include "core/transport/FilesetContainerRecords.h"
#include "core/transport/FilterMatch.h"

#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/FourCharCode.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cstring>

namespace {

template <class Record>
Record patterned()
{
    Record record;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        bytes[i] = static_cast<unsigned char>(i * 7 + 1);
    return record;
}

template <class Record>
void putBE32(Record& record, std::size_t offset, quint32 value)
{
    qToBigEndian(value, reinterpret_cast<unsigned char*>(&record) + offset);
}

// A record as it lies on disk in the golden image: the byte at offset i is i + 1, so every
// number has distinct bytes, and one left unconverted or converted at the wrong width shows.
template <class Record>
Record diskImage()
{
    Record record;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
    for (std::size_t i = 0; i < sizeof(Record); ++i)
        bytes[i] = static_cast<unsigned char>(i + 1);
    return record;
}

template <class Record>
bool sameBytes(const Record& first, const Record& second)
{
    return std::memcmp(&first, &second, sizeof(Record)) == 0;
}

QByteArray spacedHex(const QByteArray& bytes)
{
    return bytes.toHex(' ');
}

} // namespace

TEST(ContainerRecords, FileRecordFieldsAndRoundTrip)
{
    BVFilesetContainerFileRecord record = patterned<BVFilesetContainerFileRecord>();
    std::memcpy(&record, "BVfs", 4);
    putBE32(record, 8, 4711);
    qToBigEndian<qint64>(0x0000000123456789LL, reinterpret_cast<unsigned char*>(&record) + 24);
    putBE32(record, 84, 12);
    putBE32(record, 112, 22);
    const BVFilesetContainerFileRecord before = record;

    ntoh_BVFilesetContainerFileRecord(&record);
    EXPECT_EQ(record.magic, fourCharCode("BVfs"));
    EXPECT_EQ(record.fileId, 4711u);
    EXPECT_EQ(record.dataForkSize, 0x0000000123456789LL);
    EXPECT_EQ(record.securityDescriptorLength, 12u);
    EXPECT_EQ(record.nameLength, 22u);

    hton_BVFilesetContainerFileRecord(&record);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST(ContainerRecords, FolderRecordAndHeader)
{
    BVFilesetContainerFolderRecord folder = patterned<BVFilesetContainerFolderRecord>();
    putBE32(folder, 8, 250);
    putBE32(folder, 52, 3);
    putBE32(folder, 80, 10);
    const BVFilesetContainerFolderRecord folderBefore = folder;
    ntoh_BVFilesetContainerFolderRecord(&folder);
    EXPECT_EQ(folder.folderId, 250u);
    EXPECT_EQ(folder.securityDescriptorLength, 3u);
    EXPECT_EQ(folder.nameLength, 10u);
    hton_BVFilesetContainerFolderRecord(&folder);
    EXPECT_EQ(std::memcmp(&folder, &folderBefore, sizeof folder), 0);

    BVFilesetContainerHeader header = patterned<BVFilesetContainerHeader>();
    putBE32(header, 12, 1001);
    putBE32(header, 16, 3);
    putBE32(header, 24, 40);
    putBE32(header, 28, 5);
    putBE32(header, 48, 77);
    const QByteArray rawUnconverted(reinterpret_cast<const char*>(&header) + 40, 4);
    ntoh_BVFilesetContainerHeader(&header);
    EXPECT_EQ(header.revisionId, 1001u);
    EXPECT_EQ(header.version, 3u);
    EXPECT_EQ(header.fileCount, 40u);
    EXPECT_EQ(header.folderCount, 5u);
    EXPECT_EQ(header.filesetId, 77u);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(header.unconverted), 4), rawUnconverted);
}

TEST(ContainerRecords, GoldenBytesOfEveryFileRecordField)
{
    BVFilesetContainerFileRecord record = diskImage<BVFilesetContainerFileRecord>();
    ntoh_BVFilesetContainerFileRecord(&record);
    EXPECT_EQ(record.magic, 0x01020304u);
    EXPECT_EQ(record.recordLength, 0x05060708u);
    EXPECT_EQ(record.fileId, 0x090a0b0cu);
    EXPECT_EQ(record.parentFolderId, 0x0d0e0f10u);
    EXPECT_EQ(record.creationDate, 0x11121314u);
    EXPECT_EQ(record.modificationDate, 0x15161718u);
    EXPECT_EQ(record.dataForkSize, 0x191a1b1c1d1e1f20LL);
    EXPECT_EQ(record.resourceForkSize, 0x2122232425262728LL);
    EXPECT_EQ(record.fileType, 0x292a2b2cu);
    EXPECT_EQ(record.creator, 0x2d2e2f30u);
    EXPECT_EQ(record.dataForkCRC, 0x31323334u);
    EXPECT_EQ(record.resourceForkCRC, 0x35363738u);
    EXPECT_EQ(record.owner, 0x393a3b3cu);
    EXPECT_EQ(record.group, 0x3d3e3f40u);
    EXPECT_EQ(record.mode, 0x41424344u);
    EXPECT_EQ(record.accessReserved, 0x45464748u);
    EXPECT_EQ(record.fileSystemFlags, 0x494a4b4cu);
    EXPECT_EQ(record.deploymentFlags, 0x4d4e4f50u);
    EXPECT_EQ(record.reserved1, 0x51525354u);
    EXPECT_EQ(record.securityDescriptorLength, 0x55565758u);
    EXPECT_EQ(record.reserved2[0], 0x595a5b5cu);
    EXPECT_EQ(record.reserved2[1], 0x5d5e5f60u);
    EXPECT_EQ(record.reserved2[2], 0x61626364u);
    EXPECT_EQ(record.reserved2[3], 0x65666768u);
    EXPECT_EQ(record.reserved3, 0x696a6b6cu);
    EXPECT_EQ(record.reserved4, 0x6d6e6f70u);
    EXPECT_EQ(record.nameLength, 0x71727374u);

    hton_BVFilesetContainerFileRecord(&record);
    EXPECT_TRUE(sameBytes(record, diskImage<BVFilesetContainerFileRecord>()));
}

TEST(ContainerRecords, GoldenBytesOfEveryFolderRecordAndHeaderField)
{
    BVFilesetContainerFolderRecord folder = diskImage<BVFilesetContainerFolderRecord>();
    ntoh_BVFilesetContainerFolderRecord(&folder);
    EXPECT_EQ(folder.magic, 0x01020304u);
    EXPECT_EQ(folder.recordLength, 0x05060708u);
    EXPECT_EQ(folder.folderId, 0x090a0b0cu);
    EXPECT_EQ(folder.parentFolderId, 0x0d0e0f10u);
    EXPECT_EQ(folder.creationDate, 0x11121314u);
    EXPECT_EQ(folder.modificationDate, 0x15161718u);
    EXPECT_EQ(folder.owner, 0x191a1b1cu);
    EXPECT_EQ(folder.group, 0x1d1e1f20u);
    EXPECT_EQ(folder.mode, 0x21222324u);
    EXPECT_EQ(folder.accessReserved, 0x25262728u);
    EXPECT_EQ(folder.fileSystemFlags, 0x292a2b2cu);
    EXPECT_EQ(folder.deploymentFlags, 0x2d2e2f30u);
    EXPECT_EQ(folder.reserved1, 0x31323334u);
    EXPECT_EQ(folder.securityDescriptorLength, 0x35363738u);
    EXPECT_EQ(folder.reserved2[0], 0x393a3b3cu);
    EXPECT_EQ(folder.reserved2[1], 0x3d3e3f40u);
    EXPECT_EQ(folder.reserved2[2], 0x41424344u);
    EXPECT_EQ(folder.reserved2[3], 0x45464748u);
    EXPECT_EQ(folder.reserved2[4], 0x494a4b4cu);
    EXPECT_EQ(folder.reserved2[5], 0x4d4e4f50u);
    EXPECT_EQ(folder.nameLength, 0x51525354u);
    hton_BVFilesetContainerFolderRecord(&folder);
    EXPECT_TRUE(sameBytes(folder, diskImage<BVFilesetContainerFolderRecord>()));

    BVFilesetContainerHeader header = diskImage<BVFilesetContainerHeader>();
    ntoh_BVFilesetContainerHeader(&header);
    EXPECT_EQ(header.magic, 0x01020304u);
    EXPECT_EQ(header.reserved1, 0x05060708u);
    EXPECT_EQ(header.reserved2, 0x090a0b0cu);
    EXPECT_EQ(header.revisionId, 0x0d0e0f10u);
    EXPECT_EQ(header.version, 0x11121314u);
    EXPECT_EQ(header.reserved3, 0x15161718u);
    EXPECT_EQ(header.fileCount, 0x191a1b1cu);
    EXPECT_EQ(header.folderCount, 0x1d1e1f20u);
    EXPECT_EQ(header.fileRecordsOffset, 0x21222324u);
    EXPECT_EQ(header.reserved4, 0x25262728u);
    EXPECT_EQ(spacedHex(QByteArray(reinterpret_cast<const char*>(header.unconverted), 4)), "29 2a 2b 2c");
    EXPECT_EQ(header.propertiesLength, 0x2d2e2f30u);
    EXPECT_EQ(header.filesetId, 0x31323334u);
    EXPECT_EQ(header.flags, 0x35363738u);
    EXPECT_EQ(header.trailingMagic, 0x393a3b3cu);
}

TEST(FilterMatchList, WideAndNarrowFormsByEntryWidth)
{
    const std::vector<BV::FilterMatch> matches = {
        { 11, 1700000000, ucgid_t(0x0000000500000007ULL) },
        { 12, 1700000100, ucgid_t(42) },
    };
    QByteArray wide;
    BV::filterMatchToByteArray(matches, wide, true);
    ASSERT_EQ(wide.size(), 36);
    EXPECT_EQ(spacedHex(wide.left(20)), "00 00 00 02 00 00 00 0b 00 00 00 05 00 00 00 07 65 53 f1 00");
    std::vector<BV::FilterMatch> back;
    BV::filterMatchFromByteArray(wide, back);
    EXPECT_EQ(back, matches);

    QByteArray narrow;
    BV::filterMatchToByteArray(matches, narrow, false);
    ASSERT_EQ(narrow.size(), 28);
    std::vector<BV::FilterMatch> narrowBack { { 1, 2, ucgid_t(3) } };  // appended to
    BV::filterMatchFromByteArray(narrow, narrowBack);
    ASSERT_EQ(narrowBack.size(), 3u);
    EXPECT_EQ(narrowBack[1].ucgID, ucgid_t(7));  // only the low half travels
    EXPECT_EQ(narrowBack[2], matches[1]);

    // Written from the start of the array, which keeps what lies beyond.
    QByteArray longer(40, '\x55');
    BV::filterMatchToByteArray(matches, longer, false);
    EXPECT_EQ(longer.left(28), narrow);
    EXPECT_EQ(longer.size(), 40);
}

TEST(FilterMatchList, CountZeroShortAndTruncatedData)
{
    std::vector<BV::FilterMatch> matches;
    BV::filterMatchFromByteArray(QByteArray("\x00\x00\x00\x00", 4) + QByteArray(16, '\x01'), matches);
    BV::filterMatchFromByteArray(QByteArray("\x00\x00", 2), matches);
    BV::filterMatchFromByteArray(QByteArray(), matches);
    EXPECT_TRUE(matches.empty());

    // A count far beyond the data: reading stops where the data runs out.
    QByteArray truncated("\xff\xff\xff\xff", 4);
    truncated += QByteArray("\x00\x00\x00\x09\x00\x00\x00\x08\x00\x00", 10);
    BV::filterMatchFromByteArray(truncated, matches);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].smart_filter_id, 9u);
    EXPECT_EQ(matches[0].ucgID, ucgid_t(8));
    EXPECT_EQ(matches[0].date, 0u);
}

TEST(EnumerationTexts, Tables)
{
    EXPECT_STREQ(VerificationSettingsToString(0), "Self Healing");
    EXPECT_STREQ(VerificationSettingsToString(2), "Ignore At Verify (Left Behind)");
    EXPECT_STREQ(VerificationSettingsToString(3), "?");
    EXPECT_STREQ(OverwriteSettingsToString(16), "No Overwrite");
    EXPECT_STREQ(OverwriteSettingsToString(32), "Don't overwrite existing files upon deployment");
    EXPECT_STREQ(OverwriteSettingsToString(48), "");
    EXPECT_STREQ(BVItemPermissionToString(0), "read / write / delete");
    EXPECT_STREQ(BVItemPermissionToString(3), "no permissions");
    EXPECT_STREQ(BVItemPermissionToString(4), "?");
    EXPECT_STREQ(BVItemPermissionToString(quint64(1) << 32), "?");
    EXPECT_STREQ(BVObjectTypeToString(12), "?");
    EXPECT_STREQ(BVObjectTypeToString(13), "USER");
    EXPECT_STREQ(BVObjectTypeToString(30), "macOS_IMAGE_FILESET");
    EXPECT_STREQ(BVObjectTypeToString(48), "WIN_UPDATE_FILESET");
    EXPECT_STREQ(BVObjectTypeToString(49), "?");
    const BrevaneVersion version;
    EXPECT_EQ(BV_ADMIN_SERVER_PROTOCOL_VERSION(), (quint32(version.part(BrevaneVersion::Major)) << 24)
                                                      + (quint32(version.part(BrevaneVersion::Minor)) << 16) + 3);
    if (version.part(BrevaneVersion::Major) == 16 && version.part(BrevaneVersion::Minor) == 4) {
        EXPECT_EQ(BV_ADMIN_SERVER_PROTOCOL_VERSION(), 268697603u);
    }
}
