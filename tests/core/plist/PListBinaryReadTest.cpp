#include "core/plist/PListDocument.h"

#include "tests/core/plist/PListTestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <vector>

namespace {

using bvtest::plist::fixture;

void appendBigEndian(QByteArray& out, quint64 value, int width)
{
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

// The offset table (4-byte offsets) and the trailer that end a binary list whose top object
// is the first.
void appendTable(QByteArray& out, const std::vector<quint64>& offsets, int referenceSize)
{
    const quint64 table = out.size();
    for (quint64 offset : offsets)
        appendBigEndian(out, offset, 4);
    out.append(QByteArray(6, '\0'));
    out.append('\x04');
    out.append(static_cast<char>(referenceSize));
    appendBigEndian(out, offsets.size(), 8);
    appendBigEndian(out, 0, 8);
    appendBigEndian(out, table, 8);
}

// A binary list whose key "k" holds `levels` arrays nested in one another (4-byte offsets and
// references): {"k": [[[...[]...]]]}.
QByteArray nestedArrays(int levels)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    offsets.push_back(out.size());
    out.append('\xD1');
    appendBigEndian(out, 1, 4);
    appendBigEndian(out, 2, 4);
    offsets.push_back(out.size());
    out.append("\x51k", 2);
    for (int i = 0; i < levels; ++i) {
        offsets.push_back(out.size());
        if (i + 1 < levels) {
            out.append('\xA1');
            appendBigEndian(out, 3 + i, 4);
        } else {
            out.append('\xA0');
        }
    }
    appendTable(out, offsets, 4);
    return out;
}

// {"k": [s, s, ..., s]}: `count` references to one text s of `length` bytes.
QByteArray sharedText(int count, int length)
{
    QByteArray out("bplist00");
    std::vector<quint64> offsets;
    offsets.push_back(out.size());
    out.append("\xD1\x01\x02", 3);
    offsets.push_back(out.size());
    out.append("\x51k", 2);
    offsets.push_back(out.size());
    out.append("\xAF\x12", 2);
    appendBigEndian(out, count, 4);
    out.append(QByteArray(count, '\x03'));
    offsets.push_back(out.size());
    out.append("\x5F\x12", 2);
    appendBigEndian(out, length, 4);
    out.append(QByteArray(length, 'x'));
    appendTable(out, offsets, 1);
    return out;
}

TEST(PListBinaryRead, ValuesOfEveryKind)
{
    const PListDocument document = PListDocument::fromPath(fixture("values.bplist"), false);

    EXPECT_EQ(document.value(QString::fromUtf8("Grüße")), QVariant(QString::fromUtf8("naïve ✓")));
    // One- and two-byte integers are ints, four-byte ones unsigned, eight-byte ones signed
    // 64-bit.
    EXPECT_EQ(document.value("small"), QVariant(200));
    EXPECT_EQ(document.value("medium"), QVariant(40000));
    EXPECT_EQ(document.value("large"), QVariant(3000000000u));
    EXPECT_EQ(document.value("huge"), QVariant(qint64(1) << 40));
    EXPECT_EQ(document.value("negative"), QVariant(qint64(-5)));
    EXPECT_EQ(document.value("yes"), QVariant(true));
    EXPECT_EQ(document.value("no"), QVariant(false));
    EXPECT_EQ(document.value("blob"), QVariant(QByteArray("\x00\x01\x02" "binary", 9)));
    EXPECT_EQ(document.value("long"), QVariant(QString(300, 'x')));
    EXPECT_EQ(document.value("nested"),
              QVariant(QVariantMap { { "inner", QVariantMap { { "deep", QString("value") } } },
                                     { "list", QVariantList { QString("a"), QString("b") } } }));

    // Empty strings and data are kept in a dict; reals and dates are read, in a dict and in an
    // array (dates are seconds from 2001-01-01 UTC).
    const QDateTime date(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);
    EXPECT_EQ(document.value("empty"), QVariant(QString("")));
    EXPECT_EQ(document.value("emptyData"), QVariant(QByteArray("")));
    EXPECT_EQ(document.value("real"), QVariant(1.5));
    EXPECT_EQ(document.value("date").toDateTime(), date);
    EXPECT_EQ(document.value("mixed"), QVariant(QVariantList { 1.5, date, QString("kept"), 7 }));

    // More than 255 objects: two-byte references.
    const QVariantList many = document.value("many").toList();
    ASSERT_EQ(many.size(), 300);
    for (int i = 0; i < many.size(); ++i)
        ASSERT_EQ(many[i], QVariant(1000 + i)) << i;

    EXPECT_EQ(document.size(), 17);
}

TEST(PListBinaryRead, FourAndEightByteOffsetsReferencesAndLengths)
{
    const QVariantMap expected {
        { "name", QString("wide") },
        { "count", 3 },
        { "items", QVariantList { QString("a"), QString("bb"), QVariantMap { { "k", QString("v") } } } },
        { "text", QString::fromUtf8("Grüße") },
    };
    for (const char* name : { "wide4.bplist", "wide8.bplist" })
        EXPECT_EQ(PListDocument::fromPath(fixture(name), false), expected) << name;
}

TEST(PListBinaryRead, FaultyFilesGiveAnEmptyDocument)
{
    const char* table[] = {
        "truncated.bplist",          "offset-out-of-range.bplist", "reference-out-of-range.bplist",
        "length-out-of-range.bplist", "top-out-of-range.bplist",   "count-out-of-range.bplist",
        "table-out-of-range.bplist",  "offset-size-3.bplist",      "cycle-array.bplist",
        "cycle-dict.bplist",          "expansion.bplist",
    };
    const QString log = bvtest::plist::startLog();
    for (const char* name : table) {
        QByteArray bytes = bvtest::readFile(fixture(name));
        ASSERT_TRUE(bytes.startsWith("bplist00")) << name;
        EXPECT_TRUE(PListDocument(bytes).isEmpty()) << name;
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        PListDocument document;
        EXPECT_FALSE(PListDocument::read(&buffer, document)) << name;
        EXPECT_TRUE(PListDocument::fromPath(fixture(name), true).isEmpty()) << name;
    }
    for (const QByteArray& bytes : { QByteArray("bplist00"), QByteArray("bplist00").append(32, '\0') })
        EXPECT_TRUE(PListDocument(bytes).isEmpty());

    const QString text = bvtest::plist::logText(log);
    EXPECT_TRUE(text.contains("Error during parsing binary plist, reference cycle through object"));
    EXPECT_TRUE(text.contains("Error during parsing binary plist, reference 254 outside the 7 objects"));
}

// As in XML: an array gives the entries of its dicts, and an array without dicts is an empty
// property list, not a fault.
TEST(PListBinaryRead, TopLevelArrayIsReadAsInXml)
{
    const QByteArray xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><integer>1</integer>"
                           "<integer>2</integer><integer>3</integer></array></plist>";
    for (const QByteArray& bytes : { bvtest::readFile(fixture("top-array.bplist")), xml }) {
        QBuffer buffer;
        buffer.setData(bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        PListDocument document;
        EXPECT_TRUE(PListDocument::read(&buffer, document)) << bytes.left(8).toStdString();
        EXPECT_TRUE(document.isEmpty());
    }
}

TEST(PListBinaryRead, DeepNestingIsRefusedWithoutCrashing)
{
    const PListDocument shallow(nestedArrays(100));
    QVariant level = shallow.value("k");
    int depth = 0;
    while (level.typeId() == QMetaType::QVariantList && !level.toList().isEmpty()) {
        level = level.toList().first();
        ++depth;
    }
    EXPECT_EQ(depth, 99);

    EXPECT_TRUE(PListDocument(nestedArrays(100000)).isEmpty());
}

// Few objects, many bytes: the decoded texts are bounded by the file's size too.
TEST(PListBinaryRead, TextsSharedByManyReferencesAreBoundedByTheirDecodedBytes)
{
    const PListDocument small(sharedText(100, 2000));
    ASSERT_EQ(small.value("k").toList().size(), 100);
    EXPECT_EQ(small.value("k").toList().last(), QVariant(QString(2000, 'x')));

    const QString log = bvtest::plist::startLog();
    const QByteArray bomb = sharedText(50000, 2000); // 52 KB that decode to 100 MB
    EXPECT_TRUE(PListDocument(bomb).isEmpty());
    EXPECT_TRUE(bvtest::plist::logText(log).contains(
        "Error during parsing binary plist, the texts and data expand far beyond the size of the file"));
}

TEST(PListBinaryRead, SkipInvalidCharsLeavesBinaryFilesAsTheyAre)
{
    const PListDocument filtered = PListDocument::fromPath(fixture("values.bplist"), true);
    EXPECT_EQ(filtered, PListDocument::fromPath(fixture("values.bplist"), false));
    EXPECT_EQ(filtered.value("blob"), QVariant(QByteArray("\x00\x01\x02" "binary", 9)));
}

TEST(PListBinaryRead, DeviceIsReadFromItsCurrentPosition)
{
    const QByteArray plist = bvtest::readFile(fixture("wide4.bplist"));
    QByteArray bytes = "prefix" + plist;
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(buffer.seek(6));
    EXPECT_EQ(PListDocument(&buffer), PListDocument(plist));
    EXPECT_EQ(PListDocument(plist).value("name"), QVariant(QString("wide")));

    QFile closed(fixture("wide4.bplist"));
    EXPECT_TRUE(PListDocument(&closed).isEmpty());
}

} // namespace
