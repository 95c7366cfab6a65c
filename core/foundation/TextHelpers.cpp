#include "core/foundation/TextHelpers.h"

#include "core/foundation/BuildInfo.h"

#include <QRegularExpression>
#include <QtEndian>

#include <string_view>

namespace {

constexpr bool isScrambleKey(std::string_view key)
{
    if (key.empty())
        return false;
    for (char c : key) {
        if (c < 'a' || c > 'z')
            return false;
    }
    return true;
}

// The key is a build setting (BV_SCRAMBLE_KEY); every program that reads or writes scrambled
// values is built with the same one.
constexpr std::string_view kScrambleKey = BV_SCRAMBLE_KEY;
static_assert(isScrambleKey(kScrambleKey), "BV_SCRAMBLE_KEY must be lower-case ASCII letters");

constexpr QChar kScrambledMarker(0x00FF);

// XOR of each code unit with the key, the key restarting at its first letter.
QString applyKey(QStringView text)
{
    QString result;
    result.reserve(text.size());
    std::size_t position = 0;
    for (QChar c : text) {
        result.append(QChar(char16_t(c.unicode() ^ char16_t(kScrambleKey[position]))));
        position = (position + 1) % kScrambleKey.size();
    }
    return result;
}

const QString kLineEndingPlaceholder = QStringLiteral("___BV_REPLACE_CHAR____");

void convertLineEndings(QString& text, const QString& ending)
{
    text.replace(QLatin1String("\r\n"), kLineEndingPlaceholder);
    text.replace(QLatin1Char('\n'), kLineEndingPlaceholder);
    text.replace(kLineEndingPlaceholder, ending);
}

// True when the conversion leaves a copy of the text as it is.
bool convertedUnchanged(const QString& text, void (*convert)(QString&))
{
    QString copy = text;
    convert(copy);
    return copy == text;
}

} // namespace

QByteArray toUTF16BE(const QString& text)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (QChar c : text) {
        bytes.append(char(c.unicode() >> 8));
        bytes.append(char(c.unicode() & 0xFF));
    }
    return bytes;
}

QString fromUTF16BE(const ushort* units, int count)
{
    if (count <= 0 || !units)
        return QString();
    QString text(count, Qt::Uninitialized);
    for (int i = 0; i < count; ++i) {
        text[i] = QChar(char16_t(qFromBigEndian<quint16>(units[i])));
    }
    return text;
}

QString stripNameFromNameValuePair(const QString& text)
{
    const qsizetype equals = text.indexOf(QLatin1Char('='));
    return equals < 0 ? text : text.mid(equals + 1);
}

QString convertUnixModeToString(quint16 mode)
{
    QString text = QStringLiteral("rwxrwxrwx");
    const quint16 permissionBits[9] = { 0400, 0200, 0100, 040, 020, 010, 04, 02, 01 };
    for (int i = 0; i < 9; ++i) {
        if (!(mode & permissionBits[i]))
            text[i] = QLatin1Char('-');
    }
    if (mode & 04000)
        text[2] = QLatin1Char('S');
    if (mode & 02000)
        text[5] = QLatin1Char('S');
    if (mode & 01000)
        text[8] = (mode & 01) ? QLatin1Char('t') : QLatin1Char('T');
    return text;
}

QString morphToEncryptedText(const QString& text)
{
    if (text.endsWith(kScrambledMarker))
        return text;
    QString scrambled = applyKey(text);
    if (!scrambled.isEmpty())
        scrambled.append(kScrambledMarker);
    return scrambled;
}

QString morphToClearText(const QString& text)
{
    if (!text.endsWith(kScrambledMarker))
        return text;
    return applyKey(QStringView(text).chopped(1));
}

QString operateOnFirstLetterOfEachWord(const QString& text, bool upper)
{
    QString result;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        result.append(upper ? word.at(0).toUpper() : word.at(0).toLower());
        result.append(QStringView(word).mid(1));
        result.append(QLatin1Char(' '));
    }
    return result.trimmed();
}

QString removeCaps(const QString& text)
{
    return operateOnFirstLetterOfEachWord(text, false);
}

QString spacesToUnderscores(const QString& text)
{
    QString result = text;
    result.replace(QLatin1Char(' '), QLatin1Char('_'));
    return result;
}

bool hasWindowsLineEndings(const QString& text)
{
    return text.contains(QLatin1String("\r\n")) && convertedUnchanged(text, convertLineEndingsToWindows);
}

void convertLineEndingsToWindows(QString& text)
{
    convertLineEndings(text, QStringLiteral("\r\n"));
}

bool hasUnixLineEndings(const QString& text)
{
    return text.contains(QLatin1Char('\n')) && convertedUnchanged(text, convertLineEndingsToUnix);
}

void convertLineEndingsToUnix(QString& text)
{
    convertLineEndings(text, QStringLiteral("\n"));
}

void removeLastLineEnding(QString& text)
{
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
}

QStringList parseParameters(const QString& text, BackslashFilterAction action)
{
    QStringList arguments;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (action == kBackslashEscapesNext && c == QLatin1Char('\\')) {
            if (i + 1 < text.size())
                current.append(text.at(++i));
            else
                current.append(c);
            continue;
        }
        if (c == QLatin1Char('"')) {
            current.append(c);
            if (quoted) {
                arguments.append(current);
                current.clear();
            }
            quoted = !quoted;
            continue;
        }
        if (!quoted && c.isSpace()) {
            if (!current.isEmpty()) {
                arguments.append(current);
                current.clear();
            }
            continue;
        }
        current.append(c);
    }
    if (!current.isEmpty())
        arguments.append(current);
    return arguments;
}

bool isHtml(const QString& text)
{
    return text.contains(QLatin1String("/>")) || text.contains(QLatin1String("</"));
}

bool validateMacAddress(const QString& text)
{
    if (text.isEmpty())
        return true;
    static const QRegularExpression pattern(QStringLiteral("^([a-fA-F0-9]{2}:){5}[a-fA-F0-9]{2}$"));
    // "$" alone would also accept a final line feed.
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() && match.capturedLength(0) == text.size();
}

QString cleanPathForCompressor(const QString& text)
{
    static const QString replaced = QStringLiteral(":*?\"<>|");
    QString result = text;
    for (QChar& c : result) {
        if (replaced.contains(c))
            c = QLatin1Char('_');
    }
    return result;
}

QString firstOf(const QStringList& texts)
{
    return texts.isEmpty() ? QString() : texts.first();
}
