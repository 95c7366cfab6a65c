#include "core/plist/PListDocument.h"

#include "tests/core/plist/PListTestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPoint>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <limits>
#include <sys/stat.h>

namespace {

TEST(PListWrite, DocumentHasDeclarationDoctypeAndRoot)
{
    PListDocument document;
    document.insert("a", 1);
    EXPECT_EQ(document.toData(false),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
                         "<plist version=\"1.0\"><dict><key>a</key><integer>1</integer></dict></plist>\n"));

    const QByteArray indented = document.toData(true);
    EXPECT_TRUE(indented.contains("\n\t<dict>\n\t\t<key>a</key>\n\t\t<integer>1</integer>\n\t</dict>\n"))
        << indented.toStdString();
    EXPECT_EQ(PListDocument(indented), document);
}

TEST(PListWrite, ValueForms)
{
    const QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    const QDate day(2024, 6, 1);
    const struct {
        QVariant value;
        QString xml;
    } table[] = {
        { true, "<true/>" },
        { false, "<false/>" },
        { -7, "<integer>-7</integer>" },
        { 7u, "<integer>7</integer>" },
        { std::numeric_limits<qint64>::min(), "<integer>-9223372036854775808</integer>" },
        { std::numeric_limits<quint64>::max(), "<integer>18446744073709551615</integer>" },
        { 0.1, "<real>0.1</real>" },
        { 1e300, "<real>1e+300</real>" },
        { 0.1f, "<real>0.1</real>" },
        { QVariant::fromValue(TwoDecimalDouble(3.14159)), "<real>3.14</real>" },
        { QVariant::fromValue(TwoDecimalDouble(2)), "<real>2.00</real>" },
        { QString("a&b<c>\"d\""), "<string>a&amp;b&lt;c&gt;&quot;d&quot;</string>" },
        { QByteArray("hello world"), "<data>aGVsbG8gd29ybGQ=</data>" },
        { utc, "<date>2024-01-02T03:04:05Z</date>" },
        { QDateTime(QDate(2024, 1, 2), QTime(5, 4, 5), QTimeZone(7200)), "<date>2024-01-02T03:04:05Z</date>" },
        { day, "<date>" + day.startOfDay().toUTC().toString(Qt::ISODate) + "</date>" },
        { QStringList { "x", "y" }, "<array><string>x</string><string>y</string></array>" },
        { QVariantList { 1, QVariantMap { { "k", false } } },
          "<array><integer>1</integer><dict><key>k</key><false/></dict></array>" },
    };
    for (const auto& row : table)
        EXPECT_EQ(PListDocument::serializeToXML(row.value), row.xml) << row.xml.toStdString();
}

TEST(PListWrite, EscapingRoundTrips)
{
    PListDocument document;
    const QString texts[] = {
        "a & b", "<key>x</key>", "</string><key>y</key><string>", "\"quoted\" 'single'", "tab\tand\nline",
        QString::fromUtf8("ünïcødé ✓ 😀"), "]]>", "&amp; stays &amp;",
    };
    for (int i = 0; i < int(std::size(texts)); ++i)
        document.insert(QString("<k&%1>").arg(i), texts[i]);
    document.insert("nested", QVariantMap { { "<&>", QVariantList { texts[1], texts[2] } } });

    for (bool raw : { false, true }) {
        document.fromFile = raw;
        EXPECT_EQ(PListDocument(document.toData(false)), document) << raw;
    }
}

// XML cannot hold these characters, not even as references: a document holding one is refused
// whole, with a FATAL line that tells where and not what; no character is dropped. The form
// does not depend on where the document came from.
TEST(PListWrite, TextsXmlCannotHoldAreRefusedWholeAndTheOldFileStays)
{
    const char16_t refused[] = { 0x0000, 0x0001, 0x0008, 0x000B, 0x000C, 0x000E, 0x001F, 0xFFFE, 0xFFFF };
    const QString log = bvtest::plist::startLog();
    const QString path = bvtest::testPath("refused.plist");
    for (const char16_t c : refused) {
        const QString text = QStringLiteral("secret") + QChar(c) + QStringLiteral("x");
        EXPECT_FALSE(PListDocument::isXmlText(text)) << int(c);
        const struct {
            QVariantMap map;
            const char* where;
        } table[] = {
            { { { "k", text } }, "the value of \"k\"" },
            { { { "outer", QVariantMap { { "inner", QVariantList { 1, text } } } } }, "the value of \"outer/inner\"" },
            { { { "fine", 1 }, { text, 2 } }, "a key" },
            { { { "outer", QVariantMap { { text, 2 } } } }, "a key under \"outer\"" },
        };
        for (const auto& row : table) {
            for (bool fromFile : { false, true }) {
                PListDocument document = PListDocument::fromPath(bvtest::testPath("none.plist"), false);
                document.fromFile = fromFile;
                static_cast<QVariantMap&>(document) = row.map;
                EXPECT_TRUE(document.toData(false).isEmpty()) << int(c) << row.where;
                ASSERT_TRUE(bvtest::writeFile(path, "old"));
                EXPECT_FALSE(document.save(path, true));
                EXPECT_EQ(bvtest::readFile(path), QByteArray("old"));
            }
            const QString text = bvtest::plist::logText(log);
            EXPECT_TRUE(text.contains(
                qstr("Property list not written: %1 holds a character that XML cannot hold", row.where)))
                << row.where << "\n" << text.toStdString();
        }
    }
    EXPECT_FALSE(bvtest::plist::logText(log).contains("secret"));

    // What XML holds is written: tab, line feed, carriage return, U+007F, U+FFFD, planes above 0.
    const QString fine = QString::fromUtf8("a\tb\nc\rd\x7f\xef\xbf\xbd\xf0\x9f\x98\x80");
    EXPECT_TRUE(PListDocument::isXmlText(fine));
    PListDocument document;
    document.insert(fine, fine);
    EXPECT_EQ(PListDocument(document.toData(false)), document);
}

// Files holding control characters as they are (written by earlier versions) are read back; as
// pushed files are read, the characters become '?'.
TEST(PListWrite, OldFilesWithControlCharactersStillRead)
{
    const QString path = bvtest::testPath("raw.plist");
    ASSERT_TRUE(bvtest::writeFile(path, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
                                        "<key>k</key><string>a\x01&lt;/string&gt;</string>"
                                        "<key>list</key><array><string>b\x1f</string></array></dict></plist>"));
    EXPECT_EQ(PListDocument::fromPath(path, false),
              (QVariantMap { { "k", QString("a\x01</string>") }, { "list", QVariantList { QString("b\x1f") } } }));
    EXPECT_EQ(PListDocument::fromPath(path, true),
              (QVariantMap { { "k", QString("a?</string>") }, { "list", QVariantList { QString("b?") } } }));
}

// XML readers turn a carriage return, and one followed by a line feed, into a line feed.
TEST(PListWrite, CarriageReturnsAreWrittenAsCharacterReferences)
{
    const QString texts[] = {
        "a\rb", "a\r\nb", "\r", "\r\r\n\n", QString("x") + "\r" + QChar(0x7f) + "y",
    };
    for (bool raw : { false, true }) {
        PListDocument document;
        document.fromFile = raw;
        for (int i = 0; i < int(std::size(texts)); ++i)
            document.insert(QString("k%1").arg(i), texts[i]);
        document.insert("key\rwith return", QVariantList { texts[0] });

        for (bool autoFormatting : { false, true }) {
            const QByteArray written = document.toData(autoFormatting);
            EXPECT_FALSE(written.contains('\r')) << raw << autoFormatting;
            EXPECT_TRUE(written.contains("<string>a&#13;b</string>")) << written.toStdString();
            EXPECT_EQ(PListDocument(written), document) << raw << autoFormatting;
        }
    }
    EXPECT_EQ(PListDocument::serializeToXML(QString("a\r\nb")), "<string>a&#13;\nb</string>");
}

TEST(PListWrite, ValuesWithoutAnXmlFormAreSkippedWithAWarning)
{
    const QString log = bvtest::plist::startLog();
    PListDocument document;
    document.insert("a", 1);
    document.insert("point", QPoint(1, 2));
    document.insert("invalid", QVariant());
    document.insert("list", QVariantList { 1, QSize(1, 1), 2 });

    EXPECT_EQ(PListDocument(document.toData(false)),
              (QVariantMap { { "a", 1LL }, { "list", QVariantList { 1LL, 2LL } } }));
    const QString text = bvtest::plist::logText(log);
    EXPECT_TRUE(text.contains("Property list: skipping key \"point\", type QPoint has no XML form")) << text.toStdString();
    EXPECT_TRUE(text.contains("Property list: skipping key \"invalid\", type invalid has no XML form"));
    EXPECT_TRUE(text.contains("Property list: skipping an array element, type QSize has no XML form"));
}

TEST(PListSave, ReplacesALongerFileAtomically)
{
    const QString path = bvtest::testPath("saved/doc.plist");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const QByteArray old(10000, 'x');
    ASSERT_TRUE(bvtest::writeFile(path, old));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));

    PListDocument document;
    document.insert("short", QString("doc"));
    ASSERT_TRUE(document.save(path, false));

    EXPECT_EQ(bvtest::readFile(path), document.toData(false));
    // The old file was replaced, not rewritten in place, and nothing is left beside it.
    EXPECT_EQ(before.readAll(), old);
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList { "doc.plist" });
}

TEST(PListSave, NewFileGetsItsModeAndFailuresReturnFalse)
{
    const mode_t previous = umask(022);
    PListDocument document;
    document.insert("a", true);
    const QString path = bvtest::testPath("new.plist");
    ASSERT_TRUE(document.save(path, true));
    struct stat status {};
    ASSERT_EQ(stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    umask(previous);

    EXPECT_FALSE(document.save(bvtest::testPath("missing/folder/doc.plist"), false));
    const QString folder = bvtest::testPath("a-folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(document.save(folder, false));
    EXPECT_TRUE(QFileInfo(folder).isDir());
}

TEST(PListDocument, MergeReplacesTopLevelEntriesOnly)
{
    PListDocument document;
    document.insert("x", 1);
    document.insert("n", QVariantMap { { "p", 1 } });
    PListDocument other;
    other.insert("y", 2);
    other.insert("n", QVariantMap { { "q", 2 } });
    document.merge(other);
    EXPECT_EQ(document, (QVariantMap { { "x", 1 }, { "y", 2 }, { "n", QVariantMap { { "q", 2 } } } }));
}

} // namespace
