#include "core/foundation/Qstr.h"

#include <QHostAddress>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_set>

using namespace std::chrono_literals;

namespace {

enum Plain { PlainZero, PlainSeven = 7 };
enum class Scoped : int { Minus = -3 };
enum class ByteEnum : char { Letter = 65 };

struct Case {
    const char* name;
    QString actual;
    QString expected;
};

void expectCases(const std::initializer_list<Case>& cases)
{
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.name;
}

TEST(Qstr, MarkerAssignment)
{
    expectCases({
        { "no values", qstr("plain %1 text"), QStringLiteral("plain %1 text") },
        { "repeated marker", qstr("%1 and %1", "x"), QStringLiteral("x and x") },
        { "out of order", qstr("%2 then %1", 1, 2), QStringLiteral("2 then 1") },
        { "gap in numbers", qstr("%1 %4 %2", "a", "b", "c"), QStringLiteral("a c b") },
        { "marker left unfilled", qstr("%1 %2", "a"), QStringLiteral("a %2") },
        { "percent before marker", qstr("100%% %1", 5), QStringLiteral("100%% 5") },
        { "double percent marker", qstr("%%1", "v"), QStringLiteral("%v") },
        { "locale marker", qstr("%L1!", 1234), QStringLiteral("1234!") },
        { "leading zero", qstr("%01/%2", "a", "b"), QStringLiteral("a/b") },
        { "two digits at most", qstr("%123", "x"), QStringLiteral("x3") },
        { "lone percent at end", qstr("50%", "x"), QStringLiteral("50%") },
        { "non-ASCII text", qstr("ü %1", "é"), QString::fromUtf8("ü é") },
    });
}

TEST(Qstr, InsertedTextIsNeverScannedForMarkers)
{
    expectCases({
        { "value holding a later marker", qstr("%1 %2", "a%2b", "c"), QStringLiteral("a%2b c") },
        { "value holding its own marker", qstr("[%1]", "%1"), QStringLiteral("[%1]") },
        { "value holding an unfilled marker", qstr("%1 %3", "%2", "z"), QStringLiteral("%2 z") },
        { "server name in a path", qstr("/var/%1/%2.log", "srv%2", "main"), QStringLiteral("/var/srv%2/main.log") },
    });
}

TEST(Qstr, ExtraValuesAreDroppedWithAQtWarning)
{
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
    const QString text = qstr("only %1", "a", "b");
    qInstallMessageHandler(previous);

    EXPECT_EQ(text, QStringLiteral("only a"));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_EQ(warnings.first(), QStringLiteral("QString::arg: Argument missing: only %1, b"));
}

TEST(Qstr, FormatKinds)
{
    const std::string stdFormat = "std %1";
    expectCases({
        { "char literal", qstr("lit %1", 1), QStringLiteral("lit 1") },
        { "QString", qstr(QStringLiteral("qs %1"), 2), QStringLiteral("qs 2") },
        { "char16_t literal", qstr(u"utf16 %1", 3), QStringLiteral("utf16 3") },
        { "std::string", qstr(stdFormat, 4), QStringLiteral("std 4") },
        { "string_view", qstr(std::string_view("sv %1 tail", 5), 5), QStringLiteral("sv 5") },
    });
}

TEST(ToArg, NumbersBooleansEnumsAndCharacters)
{
    expectCases({
        { "negative int", toArg(-42), QStringLiteral("-42") },
        { "short", toArg(static_cast<short>(-7)), QStringLiteral("-7") },
        { "long long min", toArg(std::numeric_limits<long long>::min()), QStringLiteral("-9223372036854775808") },
        { "unsigned long long max", toArg(std::numeric_limits<unsigned long long>::max()),
          QStringLiteral("18446744073709551615") },
        { "unsigned short", toArg(static_cast<unsigned short>(65535)), QStringLiteral("65535") },
        { "true", toArg(true), QStringLiteral("1") },
        { "false", toArg(false), QStringLiteral("0") },
        { "plain enum", toArg(PlainSeven), QStringLiteral("7") },
        { "scoped enum", toArg(Scoped::Minus), QStringLiteral("-3") },
        { "enum on char", toArg(ByteEnum::Letter), QStringLiteral("65") },
        { "char", toArg('A'), QStringLiteral("A") },
        { "Latin-1 char", toArg(static_cast<char>(0xE9)), QString(QChar(0xE9)) },
        { "signed char", toArg(static_cast<signed char>(65)), QStringLiteral("65") },
        { "unsigned char", toArg(static_cast<unsigned char>(200)), QStringLiteral("200") },
        { "QChar", toArg(QChar(u'ß')), QString(QChar(u'ß')) },
        { "double", toArg(3.14159265358), QStringLiteral("3.14159") },
        { "large double", toArg(1e20), QStringLiteral("1e+20") },
        { "half", toArg(0.5), QStringLiteral("0.5") },
        { "seconds", toArg(90s), QStringLiteral("90s") },
        { "milliseconds", toArg(1500ms), QStringLiteral("1500ms") },
        { "in a format", qstr("%1|%2|%3|%4", true, 'x', PlainSeven, 250ms), QStringLiteral("1|x|7|250ms") },
    });
}

TEST(ToArg, ByteAndWideTexts)
{
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    std::strcpy(buffer, "short message");
    const char unterminated[4] = { 'a', 'b', 'c', 'd' };
    const char* nullText = nullptr;
    char mutableText[] = "mutable";
    char* mutablePointer = mutableText;
    const char16_t wide[] = u"wide\0tail";

    expectCases({
        { "filled buffer", toArg(buffer), QStringLiteral("short message") },
        { "array without zero", toArg(unterminated), QStringLiteral("abcd") },
        { "null pointer", toArg(nullText), QString() },
        { "mutable pointer", toArg(mutablePointer), QStringLiteral("mutable") },
        { "UTF-8 literal", toArg("grüß"), QString::fromUtf8("grüß") },
        { "char16_t array", toArg(wide), QStringLiteral("wide") },
        { "std::string", toArg(std::string("a\0b", 3)), QString::fromUtf8("a\0b", 3) },
        { "QByteArray", toArg(QByteArray("bytes é")), QString::fromUtf8("bytes é") },
    });
}

TEST(ToArg, ContainersAndVariants)
{
    QVariantMap map;
    map.insert(QStringLiteral("b"), QStringLiteral("x"));
    map.insert(QStringLiteral("a"), 1);
    QVariantMap outer;
    outer.insert(QStringLiteral("inner"), map);

    expectCases({
        { "empty string list", toArg(QStringList()), QString() },
        { "string list", toArg(QStringList { "a", "b" }), QStringLiteral("a, b") },
        { "int list", toArg(QList<int> { 1, 2, 3 }), QStringLiteral("1, 2, 3") },
        { "empty int list", toArg(QList<int>()), QString() },
        { "list of string lists", toArg(QList<QStringList> { { "a", "b" }, { "c" } }), QStringLiteral("a, b, c") },
        { "empty map", toArg(QVariantMap()), QStringLiteral("{}") },
        { "map", toArg(map), QStringLiteral("{[a]: 1,\n [b]: x}") },
        { "map in a map", toArg(outer), QStringLiteral("{[inner]: {[a]: 1,\n [b]: x}}") },
        { "variant list", toArg(QVariantList { 1, QStringLiteral("two"), true }), QStringLiteral("1, two, true") },
        { "variant holding a string", toArg(QVariant(QStringLiteral("a,b"))), QStringLiteral("a,b") },
        { "variant holding a number", toArg(QVariant(12)), QStringLiteral("12") },
        { "variant holding a list", toArg(QVariant(QVariantList { 1, 2 })), QStringLiteral("1, 2") },
        { "variant holding a map", toArg(QVariant(map)), QStringLiteral("{[a]: 1,\n [b]: x}") },
        { "one-element set", toArg(std::unordered_set<unsigned> { 7 }), QStringLiteral("7") },
        { "URL", toArg(QUrl(QStringLiteral("https://host.example:8443/a?b=c"))),
          QStringLiteral("https://host.example:8443/a?b=c") },
        { "host address", toArg(QHostAddress(QStringLiteral("127.0.0.1"))), QStringLiteral("127.0.0.1") },
    });

    const QString set = toArg(std::unordered_set<unsigned> { 1, 2 });
    EXPECT_TRUE(set == QStringLiteral("1, 2") || set == QStringLiteral("2, 1")) << set.toStdString();
}

} // namespace
