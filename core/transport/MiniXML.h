#pragma once

// miniXML: the small tagged text in which the client sends its status and receives preferences
// from status monitors, and in which the booster keeps its status file.
//
//     <miniXML 1.0 Brevane Client>
//     <begin>
//     <NAME><TYPE><LENGTH><VALUE>      one entry a line
//     <end>
//
// Texts are 8-bit byte arrays; names are zero-terminated 8-bit strings without "<" or ">".
// LENGTH is the number of VALUE bytes in decimal; readers take at most three digits, so a value
// longer than 999 bytes can be written but not read back.

#include <QByteArray>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

// Type words and their numbers.
enum MiniXMLType : quint16 {
    kMiniXMLUint16 = 1,   // "UINT16": decimal digits
    kMiniXMLUint32 = 2,   // "UINT32": decimal digits
    kMiniXMLUint64 = 3,   // "UINT64": decimal digits
    kMiniXMLAscii = 4,    // "ASCII": the bytes as they are
    kMiniXMLHex = 5,      // "HEX": two lower-case hex digits per byte
    kMiniXMLUtf16 = 6,    // "UTF16": four lower-case hex digits per UTF-16 code unit, high byte first
};

// Lookup statuses.
enum MiniXMLStatus : qint16 {
    kMiniXMLOk = 0,
    kMiniXMLWrongEntry = -1,     // typed readers: no such entry, or one of another type
    kMiniXMLNotMiniXML = -2,     // the text does not begin with "<miniXML "
    kMiniXMLNoBegin = -3,
    kMiniXMLNoEnd = -4,
    kMiniXMLNoSuchName = -5,
    kMiniXMLUnreadable = -6,     // the type or length field cannot be read, or the value runs past the text
    kMiniXMLUnknownType = -7,
};

// miniXMLWriteToFile results besides 0.
enum MiniXMLFileStatus : qint16 {
    kMiniXMLFileOpenFailed = -1,
    kMiniXMLFileEmptyText = -2,
    kMiniXMLFileShortWrite = -3,
};

// What getStringFromMiniXML gives for a missing entry: "(no value)".
extern const QString UNKNOWN_QSTRING_VALUE;
// The header line and the "<begin>" line.
extern const QByteArray MINIXML_HEADER;

// Writers; each returns 0.
qint16 miniXMLCreate(QByteArray& text);
qint16 miniXMLAddUint16(QByteArray& text, const char* name, quint16 value);
qint16 miniXMLAddUint32(QByteArray& text, const char* name, quint32 value);
qint16 miniXMLAddUint64(QByteArray& text, const char* name, quint64 value);
qint16 miniXMLAddcString(QByteArray& text, const char* name, const char* value);
qint16 miniXMLAddHexData(QByteArray& text, const char* name, const QByteArray& data);
qint16 miniXMLAddUnicodeString(QByteArray& text, const char* name, const QString& value);
qint16 miniXMLEndCreation(QByteArray& text);

// The first "<name>" of the text (the search is plain: the same bytes inside an earlier value
// match too): its VALUE bytes and type number, or a negative MiniXMLStatus.
qint16 miniXMLGetNamedRawData(const QByteArray& text, const char* name, QByteArray& value, quint16& type);

// 0 and the value when the entry exists with exactly that type; -1 otherwise, the output
// untouched. An unparsable number reads as 0.
qint16 miniXMLGetUint16(const QByteArray& text, const char* name, quint16& value);
// The leading decimal digits (an optional sign first), modulo 2^32.
qint16 miniXMLGetUint32(const QByteArray& text, const char* name, quint32& value);
qint16 miniXMLGetUint64(const QByteArray& text, const char* name, quint64& value);
qint16 miniXMLGetHexData(const QByteArray& text, const char* name, QByteArray& data);
// The UTF-16 code units in host byte order.
qint16 miniXMLGetUnicodeString(const QByteArray& text, const char* name, QByteArray& units);
// The same decoded; the output is replaced also on failure (then empty).
qint16 miniXMLGetUnicodeString(const QByteArray& text, const char* name, QString& value);

// The raw VALUE of an entry of any type, with the lookup status; the output is set on 0 only.
qint16 miniXMLGetcString(const QByteArray& text, const char* name, QByteArray& value);
// That value decoded as UTF-8.
qint16 miniXMLGetCstringFromQString(const QByteArray& text, const char* name, QString& value);

// The text of a "UTF16" entry, else UNKNOWN_QSTRING_VALUE.
QString getStringFromMiniXML(const QByteArray& text, const char* name);

// Writes the text and one zero byte after it into the file (created with mode 0644, truncated
// otherwise): 0; -2 for an empty text (nothing written); -1 when the file does not open; -3
// when not everything was written (the file is removed).
qint16 miniXMLWriteToFile(const QByteArray& text, const QString& path);
// The whole content of a regular file of at most 16 MiB: 0; otherwise -1, the text untouched.
qint16 miniXMLCreateFromFile(QByteArray& text, const QString& path);

// A complete text of the map, in key order, the keys in Latin-1: bools and 32-bit integers as
// "UINT32", 64-bit integers as "UINT64", strings as "UTF16". Other values are left out with a
// FATAL line.
QByteArray miniXMLFromQVariantMap(const QVariantMap& map);
