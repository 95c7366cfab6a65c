// User-manifest records: the bytes manifestBytesFromGpb writes, where each reader leaves the
// stream, and how readers stop on lengths that do not fit.

#include "core/transport/UserManifestRecords.h"
#include "core/transport/UserManifestTools.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/MachineFacts.h"
#include "core/foundation/TextHelpers.h"

#include <QBuffer>
#include <QDataStream>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

constexpr qint64 kHeader = 56;

class ManifestVersionFixture : public BV::MachineFacts {
public:
    SystemVersion systemVersion() const override { return { 13, 0 }; }  // platform constant '1'
    QString serialNumber() const override { return QString(); }
};

class ManifestBytes : public ::testing::Test {
protected:
    void SetUp() override { BV::MachineFacts::setCurrent(&m_facts); }
    void TearDown() override { BV::MachineFacts::setCurrent(nullptr); }

    ManifestVersionFixture m_facts;
};

quint32 word(const QByteArray& bytes, qint64 offset)
{
    return qFromBigEndian<quint32>(bytes.constData() + offset);
}

gpb_client::UserManifestFileset& addFileset(google::protobuf::RepeatedPtrField<gpb_client::UserManifestFileset>* list,
                                            quint32 id, quint32 revision)
{
    gpb_client::UserManifestFileset* fileset = list->Add();
    fileset->set_id(id);
    fileset->set_revision_id(revision);
    return *fileset;
}

void addDependency(gpb_client::UserManifestFileset& fileset, quint32 revision, quint32 version, quint32 filesetId,
                   bool selected)
{
    gpb_client::UserFilesetDependency* dependency = fileset.add_dependencies();
    dependency->set_fileset_revision_id(revision);
    dependency->set_version(version);
    dependency->set_fileset_id(filesetId);
    dependency->set_revision_selected_by_default(selected);
}

// A manifest of one fileset with two dependencies, the extension and both names.
gpb_client::UserManifest fullManifest()
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(77);
    manifest.set_user_id(0x0000000512345678ULL);
    gpb_client::UserManifestFileset& fileset = addFileset(manifest.mutable_filesets(), 900, 4001);
    fileset.set_version(3);
    fileset.set_download_time(100);
    fileset.set_activate_time(200);
    fileset.set_passive_time(300);
    fileset.set_delete_time(400);
    fileset.set_kiosk(true);
    fileset.set_applink_id(55);
    fileset.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    fileset.set_applink_type(6);
    fileset.set_critical_level(2);
    fileset.set_revision_selected_by_default(true);
    fileset.set_reboot_deadline_time(500);
    fileset.set_distance_to_target(7);
    fileset.set_association_id(8);
    addDependency(fileset, 11, 12, 13, true);
    addDependency(fileset, 21, 22, 23, false);
    return manifest;
}

const UserManifestTools::NameMap kFilesetNames { { 900, QStringLiteral("Name") } };
const UserManifestTools::NameMap kRevisionNames { { 4001, QStringLiteral("Rev") } };

// The buffer positioned at the first fileset record.
struct RecordStream {
    explicit RecordStream(const QByteArray& bytes, qint64 at = kHeader)
        : data(bytes)
    {
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(at);
        stream.setDevice(&buffer);
    }
    QByteArray take(qint64 count) { return buffer.read(count); }

    QByteArray data;
    QBuffer buffer;
    QDataStream stream;
};

QByteArray withWord(QByteArray bytes, qint64 offset, quint32 value)
{
    qToBigEndian(value, bytes.data() + offset);
    return bytes;
}

} // namespace

TEST_F(ManifestBytes, HeaderAndFilesetRecordBytes)
{
    const QByteArray bytes = UserManifestTools::manifestBytesFromGpb(fullManifest(), kFilesetNames, kRevisionNames,
                                                                     false);
    EXPECT_EQ(bytes.left(4), "BVum");
    EXPECT_EQ(bytes.mid(52, 4), "BVum");
    EXPECT_EQ(word(bytes, 4), 1u);
    EXPECT_EQ(word(bytes, 8), quint32('1'));
    EXPECT_EQ(word(bytes, 20), quint32('1'));
    EXPECT_EQ(word(bytes, 12), 77u);
    EXPECT_EQ(word(bytes, 16), 0x12345678u);
    EXPECT_EQ(word(bytes, 36), 5u);
    EXPECT_EQ(word(bytes, 24), 1u);
    EXPECT_EQ(word(bytes, 28), 56u);
    EXPECT_EQ(word(bytes, 32), 0u);
    EXPECT_EQ(bytes.mid(40, 12), QByteArray(12, '\0'));

    const QByteArray record = bytes.mid(kHeader);
    const QByteArray rev = toUTF16BE(QStringLiteral("Rev"));
    const QByteArray name = toUTF16BE(QStringLiteral("Name"));
    ASSERT_EQ(record.size(), 80 + 13 * 2 + rev.size() + name.size());
    EXPECT_EQ(record.left(4), "BVfs");
    EXPECT_EQ(record.mid(60, 4), "BVfs");
    EXPECT_EQ(word(record, 4), quint32(record.size()));
    const quint32 expectedWords[] = { 4001, 3, 100, 200, 300, 400, 0, 1, 2, 55 };
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(word(record, 8 + 4 * i), expectedWords[i]) << "offset " << 8 + 4 * i;
    EXPECT_EQ(record.mid(48, 4).toHex(), "02060201");
    EXPECT_EQ(word(record, 52), 500u);
    EXPECT_EQ(word(record, 56), 900u);
    EXPECT_EQ(word(record, 64), quint32(name.size()));
    EXPECT_EQ(record.mid(68, 16).toHex(), "0000000b0000000c0000001500000016");
    EXPECT_EQ(record.mid(84, 10).toHex(), "0000000d0100000017" "00");
    EXPECT_EQ(word(record, 94), 7u);
    EXPECT_EQ(word(record, 98), 8u);
    EXPECT_EQ(word(record, 102), quint32(rev.size()));
    EXPECT_EQ(record.mid(106), rev + name);
}

TEST_F(ManifestBytes, ImagingWritesTheImagingListWithItsMagicsAndTheSameRestrictions)
{
    gpb_client::UserManifest manifest = fullManifest();
    addFileset(manifest.mutable_imagingfilesets(), 950, 4002);
    addFileset(manifest.mutable_imagingfilesets(), 951, 4003);
    gpb_client::UserManifestRestriction* restriction = manifest.add_restrictions();
    restriction->set_bundle_id("com.example.app");
    restriction->set_fileset_revision_id(4001);
    restriction->set_fileset_version(3);
    restriction->set_fileset_id(900);
    restriction->set_distance_to_target(2);
    restriction->set_association_id(9);

    const QByteArray regular = UserManifestTools::manifestBytesFromGpb(manifest, kFilesetNames, kRevisionNames, false);
    const QByteArray imaging = UserManifestTools::manifestBytesFromGpb(manifest, kFilesetNames, kRevisionNames, true);

    EXPECT_EQ(imaging.left(4), "BVIm");
    EXPECT_EQ(imaging.mid(52, 4), "BVIm");
    EXPECT_EQ(word(imaging, 24), 2u);
    EXPECT_EQ(word(imaging, 32), 1u);
    EXPECT_EQ(word(regular, 24), 1u);
    EXPECT_EQ(imaging.mid(kHeader, 4), "BIfs");
    EXPECT_EQ(word(imaging, kHeader + 8), 4002u);
    EXPECT_EQ(imaging.mid(kHeader + 80, 4), "BIfs");
    EXPECT_EQ(word(imaging, kHeader + 80 + 8), 4003u);

    const QByteArray bundle = toUTF16BE(QStringLiteral("com.example.app"));
    const QByteArray restrictionBytes = imaging.right(40 + bundle.size());
    EXPECT_EQ(regular.right(restrictionBytes.size()), restrictionBytes);
    EXPECT_EQ(restrictionBytes.left(4), "BVre");
    EXPECT_EQ(restrictionBytes.mid(32, 4), "BVre");
    EXPECT_EQ(restrictionBytes.mid(4, 32).toHex(),
              "00000046" "00000fa1" "00000003" "00000000" "00000384" "00000002" "00000009" "42567265");
    EXPECT_EQ(word(restrictionBytes, 36), quint32(bundle.size()));
    EXPECT_EQ(restrictionBytes.mid(40), bundle);
}

TEST_F(ManifestBytes, NamesMissingFromTheMapsAreEmpty)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(1);
    manifest.set_user_id(1);
    addFileset(manifest.mutable_filesets(), 901, 4009);
    const QByteArray bytes = UserManifestTools::manifestBytesFromGpb(manifest, kFilesetNames, kRevisionNames, false);
    const QByteArray record = bytes.mid(kHeader);
    ASSERT_EQ(record.size(), 80);
    EXPECT_EQ(word(record, 4), 80u);
    EXPECT_EQ(word(record, 64), 0u);   // N
    EXPECT_EQ(word(record, 76), 0u);   // R
}

TEST_F(ManifestBytes, EveryReaderEndsAtTheEndOfARecordWithoutDependenciesAndNames)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(1);
    manifest.set_user_id(1);
    addFileset(manifest.mutable_filesets(), 1, 2);
    addFileset(manifest.mutable_filesets(), 3, 4);
    const QByteArray bytes = UserManifestTools::manifestBytesFromGpb(manifest, {}, {}, false);
    ASSERT_EQ(bytes.size(), kHeader + 2 * 80);

    RecordStream v1(bytes), v2(bytes), v3(bytes);
    BVUserManifestFilesetRecord r1;
    BVUserManifestFilesetRecordV2 r2;
    BVUserManifestFilesetRecordV3 r3;
    v1.stream >> r1;
    v2.stream >> r2;
    v3.stream >> r3;
    for (RecordStream* s : { &v1, &v2, &v3 }) {
        EXPECT_EQ(s->buffer.pos(), kHeader + 80);
        EXPECT_EQ(s->stream.status(), QDataStream::Ok);
    }
    EXPECT_EQ(r1.recordLength, 80u);
    EXPECT_EQ(r3.revisionNameLength, 0u);
    v3.stream >> r3;
    EXPECT_EQ(r3.revisionId, 4u);
    EXPECT_TRUE(v3.buffer.atEnd());
}

TEST_F(ManifestBytes, ReadersSkipWhatTheyDoNotTakeAndStopAtTheFilesetName)
{
    const QByteArray bytes = UserManifestTools::manifestBytesFromGpb(fullManifest(), kFilesetNames, kRevisionNames,
                                                                     false);
    const QByteArray rev = toUTF16BE(QStringLiteral("Rev"));
    const QByteArray name = toUTF16BE(QStringLiteral("Name"));

    RecordStream s1(bytes);
    BVUserManifestFilesetRecord r1;
    s1.stream >> r1;
    EXPECT_EQ(r1.revisionId, 4001u);
    EXPECT_EQ(r1.dependencyCount, 2u);
    EXPECT_EQ(r1.licenseAssignmentType, 2);
    EXPECT_EQ(r1.appLinkType, 6);
    EXPECT_EQ(r1.criticalLevel, 2);
    EXPECT_EQ(r1.revisionSelectedByDefault, 1);
    EXPECT_EQ(r1.filesetId, 900u);
    EXPECT_EQ(s1.take(r1.filesetNameLength), name);

    RecordStream s2(bytes);
    BVUserManifestFilesetRecordV2 r2;
    s2.stream >> r2;
    EXPECT_EQ(r2.dependencies, (QList<FilesetDependency> { { 11, 12 }, { 21, 22 } }));
    EXPECT_EQ(s2.take(r2.filesetNameLength), name);

    RecordStream s3(bytes);
    BVUserManifestFilesetRecordV3 r3;
    s3.stream >> r3;
    EXPECT_EQ(r3.dependencies, (QList<FilesetDependency> { { 11, 12 }, { 21, 22 } }));
    EXPECT_EQ(r3.revisionDependencies, (QList<RevisionDependency> { { 13, 1 }, { 23, 0 } }));
    EXPECT_EQ(r3.distanceToTarget, 7u);
    EXPECT_EQ(r3.associationId, 8u);
    EXPECT_EQ(s3.take(r3.revisionNameLength), rev);
    EXPECT_EQ(s3.take(r3.filesetNameLength), name);
    EXPECT_TRUE(s3.buffer.atEnd());
}

TEST_F(ManifestBytes, V3WithoutTheExtensionLeavesItZero)
{
    // Fixed part, one dependency in both lists, then straight to the fileset name.
    const QByteArray name = toUTF16BE(QStringLiteral("Old"));
    QByteArray record = UserManifestTools::manifestBytesFromGpb(fullManifest(), {}, {}, false).mid(kHeader, 68);
    record = withWord(record, 4, quint32(68 + 13 + name.size()));
    record = withWord(record, 40, 1);
    record = withWord(record, 64, quint32(name.size()));
    record += QByteArray::fromHex("0000006f000000de") + QByteArray::fromHex("0000014d01") + name;

    RecordStream s(record, 0);
    BVUserManifestFilesetRecordV3 r;
    r.distanceToTarget = 99;
    s.stream >> r;
    EXPECT_EQ(r.dependencies, (QList<FilesetDependency> { { 111, 222 } }));
    EXPECT_EQ(r.revisionDependencies, (QList<RevisionDependency> { { 333, 1 } }));
    EXPECT_EQ(r.distanceToTarget, 0u);
    EXPECT_EQ(r.associationId, 0u);
    EXPECT_EQ(r.revisionNameLength, 0u);
    EXPECT_EQ(s.take(r.filesetNameLength), name);
    EXPECT_TRUE(s.buffer.atEnd());
}

TEST_F(ManifestBytes, HeaderReaderSkipsALongerHeader)
{
    QByteArray bytes = UserManifestTools::manifestBytesFromGpb(fullManifest(), {}, {}, false);
    bytes = withWord(bytes, 28, 64);
    bytes.insert(kHeader, QByteArray(8, '\x7f'));

    RecordStream s(bytes, 0);
    BVUserManifestHeader header;
    s.stream >> header;
    EXPECT_EQ(header.headerLength, 64u);
    EXPECT_EQ(header.filesetCount, 1u);
    EXPECT_EQ(header.clientIdLow, 0x12345678u);
    EXPECT_EQ(header.clientIdHigh, 5u);
    EXPECT_EQ(header.trailingMagic, BV::kUserManifestMagic);
    EXPECT_EQ(s.buffer.pos(), 64);
    BVUserManifestFilesetRecord record;
    s.stream >> record;
    EXPECT_EQ(record.magic, BV::kUserFilesetRecordMagic);
    EXPECT_EQ(record.revisionId, 4001u);
}

TEST_F(ManifestBytes, InconsistentLengthsStopTheStreamAtItsEnd)
{
    const QByteArray good = UserManifestTools::manifestBytesFromGpb(fullManifest(), kFilesetNames, kRevisionNames,
                                                                    false);
    const qint64 recordSize = good.size() - kHeader;
    struct Case {
        const char* what;
        qint64 offset;     // within the fileset record
        quint32 value;
    };
    const Case cases[] = {
        { "length below the fixed part", 4, 20 },
        { "length past the data", 4, quint32(recordSize + 1) },
        { "dependency count beyond the record", 40, 0xffffffffu },
        { "fileset name longer than the record", 64, 0x10000u },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray bytes = withWord(good, kHeader + c.offset, c.value);
        RecordStream s1(bytes), s2(bytes), s3(bytes);
        BVUserManifestFilesetRecord r1;
        BVUserManifestFilesetRecordV2 r2;
        BVUserManifestFilesetRecordV3 r3;
        s1.stream >> r1;
        s2.stream >> r2;
        s3.stream >> r3;
        for (RecordStream* s : { &s2, &s3 }) {
            EXPECT_EQ(s->stream.status(), QDataStream::ReadCorruptData);
            EXPECT_TRUE(s->buffer.atEnd());
        }
        // V1 takes no dependencies: a count it does not read cannot upset it.
        if (c.offset != 40) {
            EXPECT_EQ(s1.stream.status(), QDataStream::ReadCorruptData);
            EXPECT_TRUE(s1.buffer.atEnd());
        }
        EXPECT_LE(r2.dependencies.size(), 2);
    }

    // A loop over records ends on a header whose length is below its size.
    RecordStream s(withWord(good, 28, 12), 0);
    BVUserManifestHeader header;
    s.stream >> header;
    EXPECT_EQ(s.stream.status(), QDataStream::ReadCorruptData);
    EXPECT_TRUE(s.buffer.atEnd());
}

TEST_F(ManifestBytes, ShortStreamLeavesFieldsZero)
{
    const QByteArray good = UserManifestTools::manifestBytesFromGpb(fullManifest(), {}, {}, false);
    RecordStream s(good.left(kHeader + 12));
    BVUserManifestFilesetRecordV3 r;
    s.stream >> r;
    EXPECT_EQ(r.revisionId, 4001u);
    EXPECT_EQ(r.version, 0u);
    EXPECT_EQ(r.filesetId, 0u);
    EXPECT_NE(s.stream.status(), QDataStream::Ok);
    EXPECT_TRUE(s.buffer.atEnd());
}

TEST(ManifestRestrictionRecord, ReaderStopsAtTheBundleIdentifier)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    const QByteArray bundle = toUTF16BE(QStringLiteral("com.example"));
    out << BV::kRestrictionRecordMagic << quint32(40 + bundle.size()) << 1u << 2u << 0u << 3u << 4u << 5u
        << BV::kRestrictionRecordMagic << quint32(bundle.size());
    out.writeRawData(bundle.constData(), int(bundle.size()));

    RecordStream s(bytes, 0);
    BVUserManifestRestrictionRecord record;
    s.stream >> record;
    EXPECT_EQ(record.revisionId, 1u);
    EXPECT_EQ(record.filesetId, 3u);
    EXPECT_EQ(record.associationId, 5u);
    EXPECT_EQ(s.take(record.bundleIdLength), bundle);

    RecordStream tooShort(withWord(bytes, 4, 39), 0);
    tooShort.stream >> record;
    EXPECT_EQ(tooShort.stream.status(), QDataStream::ReadCorruptData);
    EXPECT_TRUE(tooShort.buffer.atEnd());
}

TEST(ManifestHeader, ByteSwapAndClientIdHalves)
{
    BVUserManifestHeader header;
    EXPECT_EQ(header.magic, BV::kUserManifestMagic);
    EXPECT_EQ(header.trailingMagic, BV::kUserManifestMagic);
    EXPECT_EQ(header.headerLength, 0u);

    header.set_ucgid_be(ucgid_t::from_2_uint32(0x01020304, 0x0a0b0c0d));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&header.clientIdLow), 4).toHex(), "01020304");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&header.clientIdHigh), 4).toHex(), "0a0b0c0d");
    header.ntoh();
    EXPECT_EQ(header.clientIdLow, 0x01020304u);
    EXPECT_EQ(header.clientIdHigh, 0x0a0b0c0du);
    EXPECT_EQ(header.magic, qFromBigEndian(BV::kUserManifestMagic));
}

TEST(UserManifestTools, NamesAndTimeSlotsAreFilledIn)
{
    gpb_client::UserManifest manifest;
    manifest.set_model_number(1);
    manifest.set_user_id(1);
    gpb_client::UserManifestFileset& known = addFileset(manifest.mutable_filesets(), 900, 4001);
    known.set_allowed_timeslot_id(5);
    gpb_client::UserManifestFileset& unknown = addFileset(manifest.mutable_filesets(), 901, 4009);
    unknown.set_fileset_name("stale");
    unknown.set_allowed_timeslot_id(6);
    unknown.set_allowed_timeslot("kept");
    addFileset(manifest.mutable_imagingfilesets(), 900, 4001);

    UserManifestTools::updateFilesetAndRevisionNames(manifest, kFilesetNames, kRevisionNames);
    UserManifestTools::updateTimeSlots(manifest, { { 5, QStringLiteral("nights") } });

    EXPECT_EQ(manifest.filesets(0).fileset_name(), "Name");
    EXPECT_EQ(manifest.filesets(0).fileset_revision_name(), "Rev");
    EXPECT_EQ(manifest.filesets(0).allowed_timeslot(), "nights");
    EXPECT_EQ(manifest.filesets(1).fileset_name(), "");
    EXPECT_TRUE(manifest.filesets(1).has_fileset_revision_name());
    EXPECT_EQ(manifest.filesets(1).allowed_timeslot(), "kept");
    EXPECT_FALSE(manifest.imagingfilesets(0).has_fileset_name());
    EXPECT_EQ(UserManifestTools::userManifestResponseKey(), "bv_model_user_manifest_response");
}
