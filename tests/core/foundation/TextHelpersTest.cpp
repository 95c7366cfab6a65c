#include "core/foundation/TextHelpers.h"

#include "core/foundation/BuildInfo.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

const QChar kMarker(0x00FF);

TEST(TextHelpers, UnixModeStrings)
{
    const std::pair<quint16, const char*> table[] = {
        { 0755, "rwxr-xr-x" }, { 04755, "rwSr-xr-x" }, { 04655, "rwSr-xr-x" }, { 02755, "rwxr-Sr-x" },
        { 01777, "rwxrwxrwt" }, { 01776, "rwxrwxrwT" }, { 0, "---------" },    { 0644, "rw-r--r--" },
        { 07000, "--S--S--T" }, { 07777, "rwSrwSrwt" }, { 0100644, "rw-r--r--" }, { 0040700, "rwx------" },
    };
    for (const auto& [mode, text] : table)
        EXPECT_EQ(convertUnixModeToString(mode), QLatin1String(text)) << std::oct << mode;
}

TEST(TextHelpers, ScrambleRoundTripWithMarker)
{
    const QByteArray key = BV_SCRAMBLE_KEY;
    ASSERT_FALSE(key.isEmpty());
    const QString samples[] = {
        QStringLiteral("x"),
        QStringLiteral("secret password"),
        QString::fromUtf8("pässwörd €"),
        // Longer than the key, so the key restarts.
        QStringLiteral("0123456789012345678901234567890123456789012345678901234567890123456789"),
        // Scrambles to U+00FF itself, followed by the marker.
        QString(QChar(char16_t(0xFF ^ key.at(0)))),
    };
    for (const QString& clear : samples) {
        const QString scrambled = morphToEncryptedText(clear);
        ASSERT_EQ(scrambled.size(), clear.size() + 1) << qPrintable(clear);
        EXPECT_EQ(scrambled.back(), kMarker);
        EXPECT_NE(scrambled.chopped(1), clear);
        EXPECT_EQ(morphToClearText(scrambled), clear);
        // Scrambled once only.
        EXPECT_EQ(morphToEncryptedText(scrambled), scrambled);
    }

    // The first character is XORed with the key's first letter, the one after the key's end
    // with it again.
    const QString a = morphToEncryptedText(QString(key.size() + 1, QLatin1Char('a')));
    EXPECT_EQ(a.at(0).unicode(), char16_t('a' ^ key.at(0)));
    EXPECT_EQ(a.at(key.size()).unicode(), char16_t('a' ^ key.at(0)));
    EXPECT_EQ(a.at(1).unicode(), char16_t('a' ^ key.at(1)));
    // The key's own first letter scrambles to zero.
    EXPECT_EQ(morphToEncryptedText(QString(QLatin1Char(key.at(0)))), QString(QChar(0)) + kMarker);
}

TEST(TextHelpers, ClearTextWithoutMarkerIsReadAsClear)
{
    EXPECT_EQ(morphToClearText(QStringLiteral("plain")), QStringLiteral("plain"));
    EXPECT_EQ(morphToClearText(QString()), QString());
    EXPECT_EQ(morphToClearText(QString(kMarker)), QString());
    EXPECT_EQ(morphToEncryptedText(QString()), QString());
    // A marker inside the text is not an end marker.
    const QString inner = QStringLiteral("ab") + kMarker + QStringLiteral("c");
    EXPECT_EQ(morphToClearText(inner), inner);
    EXPECT_EQ(morphToClearText(morphToEncryptedText(inner)), inner);
}

TEST(TextHelpers, NameValuePairsAndWords)
{
    EXPECT_EQ(stripNameFromNameValuePair(QStringLiteral("a=b=c")), QStringLiteral("b=c"));
    EXPECT_EQ(stripNameFromNameValuePair(QStringLiteral("novalue")), QStringLiteral("novalue"));
    EXPECT_EQ(stripNameFromNameValuePair(QStringLiteral("key=")), QString());

    EXPECT_EQ(operateOnFirstLetterOfEachWord(QStringLiteral("  hello   world"), true), QStringLiteral("Hello World"));
    EXPECT_EQ(operateOnFirstLetterOfEachWord(QStringLiteral("Hello WORLD "), false), QStringLiteral("hello wORLD"));
    EXPECT_EQ(operateOnFirstLetterOfEachWord(QStringLiteral("   "), true), QString());
    EXPECT_EQ(removeCaps(QStringLiteral("Big Sur")), QStringLiteral("big sur"));
    EXPECT_EQ(spacesToUnderscores(QStringLiteral(" a b  c\t")), QStringLiteral("_a_b__c\t"));
}

TEST(TextHelpers, LineEndings)
{
    const QString mixed = QStringLiteral("one\r\ntwo\nthree");
    EXPECT_FALSE(hasUnixLineEndings(mixed));
    EXPECT_FALSE(hasWindowsLineEndings(mixed));
    EXPECT_TRUE(hasUnixLineEndings(QStringLiteral("a\nb\n")));
    EXPECT_TRUE(hasWindowsLineEndings(QStringLiteral("a\r\nb\r\n")));
    EXPECT_FALSE(hasUnixLineEndings(QStringLiteral("no line")));
    EXPECT_FALSE(hasWindowsLineEndings(QStringLiteral("no line")));
    // A bare carriage return is left alone by both conversions.
    EXPECT_TRUE(hasUnixLineEndings(QStringLiteral("a\rb\n")));

    QString windows = mixed + QStringLiteral("\r\r\n");
    convertLineEndingsToWindows(windows);
    EXPECT_EQ(windows, QStringLiteral("one\r\ntwo\r\nthree\r\r\n"));
    convertLineEndingsToUnix(windows);
    EXPECT_EQ(windows, QStringLiteral("one\ntwo\nthree\r\n"));
    convertLineEndingsToUnix(windows);
    EXPECT_EQ(windows, QStringLiteral("one\ntwo\nthree\n"));

    QString twoFeeds = QStringLiteral("text\n\n");
    removeLastLineEnding(twoFeeds);
    EXPECT_EQ(twoFeeds, QStringLiteral("text\n"));
    QString crlf = QStringLiteral("text\r\n");
    removeLastLineEnding(crlf);
    EXPECT_EQ(crlf, QStringLiteral("text\r"));
    QString none = QStringLiteral("text");
    removeLastLineEnding(none);
    EXPECT_EQ(none, QStringLiteral("text"));
}

TEST(TextHelpers, ParseParameters)
{
    const struct {
        const char* line;
        BackslashFilterAction action;
        QStringList arguments;
    } table[] = {
        { R"(-a "b c" d)", kBackslashEscapesNext, { "-a", R"("b c")", "d" } },
        { R"(one\ two three)", kBackslashEscapesNext, { "one two", "three" } },
        { R"(one\ two three)", kBackslashIsOrdinary, { R"(one\)", "two", "three" } },
        // An opening quote does not finish what stands before it; the closing one finishes the argument.
        { R"(pre"quoted part"post)", kBackslashEscapesNext, { R"(pre"quoted part")", "post" } },
        { R"("a \"b\" c")", kBackslashEscapesNext, { R"("a "b" c")" } },
        { R"("C:\dir" x)", kBackslashIsOrdinary, { R"("C:\dir")", "x" } },
        { "  \t spaced\t\targs  ", kBackslashEscapesNext, { "spaced", "args" } },
        { R"("unterminated part)", kBackslashEscapesNext, { R"("unterminated part)" } },
        { R"(trailing\)", kBackslashEscapesNext, { R"(trailing\)" } },
        { R"(a \\ b)", kBackslashEscapesNext, { "a", R"(\)", "b" } },
        { "", kBackslashEscapesNext, {} },
    };
    for (const auto& row : table)
        EXPECT_EQ(parseParameters(QString::fromUtf8(row.line), row.action), row.arguments) << row.line;
}

TEST(TextHelpers, BigEndianUtf16)
{
    const QString text = QString::fromUtf8("A\xC3\xA9\xE2\x82\xAC"); // A, e acute, euro sign
    const QByteArray bytes = toUTF16BE(text);
    EXPECT_EQ(bytes, QByteArray("\x00\x41\x00\xE9\x20\xAC", 6));

    ushort units[3];
    std::memcpy(units, bytes.constData(), sizeof units);
    EXPECT_EQ(fromUTF16BE(units, 3), text);
    EXPECT_EQ(fromUTF16BE(units, 1), QStringLiteral("A"));
    EXPECT_EQ(fromUTF16BE(units, 0), QString());
    EXPECT_EQ(fromUTF16BE(units, -4), QString());
    EXPECT_TRUE(toUTF16BE(QString()).isEmpty());
}

TEST(TextHelpers, SmallChecks)
{
    EXPECT_TRUE(isHtml(QStringLiteral("<br/>")));
    EXPECT_TRUE(isHtml(QStringLiteral("<b>x</b>")));
    EXPECT_FALSE(isHtml(QStringLiteral("a < b > c")));

    EXPECT_TRUE(validateMacAddress(QString()));
    EXPECT_TRUE(validateMacAddress(QStringLiteral("00:1a:2B:3c:4D:5e")));
    EXPECT_FALSE(validateMacAddress(QStringLiteral("00-1a-2b-3c-4d-5e")));
    EXPECT_FALSE(validateMacAddress(QStringLiteral("00:1a:2b:3c:4d")));
    EXPECT_FALSE(validateMacAddress(QStringLiteral("00:1a:2b:3c:4d:5g")));
    EXPECT_FALSE(validateMacAddress(QStringLiteral("00:1a:2b:3c:4d:5e\n")));

    EXPECT_EQ(cleanPathForCompressor(QStringLiteral(R"(a:b*c?d"e<f>g|h/i\j)")),
              QStringLiteral(R"(a_b_c_d_e_f_g_h/i\j)"));
    EXPECT_EQ(firstOf({}), QString());
    EXPECT_EQ(firstOf({ QStringLiteral("one"), QStringLiteral("two") }), QStringLiteral("one"));
}

} // namespace
