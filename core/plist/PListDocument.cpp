#include "core/plist/PListDocument.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/plist/SkipInvalidCharFile.h"

#include <QBuffer>
#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <charconv>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kBinaryMagic[] = "bplist00";
constexpr qint64 kMagicSize = 8;
constexpr qint64 kTrailerSize = 32;
constexpr char kDoctype[] = "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">";

// Both readers recurse; real property lists never come near this depth.
constexpr int kMaxNesting = 512;

bool isBinary(const QByteArray& head)
{
    return head.startsWith(kBinaryMagic);
}

// ---------------------------------------------------------------------------------------------
// XML reading

[[noreturn]] void fail(QXmlStreamReader& xml, const QString& message)
{
    if (!xml.hasError())
        xml.raiseError(message);
    throw std::runtime_error(message.toLocal8Bit().toStdString());
}

QVariant parseValue(QXmlStreamReader& xml, int depth);

QVariant parseDict(QXmlStreamReader& xml, int depth)
{
    QVariantMap map;
    QString key = QStringLiteral("");
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            if (xml.name() == u"key") {
                key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (xml.hasError())
                    fail(xml, xml.errorString());
            } else {
                map.insert(key, parseValue(xml, depth + 1));
            }
            break;
        case QXmlStreamReader::EndElement:
            if (xml.name() != u"dict")
                fail(xml, qstr("expected an end element for a dict and got one for a %1", xml.name().toString()));
            return map;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            fail(xml, xml.errorString());
        default:
            break;
        }
    }
}

QVariant parseArray(QXmlStreamReader& xml, int depth)
{
    QVariantList list;
    for (;;) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement:
            list.append(parseValue(xml, depth + 1));
            break;
        case QXmlStreamReader::EndElement:
            if (xml.name() != u"array")
                fail(xml, qstr("expected an end element for an array and got one for a %1", xml.name().toString()));
            return list;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            fail(xml, xml.errorString());
        default:
            break;
        }
    }
}

QVariant valueFromText(const QString& type, const QString& text)
{
    if (type == u"string")
        return text;
    if (type == u"integer") {
        bool ok = false;
        const qint64 value = text.toLongLong(&ok, 10);
        if (ok)
            return value;
        // The writer writes unsigned 64-bit numbers above the signed range too.
        const quint64 large = text.toULongLong(&ok, 10);
        return ok ? QVariant(large) : QVariant(qint64(0));
    }
    if (type == u"real")
        return text.toDouble();
    if (type == u"data")
        return QByteArray::fromBase64(text.toLatin1());
    if (type == u"date")
        return BV::Utilities::dateTimeFromString(text, Qt::ISODate);
    return {};
}

// Reads the element the reader stands on; leaves the reader on its end element.
QVariant parseValue(QXmlStreamReader& xml, int depth)
{
    if (depth > kMaxNesting)
        fail(xml, qstr("elements nested deeper than %1", kMaxNesting));
    const QString type = xml.name().toString();
    if (type == u"dict")
        return parseDict(xml, depth);
    if (type == u"array")
        return parseArray(xml, depth);

    QVariant value;
    if (type == u"true" || type == u"false") {
        value = type == u"true";
        xml.readNext();
    } else {
        xml.readNext();
        if (!xml.isCharacters() && !(xml.isEndElement() && xml.name() == type))
            fail(xml, qstr("Expected value of type %1 but got nothing", type));
        // Character data may be split into several tokens (CDATA sections).
        QString text = QStringLiteral("");
        while (xml.isCharacters() || xml.isComment()) {
            if (xml.isCharacters())
                text += xml.text();
            xml.readNext();
        }
        value = valueFromText(type, text);
    }
    if (!(xml.isEndElement() && xml.name() == type))
        fail(xml, qstr("no end of element after value, type %1, value %2", type, value.toString()));
    return value;
}

// The document a top-level value gives: a dict itself; of an array, the entries of its dicts,
// later ones winning; nothing for any other value.
std::optional<QVariantMap> topLevelMap(const QVariant& value)
{
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QVariantMap merged;
    for (const QVariant& element : value.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entries = element.toMap();
        for (auto it = entries.cbegin(); it != entries.cend(); ++it)
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// The document of an XML property list; ok is false when the text is not well-formed, its
// root is not "plist" or its top value is neither a dict nor an array.
QVariantMap parseToMap(QXmlStreamReader& xml, bool& ok, PListDocument::ReadFailure* failure)
{
    ok = false;
    try {
        if (!xml.readNextStartElement() || xml.name() != u"plist") {
            if (xml.hasError())
                fail(xml, xml.errorString());
            if (failure)
                failure->reason = QStringLiteral("the root element is not a plist");
            return {};
        }
        QVariant value;
        if (xml.readNextStartElement())
            value = parseValue(xml, 1);
        else if (xml.hasError())
            fail(xml, xml.errorString());
        // The rest of the text must be well-formed too.
        while (!xml.atEnd())
            xml.readNext();
        if (xml.hasError())
            fail(xml, xml.errorString());

        ok = true;
        if (!value.isValid())
            return {};
        std::optional<QVariantMap> document = topLevelMap(value);
        if (!document) {
            ok = false;
            if (failure) {
                failure->reason = QStringLiteral("the top-level value is not a dict");
                failure->notADictionary = true;
            }
        }
        return document.value_or(QVariantMap());
    } catch (const std::runtime_error& error) {
        DLOG(DEBUG, "Error during parsing XML to Map, %1", QString::fromLocal8Bit(error.what()));
        if (failure)
            failure->reason = QString::fromLocal8Bit(error.what());
        return {};
    }
}

// ---------------------------------------------------------------------------------------------
// Binary reading. Every offset, length and reference is checked against the file and the
// object table; a file that breaks a bound, refers to an object that is being read (a cycle),
// nests too deep or expands far beyond its size (in objects or in decoded bytes) gives an
// empty document.

class BinaryFault : public std::runtime_error {
public:
    explicit BinaryFault(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// The binary reader's state.
struct OffsetTable {
    QIODevice* device = nullptr;
    qint64 base = 0;           // device position of the header
    quint64 dataEnd = 0;       // start of the trailer: objects and the offset table lie before it
    std::vector<quint64> offsets;
    quint8 offsetSize = 0;
    quint8 refSize = 0;
    std::vector<bool> reading; // objects whose read is in progress
    quint64 budget = 0;        // objects that may still be read
    quint64 byteBudget = 0;    // bytes of texts and data that may still be decoded
    int depth = 0;
};

// Offsets and references take any width from 1 to 8 bytes.
bool isSupportedWidth(quint64 width)
{
    return width >= 1 && width <= 8;
}

quint64 bigEndian(const char* bytes, qsizetype count)
{
    quint64 value = 0;
    for (qsizetype i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    return value;
}

QByteArray readBytes(OffsetTable& table, quint64 position, quint64 count)
{
    if (position > table.dataEnd || count > table.dataEnd - position)
        throw BinaryFault(qstr("%1 bytes at %2 lie beyond the data of the file", count, position));
    if (count == 0)
        return {};
    if (!table.device->seek(table.base + static_cast<qint64>(position)))
        throw BinaryFault(qstr("cannot seek to %1", position));
    QByteArray bytes = table.device->read(static_cast<qint64>(count));
    if (static_cast<quint64>(bytes.size()) != count)
        throw BinaryFault(qstr("short read of %1 bytes at %2", count, position));
    return bytes;
}

quint8 readByte(OffsetTable& table, quint64 position)
{
    return static_cast<quint8>(readBytes(table, position, 1).at(0));
}

// n references of the trailer's reference size from position.
std::vector<quint64> readRefs(OffsetTable& table, quint64 position, quint64 n)
{
    if (position > table.dataEnd || n > (table.dataEnd - position) / table.refSize)
        throw BinaryFault(qstr("%1 references at %2 lie beyond the data of the file", n, position));
    const QByteArray bytes = readBytes(table, position, n * table.refSize);
    std::vector<quint64> refs(n);
    for (quint64 i = 0; i < n; ++i)
        refs[i] = bigEndian(bytes.constData() + i * table.refSize, table.refSize);
    return refs;
}

// Integers of 1, 2 and 4 bytes are unsigned, of 8 bytes signed; the 16-byte form holds the
// unsigned numbers from 2^63 (and the negative ones, sign-extended).
QVariant readInteger(OffsetTable& table, quint64 position, quint8 sizeInfo)
{
    switch (sizeInfo) {
    case 0:
        return static_cast<int>(bigEndian(readBytes(table, position, 1).constData(), 1));
    case 1:
        return static_cast<int>(bigEndian(readBytes(table, position, 2).constData(), 2));
    case 2:
        return static_cast<uint>(bigEndian(readBytes(table, position, 4).constData(), 4));
    case 3:
        return static_cast<qint64>(bigEndian(readBytes(table, position, 8).constData(), 8));
    case 4: {
        const QByteArray bytes = readBytes(table, position, 16);
        const quint64 high = bigEndian(bytes.constData(), 8);
        const quint64 low = bigEndian(bytes.constData() + 8, 8);
        if (high == 0)
            return low > quint64(std::numeric_limits<qint64>::max()) ? QVariant(low) : QVariant(qint64(low));
        if (high == ~quint64(0) && static_cast<qint64>(low) < 0)
            return static_cast<qint64>(low);
        return {};
    }
    default:
        return {};
    }
}

// A UID's byte count is its marker's low nibble plus one.
QVariant readUid(OffsetTable& table, quint64 position, quint8 sizeInfo)
{
    if (sizeInfo > 7)
        return {};
    const qsizetype width = sizeInfo + 1;
    const quint64 value = bigEndian(readBytes(table, position, width).constData(), width);
    if (width <= 2)
        return static_cast<int>(value);
    if (width <= 4)
        return static_cast<uint>(value);
    return value;
}

// A real of 4 or 8 bytes (IEEE 754, big-endian).
std::optional<double> readReal(OffsetTable& table, quint64 position, quint8 sizeInfo)
{
    if (sizeInfo == 2) {
        const auto bits = static_cast<quint32>(bigEndian(readBytes(table, position, 4).constData(), 4));
        return static_cast<double>(std::bit_cast<float>(bits));
    }
    if (sizeInfo == 3)
        return std::bit_cast<double>(bigEndian(readBytes(table, position, 8).constData(), 8));
    return std::nullopt;
}

// Dates are seconds from 2001-01-01 00:00:00 UTC.
QVariant dateFromReferenceSeconds(double seconds)
{
    constexpr qint64 kReferenceDateMSecs = 978307200000LL;
    const double msecs = std::round(seconds * 1000.0);
    // QDateTime holds about 292 million years either side of 1970.
    if (!std::isfinite(msecs) || std::fabs(msecs) > 9.0e18 - 1.0e12)
        return {};
    return QDateTime::fromMSecsSinceEpoch(kReferenceDateMSecs + static_cast<qint64>(msecs), Qt::UTC);
}

// The length of a string, data, array or dict object whose marker sits before position;
// moves position past the length.
quint64 readLength(OffsetTable& table, quint64& position, quint8 sizeInfo)
{
    if (sizeInfo != 0x0F)
        return sizeInfo;
    const quint8 marker = readByte(table, position);
    if ((marker >> 4) != 0x1 || (marker & 0x0F) > 3)
        throw BinaryFault(qstr("bad length marker %1 at %2", marker, position));
    const qsizetype width = qsizetype(1) << (marker & 0x0F);
    const quint64 length = bigEndian(readBytes(table, position + 1, width).constData(), width);
    position += 1 + width;
    return length;
}

QString decodeUtf16BigEndian(const QByteArray& bytes)
{
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(static_cast<char16_t>(bigEndian(bytes.constData() + 2 * i, 2)));
    return text;
}

// Texts and data shared by many references are decoded once per reference.
void chargeBytes(OffsetTable& table, quint64 count)
{
    if (count > table.byteBudget)
        throw BinaryFault(QStringLiteral("the texts and data expand far beyond the size of the file"));
    table.byteBudget -= count;
}

QVariant readObject(OffsetTable& table, quint64 index);

QVariant readArray(OffsetTable& table, quint64 position, quint64 length)
{
    QVariantList list;
    for (quint64 ref : readRefs(table, position, length))
        list.append(readObject(table, ref));
    return list;
}

QVariant readDict(OffsetTable& table, quint64 position, quint64 length)
{
    const std::vector<quint64> keyRefs = readRefs(table, position, length);
    const std::vector<quint64> valueRefs = readRefs(table, position + length * table.refSize, length);
    QVariantMap map;
    for (quint64 i = 0; i < length; ++i) {
        QString key = readObject(table, keyRefs[i]).toString();
        if (key.startsWith(QLatin1String("<string>")))
            key = key.mid(8, key.size() - 18);
        // Empty texts and data are values like any other; only objects with no value (null,
        // fill, sets) are left out.
        const QVariant value = readObject(table, valueRefs[i]);
        if (value.isValid())
            map.insert(key, value);
    }
    return map;
}

QVariant readObject(OffsetTable& table, quint64 index)
{
    if (index >= table.offsets.size())
        throw BinaryFault(qstr("reference %1 outside the %2 objects", index, table.offsets.size()));
    if (table.reading[index])
        throw BinaryFault(qstr("reference cycle through object %1", index));
    if (table.budget == 0)
        throw BinaryFault(QStringLiteral("the objects expand far beyond the size of the file"));
    if (table.depth >= kMaxNesting)
        throw BinaryFault(qstr("objects nested deeper than %1", kMaxNesting));
    --table.budget;

    quint64 position = table.offsets[index];
    if (position < kMagicSize)
        throw BinaryFault(qstr("object %1 at offset %2 inside the header", index, position));
    const quint8 marker = readByte(table, position++);
    const quint8 kind = marker >> 4;
    const quint8 sizeInfo = marker & 0x0F;

    switch (kind) {
    case 0x0:
        if (marker == 0x09)
            return true;
        if (marker == 0x08)
            return false;
        return {};
    case 0x1:
        return readInteger(table, position, sizeInfo);
    case 0x8:
        return readUid(table, position, sizeInfo);
    case 0x2: {
        const std::optional<double> real = readReal(table, position, sizeInfo);
        return real ? QVariant(*real) : QVariant();
    }
    case 0x3: {
        const std::optional<double> seconds = marker == 0x33 ? readReal(table, position, 3) : std::nullopt;
        return seconds ? dateFromReferenceSeconds(*seconds) : QVariant();
    }
    case 0x4: {
        const quint64 length = readLength(table, position, sizeInfo);
        QByteArray bytes = readBytes(table, position, length);
        chargeBytes(table, length);
        return bytes;
    }
    case 0x5: {
        const quint64 length = readLength(table, position, sizeInfo);
        const QByteArray bytes = readBytes(table, position, length);
        chargeBytes(table, length);
        return QString::fromUtf8(bytes);
    }
    case 0x6: {
        const quint64 length = readLength(table, position, sizeInfo);
        if (position > table.dataEnd || length > (table.dataEnd - position) / 2)
            throw BinaryFault(qstr("text of %1 characters at %2 lies beyond the data of the file", length, position));
        chargeBytes(table, 2 * length);
        return decodeUtf16BigEndian(readBytes(table, position, 2 * length));
    }
    case 0xA:
    case 0xD: {
        const quint64 length = readLength(table, position, sizeInfo);
        table.reading[index] = true;
        ++table.depth;
        QVariant value = kind == 0xA ? readArray(table, position, length) : readDict(table, position, length);
        --table.depth;
        table.reading[index] = false;
        return value;
    }
    default: // sets and reserved kinds
        return {};
    }
}

// The document of a binary property list; ok is false on any fault and when the top object
// is neither a dict nor an array.
QVariantMap readBiPList(QIODevice* device, bool& ok, PListDocument::ReadFailure* failure)
{
    ok = false;
    try {
        OffsetTable table;
        table.device = device;
        table.base = device->pos();
        const qint64 size = device->size() - table.base;
        if (size <= 0) {
            ok = true;
            return {};
        }
        if (size < kMagicSize + kTrailerSize)
            throw BinaryFault(qstr("%1 bytes hold no trailer", size));
        table.dataEnd = static_cast<quint64>(size - kTrailerSize);

        if (!device->seek(table.base + static_cast<qint64>(table.dataEnd)))
            throw BinaryFault(QStringLiteral("cannot seek to the trailer"));
        const QByteArray trailer = device->read(kTrailerSize);
        if (trailer.size() != kTrailerSize)
            throw BinaryFault(QStringLiteral("short read of the trailer"));
        table.offsetSize = static_cast<quint8>(trailer.at(6));
        table.refSize = static_cast<quint8>(trailer.at(7));
        if (!isSupportedWidth(table.offsetSize) || !isSupportedWidth(table.refSize))
            throw BinaryFault(qstr("offset size %1 or reference size %2 not supported", table.offsetSize, table.refSize));
        const quint64 count = bigEndian(trailer.constData() + 8, 8);
        const quint64 top = bigEndian(trailer.constData() + 16, 8);
        const quint64 tableOffset = bigEndian(trailer.constData() + 24, 8);
        if (count == 0 || top >= count)
            throw BinaryFault(qstr("top object %1 outside the %2 objects", top, count));
        if (tableOffset < kMagicSize || tableOffset > table.dataEnd
            || count > (table.dataEnd - tableOffset) / table.offsetSize)
            throw BinaryFault(qstr("offset table of %1 entries at %2 lies beyond the data of the file", count, tableOffset));

        const QByteArray entries = readBytes(table, tableOffset, count * table.offsetSize);
        table.offsets.resize(count);
        for (quint64 i = 0; i < count; ++i)
            table.offsets[i] = bigEndian(entries.constData() + i * table.offsetSize, table.offsetSize);
        table.reading.assign(count, false);
        // A file whose containers are not shared reads at most one object per reference.
        table.budget = 4 * static_cast<quint64>(size) + 1024;
        table.byteBudget = 64 * static_cast<quint64>(size) + 1024 * 1024;

        const std::optional<QVariantMap> document = topLevelMap(readObject(table, top));
        ok = document.has_value();
        if (!ok && failure) {
            failure->reason = QStringLiteral("the top-level object is not a dict");
            failure->notADictionary = true;
        }
        return document.value_or(QVariantMap());
    } catch (const BinaryFault& fault) {
        DLOG(DEBUG, "Error during parsing binary plist, %1", fault.what());
        if (failure)
            failure->reason = QString::fromLocal8Bit(fault.what());
        return {};
    }
}

// Texts may hold control characters as they are (settings files written by earlier versions
// do, and so may the platform's own property lists). The XML reader refuses them, so in a UTF-8
// document they are carried through it as private-use characters of plane 16 and put back
// afterwards. The carriers are 32 code points that the document itself does not use, so that
// every character the document holds comes back as itself. Documents in other encodings are
// read as they are.
constexpr char32_t kPlane16 = 0x100000;
constexpr int kCarrierRanges = 0x10000 / 0x20;

bool isCarriedControl(uchar byte)
{
    return byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r';
}

// The value of the encoding pseudo-attribute of the XML declaration; empty when there is none.
QByteArray declaredEncoding(const QByteArray& xml)
{
    if (!xml.startsWith("<?xml"))
        return {};
    const qsizetype end = xml.indexOf("?>");
    if (end < 0)
        return {};
    const QByteArray declaration = xml.left(end);
    qsizetype at = declaration.indexOf("encoding");
    if (at < 0)
        return {};
    at = declaration.indexOf('=', at);
    if (at < 0)
        return {};
    ++at;
    while (at < declaration.size() && (declaration.at(at) == ' ' || declaration.at(at) == '\t'))
        ++at;
    if (at >= declaration.size() || (declaration.at(at) != '"' && declaration.at(at) != '\''))
        return {};
    const qsizetype close = declaration.indexOf(declaration.at(at), at + 1);
    return close < 0 ? QByteArray() : declaration.mid(at + 1, close - at - 1);
}

// UTF-8 by its byte-order mark, or with no mark of another encoding and no other encoding declared.
bool isUtf8Document(const QByteArray& xml)
{
    if (xml.startsWith("\xEF\xBB\xBF"))
        return true;
    if (xml.startsWith("\xFE\xFF") || xml.startsWith("\xFF\xFE") || xml.startsWith('\0')
        || (xml.size() > 1 && xml.at(1) == '\0'))
        return false;
    const QByteArray encoding = declaredEncoding(xml).toLower();
    return encoding.isEmpty() || encoding == "utf-8" || encoding == "utf8";
}

// The first code point of 32 unused ones in plane 16; 0 when the document uses part of every range.
char32_t freeCarrierBase(const QByteArray& xml)
{
    std::vector<bool> used(kCarrierRanges, false);
    // Plane 16 in UTF-8: F4 80..8F, then two continuation bytes.
    for (qsizetype i = 0; i + 3 < xml.size(); ++i) {
        const auto lead = static_cast<uchar>(xml.at(i));
        const auto second = static_cast<uchar>(xml.at(i + 1));
        if (lead != 0xF4 || second < 0x80 || second > 0x8F)
            continue;
        const char32_t c = (char32_t(second & 0x0F) << 12) | (char32_t(static_cast<uchar>(xml.at(i + 2)) & 0x3F) << 6)
            | char32_t(static_cast<uchar>(xml.at(i + 3)) & 0x3F);
        used[c / 0x20] = true;
    }
    // Starts at the top of the plane, away from the private-use characters in common use.
    for (int range = kCarrierRanges - 2; range >= 0; --range) {
        if (!used[static_cast<size_t>(range)])
            return kPlane16 + static_cast<char32_t>(range) * 0x20;
    }
    return 0;
}

QByteArray carryControlCharacters(const QByteArray& xml, char32_t base)
{
    QByteArray carried;
    carried.reserve(xml.size());
    for (const char byte : xml) {
        if (isCarriedControl(static_cast<uchar>(byte))) {
            const char32_t carrier = base + static_cast<uchar>(byte);
            carried.append(QString::fromUcs4(&carrier, 1).toUtf8());
        } else {
            carried.append(byte);
        }
    }
    return carried;
}

QString restoreControlCharacters(const QString& text, char32_t base)
{
    if (!text.contains(QChar::highSurrogate(base)))
        return text;
    QString restored;
    restored.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (c >= base && c < base + 0x20)
            restored.append(QChar(static_cast<char16_t>(c - base)));
        else
            restored.append(QString::fromUcs4(&c, 1));
    }
    return restored;
}

QVariant restoreControlCharacters(const QVariant& value, char32_t base)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return restoreControlCharacters(value.toString(), base);
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant& element : list)
            element = restoreControlCharacters(element, base);
        return list;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        QVariantMap restored;
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            restored.insert(restoreControlCharacters(it.key(), base), restoreControlCharacters(it.value(), base));
        return restored;
    }
    default:
        return value;
    }
}

QVariantMap readXml(const QByteArray& bytes, bool& ok, PListDocument::ReadFailure* failure)
{
    const bool holdsControls = std::any_of(bytes.cbegin(), bytes.cend(),
                                           [](char byte) { return isCarriedControl(static_cast<uchar>(byte)); });
    const char32_t base = holdsControls && isUtf8Document(bytes) ? freeCarrierBase(bytes) : 0;
    if (base == 0) {
        QXmlStreamReader xml(bytes);
        return parseToMap(xml, ok, failure);
    }
    QXmlStreamReader xml(carryControlCharacters(bytes, base));
    return restoreControlCharacters(QVariant(parseToMap(xml, ok, failure)), base).toMap();
}

void warnTooLarge(const QString& what)
{
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("Property list %1 is larger than %2 bytes: not read", what, PListDocument::kMaxSize));
}

QVariantMap readDevice(QIODevice* device, bool& ok, PListDocument::ReadFailure* failure = nullptr)
{
    ok = false;
    auto tooLarge = [failure]() {
        warnTooLarge(QStringLiteral("read from a device"));
        if (failure)
            failure->reason = QStringLiteral("larger than %1 bytes").arg(PListDocument::kMaxSize);
        return QVariantMap();
    };
    if (!device || !device->isOpen() || !device->isReadable()) {
        if (failure)
            failure->reason = QStringLiteral("the device is not open for reading");
        return {};
    }
    if (!isBinary(device->peek(kMagicSize))) {
        const QByteArray bytes = BV::readAtMost(device, PListDocument::kMaxSize + 1);
        if (bytes.size() > PListDocument::kMaxSize)
            return tooLarge();
        if (bytes.isEmpty()) {
            ok = true;
            return {};
        }
        return readXml(bytes, ok, failure);
    }
    if (!device->isSequential())
        return readBiPList(device, ok, failure);
    const QByteArray bytes = BV::readAtMost(device, PListDocument::kMaxSize + 1);
    if (bytes.size() > PListDocument::kMaxSize)
        return tooLarge();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readBiPList(&buffer, ok, failure);
}

QVariantMap readDevice(QIODevice* device)
{
    bool ok = false;
    return readDevice(device, ok);
}

// ---------------------------------------------------------------------------------------------
// XML writing

bool hasXmlForm(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return true;
    default:
        return value.metaType() == QMetaType::fromType<TwoDecimalDouble>();
    }
}

void warnSkipped(const QString& what, const QVariant& value)
{
    if (dlog_level_enabled(WARN)) {
        const char* type = value.metaType().name();
        dlog_impl(WARN, qstr("Property list: skipping %1, type %2 has no XML form", what, type ? type : "invalid"));
    }
}

template <class T>
QString shortestText(T number)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, number);
    return QString::fromLatin1(text, result.ptr - text);
}

// A text that XML cannot hold: the writer refuses the document rather than drop a character
// or write one that no XML reader takes. Only where the text stands is told, never the text.
class WriteRefused : public std::runtime_error {
public:
    explicit WriteRefused(bool inKey) : std::runtime_error("a text XML cannot hold"), inKey(inKey) {}

    QString where() const
    {
        const QString path = keys.join(u'/');
        if (inKey)
            return path.isEmpty() ? QStringLiteral("a key") : qstr("a key under \"%1\"", path);
        return path.isEmpty() ? QStringLiteral("a value") : qstr("the value of \"%1\"", path);
    }

    bool inKey;
    bool atFailingKey = true; // the key that cannot be written is not named
    QStringList keys;
};

void serializeValue(QXmlStreamWriter& xml, const QVariant& value);

// A carriage return is written as a character reference: as a character, XML readers turn it
// (and a following line feed) into a line feed.
void serializeText(QXmlStreamWriter& xml, const QString& element, const QString& text)
{
    if (!PListDocument::isXmlText(text))
        throw WriteRefused(element == u"key");
    if (!text.contains(u'\r')) {
        xml.writeTextElement(element, text);
        return;
    }
    xml.writeStartElement(element);
    const QStringList lines = text.split(u'\r');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            xml.writeEntityReference(QStringLiteral("#13"));
        xml.writeCharacters(lines.at(i));
    }
    xml.writeEndElement();
}

void serializeDict(QXmlStreamWriter& xml, const QVariantMap& map)
{
    xml.writeStartElement(QStringLiteral("dict"));
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!hasXmlForm(it.value())) {
            warnSkipped(qstr("key \"%1\"", it.key()), it.value());
            continue;
        }
        try {
            serializeText(xml, QStringLiteral("key"), it.key());
            serializeValue(xml, it.value());
        } catch (WriteRefused& refused) {
            if (!(refused.inKey && refused.atFailingKey))
                refused.keys.prepend(it.key());
            refused.atFailingKey = false;
            throw;
        }
    }
    xml.writeEndElement();
}

void serializeValue(QXmlStreamWriter& xml, const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        return;
    case QMetaType::Int:
    case QMetaType::LongLong:
        xml.writeTextElement(QStringLiteral("integer"), QString::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        xml.writeTextElement(QStringLiteral("integer"), QString::number(value.toULongLong()));
        return;
    case QMetaType::Double:
        xml.writeTextElement(QStringLiteral("real"), shortestText(value.toDouble()));
        return;
    case QMetaType::Float:
        xml.writeTextElement(QStringLiteral("real"), shortestText(value.toFloat()));
        return;
    case QMetaType::QVariantMap:
        serializeDict(xml, value.toMap());
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        xml.writeStartElement(QStringLiteral("array"));
        for (const QVariant& element : value.toList()) {
            if (hasXmlForm(element))
                serializeValue(xml, element);
            else
                warnSkipped(QStringLiteral("an array element"), element);
        }
        xml.writeEndElement();
        return;
    case QMetaType::QString:
        serializeText(xml, QStringLiteral("string"), value.toString());
        return;
    case QMetaType::QByteArray:
        xml.writeTextElement(QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64()));
        return;
    case QMetaType::QDate:
    case QMetaType::QDateTime: {
        const QDateTime when = value.typeId() == QMetaType::QDate ? value.toDate().startOfDay() : value.toDateTime();
        xml.writeTextElement(QStringLiteral("date"), when.toUTC().toString(Qt::ISODate));
        return;
    }
    default:
        if (value.metaType() == QMetaType::fromType<TwoDecimalDouble>())
            xml.writeTextElement(QStringLiteral("real"), QString::number(value.value<TwoDecimalDouble>().value, 'f', 2));
        return;
    }
}

} // namespace

// -------------------------------------------------------------------------------------------------

PListDocument::PListDocument(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QVariantMap::operator=(readDevice(&buffer));
}

PListDocument::PListDocument(QIODevice* device) : QVariantMap(readDevice(device)) {}

bool PListDocument::read(QIODevice* device, PListDocument& document, ReadFailure* failure)
{
    bool ok = false;
    document = PListDocument();
    if (failure)
        *failure = ReadFailure();
    static_cast<QVariantMap&>(document) = readDevice(device, ok, failure);
    return ok;
}

PListDocument PListDocument::fromPath(const QString& path, bool skipInvalidChars)
{
    PListDocument document;
    document.fromFile = true;
    // Opened without waiting, so that a FIFO cannot block; only a regular file is read.
    struct stat info {};
    const int fd = BV::openRegularFile(path, info);
    if (fd == -2)
        DLOG(WARN, "Property list %1 is not a regular file: not read", path);
    if (fd < 0)
        return document;
    if (info.st_size > kMaxSize) {
        ::close(fd);
        warnTooLarge(path);
        return document;
    }
    QByteArray bytes;
    const bool whole = BV::readToEnd(fd, kMaxSize, bytes, info.st_size);
    ::close(fd);
    if (bytes.size() > kMaxSize) {
        warnTooLarge(path);
        return document;
    }
    if (!whole)
        return document;
    // Only XML text is filtered: the bytes of a binary list must stay as they are.
    if (skipInvalidChars && !isBinary(bytes))
        SkipInvalidCharFile::replaceInvalidChars(bytes.data(), bytes.size());
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    static_cast<QVariantMap&>(document) = readDevice(&buffer);
    return document;
}

QByteArray PListDocument::toData(bool autoFormatting) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter xml(&buffer);
    xml.setAutoFormatting(autoFormatting);
    xml.setAutoFormattingIndent(-1);
    xml.writeStartDocument();
    xml.writeDTD(QLatin1String(kDoctype));
    xml.writeStartElement(QStringLiteral("plist"));
    xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    try {
        serializeDict(xml, *this);
    } catch (const WriteRefused& refused) {
        DLOG(FATAL, "Property list not written: %1 holds a character that XML cannot hold", refused.where());
        return {};
    }
    xml.writeEndDocument();
    return bytes;
}

bool PListDocument::isXmlText(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF)
            return false;
    }
    return true;
}

bool PListDocument::save(const QString& path, bool autoFormatting) const
{
    const QByteArray bytes = toData(autoFormatting);
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

void PListDocument::merge(const PListDocument& other)
{
    for (auto it = other.cbegin(); it != other.cend(); ++it)
        insert(it.key(), it.value());
}

QString PListDocument::serializeToXML(const QVariant& value)
{
    QString text;
    QXmlStreamWriter xml(&text);
    try {
        if (hasXmlForm(value)) {
            serializeValue(xml, value);
            xml.writeCharacters(QString()); // completes a pending empty element ("<true/>")
        } else
            warnSkipped(QStringLiteral("a value"), value);
    } catch (const std::exception&) {
        DLOG(FATAL, "Error during serializing QVariant to XML");
    }
    return text;
}

QVariant PListDocument::deserializeFromXML(const QString& xml)
{
    QXmlStreamReader reader(xml);
    try {
        if (!reader.readNextStartElement())
            return {};
        return parseValue(reader, 1);
    } catch (const std::runtime_error&) {
        DLOG(FATAL, "Error during deserializing XML to QVariant, %1", reader.errorString());
        return {};
    }
}
