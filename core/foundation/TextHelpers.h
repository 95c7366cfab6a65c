#pragma once

// Text conversions shared across the system: big-endian UTF-16, name-value pairs, permission
// strings, word capitals, line endings, argument lines, and the reversible scrambling of
// stored setting values.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// What a backslash means to parseParameters.
enum BackslashFilterAction {
    kBackslashEscapesNext = 0, // the next character is taken literally, the backslash dropped
    kBackslashIsOrdinary = 1,  // an ordinary character
};

// Each UTF-16 code unit, high byte first.
QByteArray toUTF16BE(const QString& text);
// count code units in big-endian byte order; a count of 0 or less gives an empty text.
QString fromUTF16BE(const ushort* units, int count);

// The part after the first "="; the whole text when it has none.
QString stripNameFromNameValuePair(const QString& text);

// Nine characters in the form of "rwxr-xr-x", with S, t and T for the set-id and sticky bits.
QString convertUnixModeToString(quint16 mode);

// The scrambled form of a setting value ends with the marker U+00FF; text without it is clear.
// Scrambling a scrambled text, or unscrambling a clear one, leaves it unchanged.
QString morphToEncryptedText(const QString& text);
QString morphToClearText(const QString& text);

// Words split at blanks (runs count as one), each first letter upper- or lower-cased, joined
// by single blanks.
QString operateOnFirstLetterOfEachWord(const QString& text, bool upper);
QString removeCaps(const QString& text);
QString spacesToUnderscores(const QString& text);

bool hasWindowsLineEndings(const QString& text);
void convertLineEndingsToWindows(QString& text);
bool hasUnixLineEndings(const QString& text);
void convertLineEndingsToUnix(QString& text);
// Drops one final "\n".
void removeLastLineEnding(QString& text);

// Splits an argument line at white space outside double quotes; the quotes stay part of their
// argument. A backslash at the very end is kept as it is.
QStringList parseParameters(const QString& text, BackslashFilterAction action);

bool isHtml(const QString& text);
// True for an empty text or six colon-separated hex pairs.
bool validateMacAddress(const QString& text);
// Replaces the characters an archive member name may not hold (: * ? " < > |) with "_".
QString cleanPathForCompressor(const QString& text);
QString firstOf(const QStringList& texts);
