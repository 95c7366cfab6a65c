// miniXML: the entries the writers make, the lookup statuses, files and variant maps.

#include "core/transport/MiniXML.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray document(const QByteArray& entries)
{
    QByteArray text;
    miniXMLCreate(text);
    text += entries;
    miniXMLEndCreation(text);
    return text;
}

QByteArray entriesOf(const QByteArray& text)
{
    return text.mid(MINIXML_HEADER.size(), text.size() - MINIXML_HEADER.size() - 6);
}

} // namespace

TEST(MiniXML, WritersMakeOneLinePerEntry)
{
    QByteArray text;
    EXPECT_EQ(miniXMLCreate(text), 0);
    EXPECT_TRUE(text.startsWith("<miniXML 1.0 Brevane Client>\n<begin>\n"));
    EXPECT_EQ(miniXMLAddUint32(text, "serverPort", 20017), 0);
    EXPECT_EQ(miniXMLAddHexData(text, "data", QByteArray("\x0a\xff", 2)), 0);
    EXPECT_EQ(miniXMLAddUnicodeString(text, "letter", QStringLiteral("A")), 0);
    EXPECT_EQ(miniXMLAddUint16(text, "small", 0), 0);
    EXPECT_EQ(miniXMLAddUint64(text, "big", 18446744073709551615ULL), 0);
    EXPECT_EQ(miniXMLAddcString(text, "plain", "a<b>"), 0);
    EXPECT_EQ(miniXMLEndCreation(text), 0);

    EXPECT_EQ(entriesOf(text), "<serverPort><UINT32><5><20017>\n"
                               "<data><HEX><4><0aff>\n"
                               "<letter><UTF16><4><0041>\n"
                               "<small><UINT16><1><0>\n"
                               "<big><UINT64><20><18446744073709551615>\n"
                               "<plain><ASCII><4><a<b>>\n");
    EXPECT_TRUE(text.endsWith(">\n<end>\n"));
}

TEST(MiniXML, TypedReadersTakeOnlyTheirOwnType)
{
    QByteArray text = document(QByteArray());
    text.chop(6);
    miniXMLAddUint32(text, "port", 20017);
    miniXMLAddUint16(text, "short", 65535);
    miniXMLAddUint64(text, "long", 1ULL << 40);
    miniXMLAddHexData(text, "data", QByteArray("\x0a\xff", 2));
    miniXMLAddUnicodeString(text, "name", QStringLiteral("A\u00e9\U0001F600"));
    miniXMLEndCreation(text);

    quint32 port = 0;
    EXPECT_EQ(miniXMLGetUint32(text, "port", port), 0);
    EXPECT_EQ(port, 20017u);
    quint16 shortValue = 0;
    EXPECT_EQ(miniXMLGetUint16(text, "short", shortValue), 0);
    EXPECT_EQ(shortValue, 65535);
    quint64 longValue = 7;
    EXPECT_EQ(miniXMLGetUint64(text, "port", longValue), -1);
    EXPECT_EQ(longValue, 7u);
    EXPECT_EQ(miniXMLGetUint64(text, "long", longValue), 0);
    EXPECT_EQ(longValue, 1ULL << 40);
    EXPECT_EQ(miniXMLGetUint32(text, "missing", port), -1);
    EXPECT_EQ(port, 20017u);

    QByteArray data;
    EXPECT_EQ(miniXMLGetHexData(text, "data", data), 0);
    EXPECT_EQ(data, QByteArray("\x0a\xff", 2));
    EXPECT_EQ(miniXMLGetHexData(text, "name", data), -1);

    QString name = QStringLiteral("old");
    EXPECT_EQ(miniXMLGetUnicodeString(text, "name", name), 0);
    EXPECT_EQ(name, QStringLiteral("A\u00e9\U0001F600"));
    QByteArray units;
    EXPECT_EQ(miniXMLGetUnicodeString(text, "name", units), 0);
    EXPECT_EQ(units.size(), 8);
    EXPECT_EQ(QString::fromUtf16(reinterpret_cast<const char16_t*>(units.constData()), 4), name);
    EXPECT_EQ(miniXMLGetUnicodeString(text, "port", name), -1);
    EXPECT_TRUE(name.isEmpty());

    EXPECT_EQ(getStringFromMiniXML(text, "name"), QStringLiteral("A\u00e9\U0001F600"));
    EXPECT_EQ(getStringFromMiniXML(text, "port"), "(no value)");
    EXPECT_EQ(getStringFromMiniXML(text, "missing"), UNKNOWN_QSTRING_VALUE);

    QByteArray raw;
    EXPECT_EQ(miniXMLGetcString(text, "port", raw), 0);
    EXPECT_EQ(raw, "20017");
    QString rawText;
    EXPECT_EQ(miniXMLGetCstringFromQString(text, "data", rawText), 0);
    EXPECT_EQ(rawText, "0aff");
}

TEST(MiniXML, NumberReadersParseAsTheyDo)
{
    const QByteArray text = document("<a><UINT32><2><-1>\n<b><UINT32><5><12abc>\n<c><UINT16><5><70000>\n"
                                     "<d><UINT64><3><1x2>\n<e><UINT32><1><x>\n");
    quint32 value32 = 9;
    EXPECT_EQ(miniXMLGetUint32(text, "a", value32), 0);
    EXPECT_EQ(value32, 0xffffffffu);
    EXPECT_EQ(miniXMLGetUint32(text, "b", value32), 0);
    EXPECT_EQ(value32, 12u);
    EXPECT_EQ(miniXMLGetUint32(text, "e", value32), 0);
    EXPECT_EQ(value32, 0u);
    quint16 value16 = 9;
    EXPECT_EQ(miniXMLGetUint16(text, "c", value16), 0);
    EXPECT_EQ(value16, 0);
    quint64 value64 = 9;
    EXPECT_EQ(miniXMLGetUint64(text, "d", value64), 0);
    EXPECT_EQ(value64, 0u);
}

TEST(MiniXML, LookupStatuses)
{
    const QByteArray entries = "<x><ASCII><3><abc>\n";
    struct Case {
        const char* what;
        QByteArray text;
        const char* name;
        qint16 status;
    };
    const Case cases[] = {
        { "found", document(entries), "x", 0 },
        { "not miniXML", "<miniXM 1.0>\n<begin>\n" + entries + "<end>\n", "x", -2 },
        { "no begin", "<miniXML 1.0>\n" + entries + "<end>\n", "x", -3 },
        { "no end", MINIXML_HEADER + entries, "x", -4 },
        { "no end, name absent", MINIXML_HEADER + entries, "y", -4 },
        { "name absent", document(entries), "y", -5 },
        { "empty name", document(entries), "", -5 },
        { "four-digit length", document("<x><ASCII><1000><" + QByteArray(1000, 'a') + ">\n"), "x", -6 },
        { "length runs past the text", document("<x><ASCII><999><abc>\n"), "x", -6 },
        { "length not a number", document("<x><ASCII><1a><abc>\n"), "x", -6 },
        { "empty length", document("<x><ASCII><><abc>\n"), "x", -6 },
        { "type word too long", document("<x><UNSIGNED32><1><1>\n"), "x", -6 },
        { "empty type word", document("<x><><1><1>\n"), "x", -6 },
        { "unknown type word", document("<x><INT32><1><1>\n"), "x", -7 },
        { "entry cut at the end", MINIXML_HEADER + "<end>\n<x><ASCII>", "x", -6 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray value;
        quint16 type = 0;
        EXPECT_EQ(miniXMLGetNamedRawData(c.text, c.name, value, type), c.status);
        QByteArray raw;
        EXPECT_EQ(miniXMLGetcString(c.text, c.name, raw), c.status);
        QString decoded;
        EXPECT_EQ(miniXMLGetCstringFromQString(c.text, c.name, decoded), c.status);
        if (c.status == 0) {
            EXPECT_EQ(value, "abc");
            EXPECT_EQ(type, kMiniXMLAscii);
        }
    }
}

TEST(MiniXML, NineHundredNinetyNineBytesAndLongNamesReadBack)
{
    const QByteArray longName(300, 'n');
    QByteArray text = document(QByteArray());
    text.chop(6);
    miniXMLAddcString(text, longName.constData(), QByteArray(999, 'v').constData());
    miniXMLEndCreation(text);
    QByteArray value;
    EXPECT_EQ(miniXMLGetcString(text, longName.constData(), value), 0);
    EXPECT_EQ(value, QByteArray(999, 'v'));
}

TEST(MiniXML, FileEndsWithOneZeroByteAndReadsBack)
{
    const QByteArray text = document("<serverPort><UINT32><5><20017>\n");
    const QString path = bvtest::testPath(QStringLiteral("status.txt"));
    ::umask(022);  // the daemon's mask
    EXPECT_EQ(miniXMLWriteToFile(text, path), 0);
    const QByteArray written = bvtest::readFile(path);
    EXPECT_EQ(written, text + QByteArray(1, '\0'));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    QByteArray back;
    EXPECT_EQ(miniXMLCreateFromFile(back, path), 0);
    EXPECT_EQ(back, written);
    quint32 port = 0;
    EXPECT_EQ(miniXMLGetUint32(back, "serverPort", port), 0);
    EXPECT_EQ(port, 20017u);

    // A shorter text truncates the old one.
    EXPECT_EQ(miniXMLWriteToFile(document(QByteArray()), path), 0);
    EXPECT_EQ(bvtest::readFile(path), document(QByteArray()) + QByteArray(1, '\0'));
}

TEST(MiniXML, FileFailures)
{
    const QString path = bvtest::testPath(QStringLiteral("empty.txt"));
    EXPECT_EQ(miniXMLWriteToFile(QByteArray(), path), -2);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(miniXMLWriteToFile(document(QByteArray()), bvtest::testPath(QStringLiteral("no/such/folder/x"))), -1);

    QByteArray text = "kept";
    EXPECT_EQ(miniXMLCreateFromFile(text, bvtest::testPath(QStringLiteral("missing.txt"))), -1);
    EXPECT_EQ(miniXMLCreateFromFile(text, bvtest::testRoot()), -1);
    const QString fifo = bvtest::testPath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(miniXMLCreateFromFile(text, fifo), -1);
    EXPECT_EQ(text, "kept");
}

TEST(MiniXML, VariantMapInKeyOrderAndDatesLeftOut)
{
    bvtest::LogCapture log;
    QVariantMap map;
    map.insert(QStringLiteral("zeta"), QStringLiteral("A"));
    map.insert(QStringLiteral("alpha"), true);
    map.insert(QStringLiteral("beta"), -2);
    map.insert(QStringLiteral("delta"), QVariant::fromValue(qulonglong(1) << 33));
    map.insert(QStringLiteral("epsilon"), QVariant::fromValue(qlonglong(-1)));
    map.insert(QStringLiteral("gamma"), QDate(2024, 5, 1));
    map.insert(QStringLiteral("off"), false);
    map.insert(QStringLiteral("unsigned"), 7u);

    const QByteArray text = miniXMLFromQVariantMap(map);
    EXPECT_TRUE(text.startsWith(MINIXML_HEADER));
    EXPECT_TRUE(text.endsWith("<end>\n"));
    EXPECT_EQ(entriesOf(text), "<alpha><UINT32><1><1>\n"
                               "<beta><UINT32><10><4294967294>\n"
                               "<delta><UINT64><10><8589934592>\n"
                               "<epsilon><UINT64><20><18446744073709551615>\n"
                               "<off><UINT32><1><0>\n"
                               "<unsigned><UINT32><1><7>\n"
                               "<zeta><UTF16><4><0041>\n");
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("MiniXML: don't know how to serialize QVariant type %1")
                                .arg(QMetaType::QDate) });
}
