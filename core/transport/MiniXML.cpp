#include "core/transport/MiniXML.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QMetaType>

#include <array>
#include <cstring>

const QString UNKNOWN_QSTRING_VALUE = QStringLiteral("(no value)");
const QByteArray MINIXML_HEADER = QByteArrayLiteral("<miniXML 1.0 Brevane Client>\n<begin>\n");

namespace {

constexpr char kHeaderStart[] = "<miniXML ";
constexpr char kBegin[] = "<begin>";
constexpr char kEnd[] = "<end>";
constexpr char kEndLine[] = "<end>\n";

// The farthest a field's closing ">" may lie after its "<": eight bytes for the type word,
// four (three digits) for the length.
constexpr qsizetype kTypeFieldReach = 8;
constexpr qsizetype kLengthFieldReach = 4;

constexpr qint64 kFileLimit = 16 * 1024 * 1024;

constexpr std::array<const char*, 7> kTypeWords = { "", "UINT16", "UINT32", "UINT64", "ASCII", "HEX", "UTF16" };

void appendEntry(QByteArray& text, QByteArrayView name, MiniXMLType type, QByteArrayView value)
{
    text.append('<').append(name).append("><").append(kTypeWords[type]).append("><");
    text.append(QByteArray::number(value.size())).append("><").append(value).append(">\n");
}

QByteArrayView nameView(const char* name)
{
    return name ? QByteArrayView(name, qstrlen(name)) : QByteArrayView();
}

QByteArray utf16Digits(const QString& value)
{
    QByteArray digits;
    digits.reserve(value.size() * 4);
    static constexpr char kDigits[] = "0123456789abcdef";
    for (QChar unit : value) {
        const ushort code = unit.unicode();
        digits.append(kDigits[(code >> 12) & 0xf]).append(kDigits[(code >> 8) & 0xf]);
        digits.append(kDigits[(code >> 4) & 0xf]).append(kDigits[code & 0xf]);
    }
    return digits;
}

// The closing ">" of a field whose "<" is at `open`, within `reach` bytes; -1 when none.
qsizetype fieldEnd(const QByteArray& text, qsizetype open, qsizetype reach)
{
    const qsizetype last = qMin(open + reach, text.size() - 1);
    for (qsizetype i = open + 1; i <= last; ++i) {
        if (text.at(i) == '>')
            return i;
    }
    return -1;
}

bool allDigits(QByteArrayView digits)
{
    if (digits.isEmpty())
        return false;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Decimal digits after an optional sign, wrapped to 32 bits; 0 when there are none.
quint32 leadingUint32(QByteArrayView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    quint32 value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + quint32(text[i] - '0');
    return negative ? 0u - value : value;
}

template <class Number>
qint16 typedNumber(const QByteArray& text, const char* name, MiniXMLType wanted, Number& number,
                   Number (*parse)(const QByteArray&))
{
    QByteArray raw;
    quint16 type = 0;
    if (miniXMLGetNamedRawData(text, name, raw, type) != kMiniXMLOk || type != wanted)
        return kMiniXMLWrongEntry;
    number = parse(raw);
    return kMiniXMLOk;
}

} // namespace

qint16 miniXMLCreate(QByteArray& text)
{
    text = MINIXML_HEADER;
    return 0;
}

qint16 miniXMLAddUint16(QByteArray& text, const char* name, quint16 value)
{
    appendEntry(text, nameView(name), kMiniXMLUint16, QByteArray::number(value));
    return 0;
}

qint16 miniXMLAddUint32(QByteArray& text, const char* name, quint32 value)
{
    appendEntry(text, nameView(name), kMiniXMLUint32, QByteArray::number(value));
    return 0;
}

qint16 miniXMLAddUint64(QByteArray& text, const char* name, quint64 value)
{
    appendEntry(text, nameView(name), kMiniXMLUint64, QByteArray::number(value));
    return 0;
}

qint16 miniXMLAddcString(QByteArray& text, const char* name, const char* value)
{
    appendEntry(text, nameView(name), kMiniXMLAscii, nameView(value));
    return 0;
}

qint16 miniXMLAddHexData(QByteArray& text, const char* name, const QByteArray& data)
{
    appendEntry(text, nameView(name), kMiniXMLHex, data.toHex());
    return 0;
}

qint16 miniXMLAddUnicodeString(QByteArray& text, const char* name, const QString& value)
{
    appendEntry(text, nameView(name), kMiniXMLUtf16, utf16Digits(value));
    return 0;
}

qint16 miniXMLEndCreation(QByteArray& text)
{
    text.append(kEndLine);
    return 0;
}

qint16 miniXMLGetNamedRawData(const QByteArray& text, const char* name, QByteArray& value, quint16& type)
{
    if (!text.startsWith(kHeaderStart))
        return kMiniXMLNotMiniXML;
    if (!text.contains(kBegin))
        return kMiniXMLNoBegin;
    if (!text.contains(kEnd))
        return kMiniXMLNoEnd;

    QByteArray tag;
    tag.append('<').append(nameView(name)).append('>');
    const qsizetype tagAt = text.indexOf(tag);
    if (tagAt < 0)
        return kMiniXMLNoSuchName;

    const qsizetype typeOpen = tagAt + tag.size();
    const qsizetype typeClose = fieldEnd(text, typeOpen, kTypeFieldReach);
    if (typeClose < 0 || typeClose == typeOpen + 1)
        return kMiniXMLUnreadable;
    const QByteArrayView word = QByteArrayView(text).sliced(typeOpen + 1, typeClose - typeOpen - 1);
    quint16 number = 0;
    for (quint16 i = kMiniXMLUint16; i <= kMiniXMLUtf16; ++i) {
        if (word == kTypeWords[i])
            number = i;
    }
    if (number == 0)
        return kMiniXMLUnknownType;

    const qsizetype lengthOpen = typeClose + 1;
    const qsizetype lengthClose = fieldEnd(text, lengthOpen, kLengthFieldReach);
    if (lengthClose < 0)
        return kMiniXMLUnreadable;
    const QByteArrayView digits = QByteArrayView(text).sliced(lengthOpen + 1, lengthClose - lengthOpen - 1);
    if (!allDigits(digits))
        return kMiniXMLUnreadable;
    const qsizetype length = digits.toByteArray().toLongLong();
    const qsizetype valueAt = lengthClose + 2;
    if (valueAt + length > text.size())
        return kMiniXMLUnreadable;

    value = text.mid(valueAt, length);
    type = number;
    return kMiniXMLOk;
}

qint16 miniXMLGetUint16(const QByteArray& text, const char* name, quint16& value)
{
    return typedNumber<quint16>(text, name, kMiniXMLUint16, value,
                                [](const QByteArray& raw) { return raw.toUShort(); });
}

qint16 miniXMLGetUint32(const QByteArray& text, const char* name, quint32& value)
{
    return typedNumber<quint32>(text, name, kMiniXMLUint32, value,
                                [](const QByteArray& raw) { return leadingUint32(raw); });
}

qint16 miniXMLGetUint64(const QByteArray& text, const char* name, quint64& value)
{
    return typedNumber<quint64>(text, name, kMiniXMLUint64, value,
                                [](const QByteArray& raw) { return quint64(raw.toULongLong()); });
}

qint16 miniXMLGetHexData(const QByteArray& text, const char* name, QByteArray& data)
{
    QByteArray raw;
    quint16 type = 0;
    if (miniXMLGetNamedRawData(text, name, raw, type) != kMiniXMLOk || type != kMiniXMLHex)
        return kMiniXMLWrongEntry;
    data = QByteArray::fromHex(raw);
    return kMiniXMLOk;
}

qint16 miniXMLGetUnicodeString(const QByteArray& text, const char* name, QByteArray& units)
{
    QByteArray raw;
    quint16 type = 0;
    if (miniXMLGetNamedRawData(text, name, raw, type) != kMiniXMLOk || type != kMiniXMLUtf16)
        return kMiniXMLWrongEntry;
    QByteArray bytes = QByteArray::fromHex(raw);
    bytes.truncate(bytes.size() & ~qsizetype(1));
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const char16_t unit = char16_t((quint8(bytes[i]) << 8) | quint8(bytes[i + 1]));
        std::memcpy(bytes.data() + i, &unit, sizeof unit);
    }
    units = bytes;
    return kMiniXMLOk;
}

qint16 miniXMLGetUnicodeString(const QByteArray& text, const char* name, QString& value)
{
    QByteArray units;
    const qint16 status = miniXMLGetUnicodeString(text, name, units);
    value = status == kMiniXMLOk
        ? QString::fromUtf16(reinterpret_cast<const char16_t*>(units.constData()), units.size() / 2)
        : QString();
    return status;
}

qint16 miniXMLGetcString(const QByteArray& text, const char* name, QByteArray& value)
{
    quint16 type = 0;
    return miniXMLGetNamedRawData(text, name, value, type);
}

qint16 miniXMLGetCstringFromQString(const QByteArray& text, const char* name, QString& value)
{
    QByteArray raw;
    const qint16 status = miniXMLGetcString(text, name, raw);
    if (status == kMiniXMLOk)
        value = QString::fromUtf8(raw);
    return status;
}

QString getStringFromMiniXML(const QByteArray& text, const char* name)
{
    QString value;
    if (miniXMLGetUnicodeString(text, name, value) != kMiniXMLOk)
        return UNKNOWN_QSTRING_VALUE;
    return value;
}

qint16 miniXMLWriteToFile(const QByteArray& text, const QString& path)
{
    if (text.isEmpty())
        return kMiniXMLFileEmptyText;
    QFile file(path);
    const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
        | QFileDevice::ReadOther;
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate, mode))
        return kMiniXMLFileOpenFailed;
    const bool complete = file.write(text) == text.size() && file.write("\0", 1) == 1 && file.flush();
    file.close();
    if (!complete || file.error() != QFileDevice::NoError) {
        file.remove();
        return kMiniXMLFileShortWrite;
    }
    return 0;
}

qint16 miniXMLCreateFromFile(QByteArray& text, const QString& path)
{
    if (!QFileInfo(path).isFile())
        return -1;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    QByteArray content = BV::readAtMost(&file, kFileLimit + 1);
    if (content.size() > kFileLimit || file.error() != QFileDevice::NoError)
        return -1;
    text = content;
    return 0;
}

QByteArray miniXMLFromQVariantMap(const QVariantMap& map)
{
    QByteArray text;
    miniXMLCreate(text);
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const QByteArray name = it.key().toLatin1();
        const QVariant& value = it.value();
        switch (value.typeId()) {
        case QMetaType::Bool:
            appendEntry(text, name, kMiniXMLUint32, value.toBool() ? "1" : "0");
            break;
        case QMetaType::Int:
            appendEntry(text, name, kMiniXMLUint32, QByteArray::number(quint32(value.toInt())));
            break;
        case QMetaType::UInt:
            appendEntry(text, name, kMiniXMLUint32, QByteArray::number(value.toUInt()));
            break;
        case QMetaType::LongLong:
            appendEntry(text, name, kMiniXMLUint64, QByteArray::number(quint64(value.toLongLong())));
            break;
        case QMetaType::ULongLong:
            appendEntry(text, name, kMiniXMLUint64, QByteArray::number(value.toULongLong()));
            break;
        case QMetaType::QString:
            appendEntry(text, name, kMiniXMLUtf16, utf16Digits(value.toString()));
            break;
        default:
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("MiniXML: don't know how to serialize QVariant type %1", value.typeId()));
            break;
        }
    }
    miniXMLEndCreation(text);
    return text;
}
