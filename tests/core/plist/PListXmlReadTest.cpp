#include "core/plist/PListDocument.h"
#include "core/plist/SkipInvalidCharFile.h"

#include "tests/core/plist/PListTestSupport.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <limits>

#include <sys/stat.h>

namespace {

PListDocument xmlDocument(const QByteArray& body)
{
    return PListDocument(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") + body);
}

QByteArray nested(const QByteArray& element, int levels)
{
    return "<plist><dict><key>k</key>" + QByteArray("<" + element + ">").repeated(levels)
        + QByteArray("</" + element + ">").repeated(levels) + "</dict></plist>";
}

TEST(PListXmlRead, RootMustBePlistWithAChildThatIsADictOrAnArray)
{
    const char* table[] = {
        "<dict><key>a</key><string>b</string></dict>",
        "<other><plist><dict><key>a</key><true/></dict></plist></other>",
        "<plist version=\"1.0\"/>",
        "<plist version=\"1.0\"> <!-- nothing --> </plist>",
        "<plist><string>just text</string></plist>",
        "",
    };
    for (const char* body : table)
        EXPECT_TRUE(xmlDocument(body).isEmpty()) << body;

    const PListDocument document = xmlDocument("<plist version=\"1.0\" extra=\"x\"><dict><key>a</key><true/></dict></plist>");
    EXPECT_EQ(document, (QVariantMap { { "a", true } }));
}

TEST(PListXmlRead, TopLevelArrayMergesItsDictsInOrder)
{
    const PListDocument document = xmlDocument("<plist><array>"
                                               "<dict><key>a</key><integer>1</integer><key>b</key><integer>1</integer></dict>"
                                               "<string>ignored</string>"
                                               "<dict><key>b</key><integer>2</integer><key>c</key><integer>3</integer></dict>"
                                               "</array></plist>");
    EXPECT_EQ(document, (QVariantMap { { "a", 1LL }, { "b", 2LL }, { "c", 3LL } }));
}

TEST(PListXmlRead, ValuesOfEveryElement)
{
    const PListDocument document = xmlDocument(
        "<plist><dict>"
        "<key>int</key><integer>-9223372036854775808</integer>"
        "<key>abc</key><integer>abc</integer>"
        "<key>real</key><real>2.5</real>"
        "<key>badReal</key><real>x</real>"
        "<key>emptyTag</key><string/>"
        "<key>emptyPair</key><string></string>"
        "<key>cdata</key><string>a<![CDATA[<b>]]>c</string>"
        "<key>data</key><data>\n\taGVs\n\tbG8=\n</data>"
        "<key>date</key><date>2024-01-02T03:04:05Z</date>"
        "<key>yes</key><true/>"
        "<key>no</key><false/>"
        "<key>unknown</key><whatever>x</whatever>"
        "<key>list</key><array><integer>1</integer><dict><key>x</key><string>y</string></dict></array>"
        "</dict></plist>");

    EXPECT_EQ(document.value("int"), QVariant(std::numeric_limits<qint64>::min()));
    EXPECT_EQ(document.value("abc"), QVariant(qint64(0)));
    EXPECT_EQ(document.value("real"), QVariant(2.5));
    EXPECT_EQ(document.value("badReal"), QVariant(0.0));
    EXPECT_EQ(document.value("emptyTag"), QVariant(QString("")));
    EXPECT_EQ(document.value("emptyPair"), QVariant(QString("")));
    EXPECT_EQ(document.value("cdata"), QVariant(QString("a<b>c")));
    EXPECT_EQ(document.value("data"), QVariant(QByteArray("hello")));
    EXPECT_EQ(document.value("date").toDateTime(), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_EQ(document.value("yes"), QVariant(true));
    EXPECT_EQ(document.value("no"), QVariant(false));
    EXPECT_TRUE(document.contains("unknown"));
    EXPECT_FALSE(document.value("unknown").isValid());
    EXPECT_EQ(document.value("list"),
              QVariant(QVariantList { qint64(1), QVariantMap { { "x", QString("y") } } }));
}

TEST(PListXmlRead, ValueBeforeAnyKeyGoesUnderTheEmptyKeyAndLaterValuesReplaceEarlierOnes)
{
    const PListDocument document = xmlDocument("<plist><dict>"
                                               "<string>first</string>"
                                               "<key>a</key><integer>1</integer><integer>2</integer>"
                                               "</dict></plist>");
    EXPECT_EQ(document, (QVariantMap { { "", QString("first") }, { "a", 2LL } }));
}

TEST(PListXmlRead, MalformedXmlGivesAnEmptyDocumentAndADebugLine)
{
    struct Case {
        const char* body;
        const char* reason;
    };
    const Case table[] = {
        { "<plist><dict><key>a</key><string>x</string>", "" },
        { "<plist><dict><key>a</key><string>x<b/></string></dict></plist>",
          "no end of element after value, type string, value x" },
        { "<plist><dict><key>a</key><integer><b/></integer></dict></plist>",
          "Expected value of type integer but got nothing" },
        { "<plist><dict><key>a</key><true>x</true></dict></plist>", "no end of element after value, type true" },
        { "<plist><dict><key>a<b/></key></dict></plist>", "" },
        { "not xml at all", "" },
    };
    const QString log = bvtest::plist::startLog();
    for (const Case& c : table) {
        EXPECT_TRUE(xmlDocument(c.body).isEmpty()) << c.body;
        const QString text = bvtest::plist::logText(log);
        EXPECT_EQ(text.count("Error during parsing XML to Map, "), 1) << c.body << "\n" << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf8(c.reason))) << c.body << "\n" << text.toStdString();
        bvtest::writeFile(log, {});
    }
}

TEST(PListXmlRead, DeepNestingIsRefusedWithoutCrashing)
{
    EXPECT_TRUE(PListDocument(nested("array", 100)).contains("k"));
    EXPECT_TRUE(PListDocument(nested("array", 100000)).isEmpty());
    EXPECT_TRUE(PListDocument(nested("dict", 100000)).isEmpty());
}

TEST(PListXmlRead, BytesWithTheBinaryMagicAreNeverReadAsXml)
{
    EXPECT_TRUE(PListDocument(QByteArray("bplist00<plist><dict><key>a</key><true/></dict></plist>")).isEmpty());
}

TEST(PListXmlRead, ControlCharactersReadAsTheyAreOrAsQuestionMarks)
{
    const QString path = bvtest::testPath("control.plist");
    ASSERT_TRUE(bvtest::writeFile(path, "<plist><dict><key>k</key><string>a\x01" "b\tc\nd\re\x1f</string></dict></plist>"));

    // Raw documents keep control characters; the reader takes them back as they are.
    EXPECT_EQ(PListDocument::fromPath(path, false).value("k"), QVariant(QString("a\x01" "b\tc\nd\ne\x1f")));
    EXPECT_EQ(PListDocument::fromPath(path, true).value("k"), QVariant(QString("a?b\tc\nd\ne?")));

    SkipInvalidCharFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("<plist><dict><key>k</key><string>a?b\tc\nd\re?</string></dict></plist>"));
}

TEST(PListXmlRead, FromPathSetsFromFileAndMissingFilesGiveAnEmptyDocument)
{
    const PListDocument missing = PListDocument::fromPath(bvtest::testPath("missing.plist"), true);
    EXPECT_TRUE(missing.isEmpty());
    EXPECT_TRUE(missing.fromFile);

    const PListDocument copy = missing;
    EXPECT_TRUE(copy.fromFile);
    EXPECT_FALSE(PListDocument(QByteArray("<plist><dict/></plist>")).fromFile);
}

TEST(PListXmlRead, ReadTellsAPropertyListFromBytesThatAreNone)
{
    const struct {
        const char* bytes;
        bool ok;
    } table[] = {
        { "", true },
        { "<plist version=\"1.0\"/>", true },
        { "<plist><dict><key>a</key><string>x</string></dict></plist>", true },
        { "<plist><array><dict/><string>ignored</string></array></plist>", true },
        { "<plist><dict><key>a</key><string>x & y</string></dict></plist>", false },
        { "<plist><dict><key>a</key><string>x</string></dict>", false },
        { "<plist><dict/></plist><junk", false },
        { "<dict><key>a</key><string>b</string></dict>", false },
        { "<plist><string>just text</string></plist>", false },
        { "tickleInterval = 60", false },
        { "bplist00", false },
    };
    for (const auto& row : table) {
        QByteArray bytes(row.bytes);
        QBuffer buffer(&bytes);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        PListDocument document;
        document.insert("stale", 1);
        EXPECT_EQ(PListDocument::read(&buffer, document), row.ok) << row.bytes;
        EXPECT_FALSE(document.contains("stale")) << row.bytes;
        if (!row.ok) {
            EXPECT_TRUE(document.isEmpty()) << row.bytes;
        }
    }
}

// The control-character carriers of the reader must neither change other encodings nor the
// private-use characters of a document.
TEST(PListXmlRead, OtherEncodingsAndPrivateUseCharactersReadAsTheyAre)
{
    const QString body = QString::fromUtf8("<plist><dict><key>k</key><string>Grüße ✓</string></dict></plist>");
    const QVariantMap expected { { "k", QString::fromUtf8("Grüße ✓") } };
    const QString xml = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + body;
    QByteArray littleEndian("\xFF\xFE", 2);
    QByteArray bigEndian("\xFE\xFF", 2);
    for (const QChar c : xml) {
        littleEndian.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
        bigEndian.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xFF));
    }
    EXPECT_EQ(PListDocument(littleEndian), expected);
    EXPECT_EQ(PListDocument(bigEndian), expected);
    EXPECT_EQ(PListDocument(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"
                                       "<plist><dict><key>k</key><string>Gr\xFC\xDF" "e</string></dict></plist>")),
              (QVariantMap { { "k", QString::fromUtf8("Grüße") } }));

    const char32_t privateUse[] = { 0x10FF01, 0x10FF1F, 0x10FFC1, 0x10FFD0, 0x100000 };
    for (const char32_t c : privateUse) {
        const QString character = QString::fromUcs4(&c, 1);
        for (const QString& text : { "a" + character + "b", "a" + character + QChar(0x01) + QChar(0x1f) + "b" }) {
            // Control characters as they are, as files of earlier versions hold them.
            const QByteArray raw = "<plist><dict><key>k</key><string>" + text.toUtf8() + "</string></dict></plist>";
            EXPECT_EQ(PListDocument(raw).value("k").toString(), text) << quint32(c);
        }
    }
}

TEST(PListXmlRead, FromPathReadsOnlyRegularFilesWithinTheSizeCap)
{
    const QString log = bvtest::plist::startLog();
    const QString fifo = bvtest::testPath("fifo.plist");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString tooLarge = bvtest::testPath("large.plist");
    {
        QFile file(tooLarge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.write("<plist><dict><key>k</key><true/></dict></plist>") > 0);
        ASSERT_TRUE(file.resize(PListDocument::kMaxSize + 1)); // sparse
    }
    const QString linkToDevice = bvtest::testPath("Info.plist");
    ASSERT_TRUE(QFile::link("/dev/zero", linkToDevice));

    // A FIFO would block the open until a writer comes: one is sent in should the read hang.
    auto read = std::async(std::launch::async, [&] { return PListDocument::fromPath(fifo, false); });
    if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO blocks";
        QFile writer(fifo);
        writer.open(QIODevice::WriteOnly);
    }
    EXPECT_TRUE(read.get().isEmpty());

    for (const QString& path : { QString("/dev/zero"), linkToDevice, tooLarge }) {
        for (bool skipInvalidChars : { false, true }) {
            const PListDocument document = PListDocument::fromPath(path, skipInvalidChars);
            EXPECT_TRUE(document.isEmpty()) << path.toStdString();
            EXPECT_TRUE(document.fromFile);
        }
    }

    const QString text = bvtest::plist::logText(log);
    EXPECT_TRUE(text.contains("|WARN|CLIENT|Property list " + fifo + " is not a regular file: not read\n")) << text.toStdString();
    EXPECT_TRUE(text.contains("|WARN|CLIENT|Property list /dev/zero is not a regular file: not read\n"));
    EXPECT_TRUE(text.contains("|WARN|CLIENT|Property list " + linkToDevice + " is not a regular file: not read\n"));
    EXPECT_TRUE(text.contains("|WARN|CLIENT|Property list " + tooLarge + " is larger than 67108864 bytes: not read\n"));

}

TEST(PListXmlRead, DeserializeFromXmlReadsTheFirstElement)
{
    const QString log = bvtest::plist::startLog();
    EXPECT_EQ(PListDocument::deserializeFromXML("<!-- x --><integer>5</integer>"), QVariant(qint64(5)));
    EXPECT_EQ(PListDocument::deserializeFromXML("<array><string>a</string></array>"),
              QVariant(QVariantList { QString("a") }));
    EXPECT_FALSE(PListDocument::deserializeFromXML("").isValid());

    EXPECT_FALSE(PListDocument::deserializeFromXML("<dict><key>a</key><integer>x<b/></integer></dict>").isValid());
    EXPECT_TRUE(bvtest::plist::logText(log).contains(
        "Error during deserializing XML to QVariant, no end of element after value, type integer"));
}

} // namespace
