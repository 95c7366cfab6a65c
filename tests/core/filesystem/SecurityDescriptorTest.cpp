#include "core/filesystem/SecurityDescriptor.h"

#include <QDataStream>
#include <QtEndian>

#include <cstring>

#include <gtest/gtest.h>

namespace {

BVACE sampleEntry(const QByteArray& qualifier)
{
    BVACE entry;
    entry.setWord(BVACE::Tag, 2);
    entry.setWord(BVACE::GroupId, 20);
    entry.setWord(BVACE::IsFile, 1);
    entry.setWord(BVACE::RecordSize, BVACE::kRecordSize);
    entry.setWord(BVACE::QualifierForm,
                  qualifier.size() == 16 ? BV::SecurityDescriptor::UuidBytes : BV::SecurityDescriptor::SidText);
    entry.setWord(BVACE::ReadData, 1);
    entry.setWord(BVACE::ChangeOwner, 1);
    entry.setWord(30, -7);
    entry.qualifier = qualifier;
    return entry;
}

TEST(SecurityDescriptor, EmptyDescriptorHasAnEmptyByteForm)
{
    const BV::SecurityDescriptor empty;
    EXPECT_TRUE(empty.isEmpty());
    EXPECT_TRUE(empty.toByteArray().isEmpty());
    EXPECT_TRUE(BV::SecurityDescriptor(QByteArray()).isEmpty());

    // Any one field makes it non-empty.
    BV::SecurityDescriptor withForm;
    withForm.ownerForm = BV::SecurityDescriptor::UuidBytes;
    BV::SecurityDescriptor withGroup;
    withGroup.group = "g";
    BV::SecurityDescriptor withEntry;
    withEntry.entries.append(BVACE());
    for (const BV::SecurityDescriptor& d : { withForm, withGroup, withEntry }) {
        EXPECT_FALSE(d.isEmpty());
        EXPECT_FALSE(d.toByteArray().isEmpty());
    }
}

TEST(SecurityDescriptor, ByteFormLayoutAndRoundTrip)
{
    BV::SecurityDescriptor descriptor;
    descriptor.entries.append(sampleEntry("S-1-5-32-545"));
    const QByteArray bytes = descriptor.toByteArray();
    // Header of four words, two empty byte arrays, then the words and the qualifier.
    EXPECT_EQ(bytes.size(), 16 + 4 + 4 + 124 + 4 + 12);
    EXPECT_EQ(bytes.left(16), QByteArray::fromHex("00000000" "00000000" "00000001" "00000000"));
    EXPECT_EQ(bytes.mid(24, 4), QByteArray::fromHex("00000002"));  // tag, big-endian
    EXPECT_EQ(bytes.mid(24 + 30 * 4, 4), QByteArray::fromHex("fffffff9"));
    EXPECT_EQ(bytes.mid(148), QByteArray::fromHex("0000000c") + "S-1-5-32-545");
    EXPECT_EQ(BV::SecurityDescriptor(bytes), descriptor);

    BV::SecurityDescriptor full;
    full.ownerForm = BV::SecurityDescriptor::SidText;
    full.owner = "S-1-5-21-1-2-3-1104";
    full.group = QByteArray::fromHex("abcdefabcdefabcdefabcdef00000014");
    full.entries = { sampleEntry("a"), sampleEntry(QByteArray(16, '\x01')), BVACE() };
    const QByteArray fullBytes = full.toByteArray();
    EXPECT_EQ(fullBytes.left(16), QByteArray::fromHex("00000013" "00000010" "00000003" "00000002"));
    const BV::SecurityDescriptor parsed(fullBytes);
    EXPECT_EQ(parsed, full);
    ASSERT_EQ(parsed.entries.size(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(parsed.entries.at(i).qualifier, full.entries.at(i).qualifier);
    EXPECT_EQ(parsed.toByteArray(), fullBytes);
}

TEST(SecurityDescriptor, EqualityIgnoresQualifierBytesOnly)
{
    EXPECT_EQ(sampleEntry("one"), sampleEntry("two"));
    BVACE other = sampleEntry("one");
    other.setWord(BVACE::DeleteChild, 1);
    EXPECT_FALSE(other == sampleEntry("one"));

    BV::SecurityDescriptor a;
    a.entries = { sampleEntry("x") };
    BV::SecurityDescriptor b = a;
    b.entries[0].qualifier = "y";
    EXPECT_EQ(a, b);
    b.group = "g";
    EXPECT_FALSE(a == b);
    b = a;
    b.entries.append(BVACE());
    EXPECT_FALSE(a == b);
}

TEST(SecurityDescriptor, MalformedBytesGiveWhatCouldBeRead)
{
    BV::SecurityDescriptor descriptor;
    descriptor.ownerForm = 1;
    descriptor.owner = "owner";
    descriptor.entries = { sampleEntry("q") };
    QByteArray bytes = descriptor.toByteArray();

    // A count far beyond the data: the entries that are there, and no more.
    QByteArray inflated = bytes;
    inflated.replace(8, 4, QByteArray::fromHex("ffffffff"));
    const BV::SecurityDescriptor fromInflated(inflated);
    EXPECT_EQ(fromInflated.owner, "owner");
    ASSERT_EQ(fromInflated.entries.size(), 1);
    EXPECT_EQ(fromInflated.entries.at(0), descriptor.entries.at(0));

    // Cut inside the entry's words: what was read, the rest zero.
    const BV::SecurityDescriptor cut(bytes.left(16 + 4 + 5 + 4 + 8));
    EXPECT_EQ(cut.ownerForm, 1);
    ASSERT_EQ(cut.entries.size(), 1);
    EXPECT_EQ(cut.entries.at(0).word(BVACE::Tag), 2);
    EXPECT_EQ(cut.entries.at(0).word(BVACE::UserId), 0);
    EXPECT_EQ(cut.entries.at(0).word(BVACE::GroupId), 0);
    EXPECT_TRUE(cut.entries.at(0).qualifier.isEmpty());

    // Garbage.
    EXPECT_TRUE(BV::SecurityDescriptor(QByteArray("\x01\x02\x03", 3)).isEmpty());
}

TEST(SecurityDescriptor, EntryStreamsAndSwapsItsWords)
{
    const BVACE entry = sampleEntry("qualifier");
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        entry.toStream(out);
    }
    QDataStream in(bytes);
    const BVACE read(in);
    EXPECT_EQ(read, entry);
    EXPECT_EQ(read.qualifier, "qualifier");

    BVACE swapped = entry;
    swapped.htonl_bvace();
    EXPECT_EQ(swapped.word(BVACE::Tag), qToBigEndian<qint32>(2));
    swapped.ntohl_bvace();
    EXPECT_EQ(swapped, entry);
}

TEST(SecurityDescriptor, AccessRecordByteOrder)
{
    const accessRecord original { 501, 20, 0100644, 0x01020304 };
    accessRecord record = original;
    hton_AccessRecord(&record);
    EXPECT_EQ(record.owner, qToBigEndian<quint32>(501));
    EXPECT_EQ(record.reserved, qToBigEndian<quint32>(0x01020304));
    ntoh_AccessRecord(&record);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
    ntoh_AccessRecord(&record);
    ntoh_AccessRecord(&record);
    EXPECT_EQ(std::memcmp(&record, &original, sizeof record), 0);
}

TEST(SecurityDescriptor, WellKnownSidTable)
{
    struct Case {
        const char* sid;
        bool isUser;
        qint32 id;
        const char* name;
    };
    const Case cases[] = {
        { "S-1-5-21-1-2-3-500", true, 0, "Domain Administrator" },
        { "S-1-5-21-1-2-3-501", true, 0, "Domain Guest" },
        { "S-1-5-21-1-2-3-502", false, 20, "Domain Key Distribution Center (KDC) service" },
        { "S-1-5-21-1-2-3-512", false, 80, "Domain Administrators" },
        { "S-1-5-21-1-2-3-553", false, 80, "RAS and IAS Servers" },
        { "S-1-5-21-1-2-3-1104", false, 0, "" },
        { "S-1-5-21-1-2-3-1500", false, 0, "" },
        { "S-1-5-21", false, 0, "" },
        { "S-1-5-2", false, 20, "Network" },
        { "s-1-5-2", false, 20, "Network" },
        { "S-1-5-10", false, 20, "Dialup" },
        { "S-1-5-1000-7", false, 62, "Other Organization" },
        { "S-1-5-11", false, 20, "Authenticated Users" },
        { "S-1-5-18", true, 0, "Local System" },
        { "S-1-5-19", true, 1, "Local Service" },
        { "S-1-5-20", false, 1, "Network Service" },
        { "S-1-5-32-544", false, 80, "Administrators" },
        { "S-1-5-32-545", false, 20, "Users" },
        // Prefix rules: an unlisted alias falls through to "S-1-5-3".
        { "S-1-5-32-546", false, 20, "Batch" },
        { "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464", false, 1, "TrustedInstaller" },
        { "S-1-3-0", false, 80, "Creator Owner" },
        { "S-1-3-1", false, 80, "Creator Group" },
        { "S-1-1-0", false, 12, "Everyone" },
        // Prefix rules are case-sensitive.
        { "s-1-1-0", false, 0, "" },
        { "", false, 0, "" },
    };
    for (const Case& c : cases) {
        const BV::sidPredefinedUnixLookup answer = BV::predefinedSids(QString::fromLatin1(c.sid));
        EXPECT_EQ(answer.isUser, c.isUser) << c.sid;
        EXPECT_EQ(answer.id, c.id) << c.sid;
        EXPECT_EQ(answer.name, QString::fromLatin1(c.name)) << c.sid;
    }
}

} // namespace
