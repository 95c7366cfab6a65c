#include "core/smart_groups/BinaryExpressionSerializer.h"

#include "core/foundation/DLog.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/Rule.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>

namespace {

// The smallest rule record: "LogicalRule" (4 + 22 bytes), no children (4), operator type (4).
constexpr qint64 kSmallestRecord = 34;
// The smallest value (a bool: type 4, value 1), text (a null one: 4) and map entry (key, value).
constexpr qint64 kSmallestValue = 5;
constexpr qint64 kSmallestText = 4;
constexpr qint64 kSmallestMapEntry = kSmallestText + kSmallestValue;

// Value types as the Qt 4 stream numbers them.
enum LegacyValueType : quint32 {
    Invalid = 0,
    Bool = 1,
    Int = 2,
    UInt = 3,
    LongLong = 4,
    ULongLong = 5,
    Double = 6,
    Map = 8,
    List = 9,
    String = 10,
    StringList = 11,
    ByteArray = 12,
    Hash = 28,
};

bool isKnownDataType(quint16 type)
{
    const QList<ExpressionDataType::TypeInfo>& rows = ExpressionDataType::_typeInfoList();
    return std::any_of(rows.cbegin(), rows.cend(),
                       [type](const ExpressionDataType::TypeInfo& row) { return quint16(row.type) == type; });
}

} // namespace

class BinaryExpressionSerializer::Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_stream(bytes) { m_stream.setVersion(QDataStream::Qt_4_0); }

    bool stopped() const { return m_stopped; }
    bool atEnd() const { return m_stream.atEnd(); }

    // Stops reading with one FATAL line; nothing is logged or read after it.
    void stop(const QString& message)
    {
        if (m_stopped)
            return;
        m_stopped = true;
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, message);
    }

    void stopAtEnd(const char* function)
    {
        stop(qstr("[%1] End of stream reached before the rule could be constructed.", function));
    }

    // Reads one value; false, stopping, when reading has stopped or the stream failed.
    template <typename T>
    bool read(T& value, const char* function)
    {
        if (m_stopped)
            return false;
        m_stream >> value;
        if (m_stream.status() != QDataStream::Ok) {
            stopAtEnd(function);
            return false;
        }
        return true;
    }

    // Whether `count` items of at least `smallest` bytes each fit in what is left; else the
    // stream would end before them, and reading stops.
    bool canHold(quint32 count, qint64 smallest, const char* function)
    {
        if (qint64(count) <= m_stream.device()->bytesAvailable() / smallest)
            return true;
        stopAtEnd(function);
        return false;
    }

    // A value of a plain type; anything else stops reading (its length is unknown).
    QVariant readValue(const char* function, int depth)
    {
        quint32 type = 0;
        if (!read(type, function))
            return QVariant();
        switch (type) {
        case Invalid: {
            // The Qt 4 stream writes an empty text after an invalid value.
            QString unused;
            read(unused, function);
            return QVariant();
        }
        case Bool:
            return readPlain<bool>(function);
        case Int:
            return readPlain<qint32>(function);
        case UInt:
            return readPlain<quint32>(function);
        case LongLong:
            return readPlain<qint64>(function);
        case ULongLong:
            return readPlain<quint64>(function);
        case Double:
            return readPlain<double>(function);
        case String:
            return readPlain<QString>(function);
        case ByteArray:
            return readPlain<QByteArray>(function);
        case StringList:
            return readStringList(function);
        case List:
        case Map:
        case Hash:
            if (depth >= kMaxDepth) {
                stop(qstr("[%1] Value nested deeper than %2 levels. Invalid expression rule.", function, kMaxDepth));
                return QVariant();
            }
            if (type == List)
                return readList(function, depth + 1);
            return type == Map ? QVariant(readMap<QVariantMap>(function, depth + 1))
                               : QVariant(readMap<QVariantHash>(function, depth + 1));
        default:
            stop(qstr("[%1] Unsupported value type %2. Invalid expression rule.", function, type));
            return QVariant();
        }
    }

private:
    template <typename T>
    QVariant readPlain(const char* function)
    {
        T value {};
        if (!read(value, function))
            return QVariant();
        return QVariant::fromValue(value);
    }

    QVariant readStringList(const char* function)
    {
        quint32 count = 0;
        if (!read(count, function) || !canHold(count, kSmallestText, function))
            return QVariant();
        QStringList texts;
        texts.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            QString text;
            if (!read(text, function))
                return QVariant();
            texts.append(text);
        }
        return texts;
    }

    QVariant readList(const char* function, int depth)
    {
        quint32 count = 0;
        if (!read(count, function) || !canHold(count, kSmallestValue, function))
            return QVariant();
        QVariantList values;
        values.reserve(count);
        for (quint32 i = 0; i < count; ++i) {
            QVariant value = readValue(function, depth);
            if (m_stopped)
                return QVariant();
            values.append(value);
        }
        return values;
    }

    template <typename MapType>
    MapType readMap(const char* function, int depth)
    {
        quint32 count = 0;
        if (!read(count, function) || !canHold(count, kSmallestMapEntry, function))
            return MapType();
        MapType map;
        for (quint32 i = 0; i < count; ++i) {
            QString key;
            if (!read(key, function))
                return MapType();
            QVariant value = readValue(function, depth);
            if (m_stopped)
                return MapType();
            map.insert(key, value);
        }
        return map;
    }

    QDataStream m_stream;
    bool m_stopped = false;
};

std::unique_ptr<Rule> BinaryExpressionSerializer::deserialize(const QByteArray& bytes) const
{
    Reader reader(bytes);
    qint8 unused = 0;
    if (!reader.read(unused, __func__))
        return nullptr;
    std::unique_ptr<Rule> rule = deserializeRule(reader, 1);
    if (reader.stopped())
        return nullptr;
    return rule;
}

QByteArray BinaryExpressionSerializer::serialize(const Rule*) const
{
    DLOG(FATAL,
         "[%1] The smart group legacy binary format is deprecated. Saving smart groups in that format has been "
         "removed. Please save smart groups in JSON format.",
         __func__);
    return QByteArray();
}

std::unique_ptr<Rule> BinaryExpressionSerializer::deserializeRule(Reader& reader, int depth) const
{
    QString className;
    if (!reader.read(className, __func__))
        return nullptr;
    if (className == QLatin1String("ExpressionRule"))
        return deserializeExpressionRule(reader);
    if (className == QLatin1String("LogicalRule"))
        return deserializeLogicalRule(reader, depth);
    return nullptr;
}

std::unique_ptr<LogicalRule> BinaryExpressionSerializer::deserializeLogicalRule(Reader& reader, int depth) const
{
    if (depth > kMaxDepth) {
        reader.stop(qstr("[%1] Logical rules nested deeper than %2 levels. Invalid logical rule.", __func__,
                         kMaxDepth));
        return nullptr;
    }
    if (reader.atEnd()) {
        reader.stopAtEnd(__func__);
        return nullptr;
    }
    auto rule = std::make_unique<LogicalRule>(LogicalOperator::And);
    quint32 count = 0;
    if (!reader.read(count, __func__) || !reader.canHold(count, kSmallestRecord, __func__))
        return nullptr;
    for (quint32 i = 0; i < count && !reader.atEnd(); ++i) {
        std::unique_ptr<Rule> child = deserializeRule(reader, depth + 1);
        if (reader.stopped())
            return nullptr;
        if (!child) {
            DLOG(WARN,
                 "[%1] Failed to construct a child rule from binary. The corresponding LogicalRule will be "
                 "incomplete.",
                 __func__);
            // Kept for showing and editing, never evaluated.
            rule->setIncomplete(true);
            continue;
        }
        if (child->incomplete())
            rule->setIncomplete(true);
        rule->addChild(child.release());
    }
    if (reader.atEnd()) {
        reader.stopAtEnd(__func__);
        return nullptr;
    }
    quint32 operatorType = 0;
    if (!reader.read(operatorType, __func__))
        return nullptr;
    if (!LogicalOperatorRegistry::isKnownOperatorType(operatorType)) {
        DLOG(FATAL, "[%1] Unknown logical operator type: %2. Invalid logical rule.", __func__, operatorType);
        return nullptr;
    }
    rule->setOperatorType(static_cast<LogicalOperator::Type>(operatorType));
    return rule;
}

std::unique_ptr<ExpressionRule> BinaryExpressionSerializer::deserializeExpressionRule(Reader& reader) const
{
    if (reader.atEnd()) {
        reader.stopAtEnd(__func__);
        return nullptr;
    }
    quint16 fieldType = 0;
    quint16 dataType = 0;
    quint32 operatorType = 0;
    if (!reader.read(fieldType, __func__) || !reader.read(dataType, __func__))
        return nullptr;
    const QVariant value = reader.readValue(__func__, 0);
    if (!reader.read(operatorType, __func__))
        return nullptr;

    if (!ExpressionFieldRegistry::isKnownFieldType(fieldType)) {
        DLOG(FATAL, "[%1] Unknown field type: %2. Invalid expression rule.", __func__, fieldType);
        return nullptr;
    }
    if (!isKnownDataType(dataType)) {
        DLOG(FATAL, "[%1] Unknown data type: %2. Invalid expression rule.", __func__, dataType);
        return nullptr;
    }
    if (!ExpressionOperatorRegistry::isKnownOperatorType(operatorType)) {
        DLOG(FATAL, "[%1] Unknown expression operator type: %2. Invalid expression rule.", __func__, operatorType);
        return nullptr;
    }

    const auto type = static_cast<ExpressionField::Type>(fieldType);
    auto rule = std::make_unique<ExpressionRule>();
    rule->setFieldType(type);
    rule->setOperatorType(static_cast<ExpressionOperator::Type>(operatorType));
    rule->setValue(value);
    const std::shared_ptr<ExpressionField>& field = rule->field();
    if (!field) {
        DLOG(FATAL, "[%1] Could not construct field: %2. Invalid expression rule.", __func__, fieldType);
        return nullptr;
    }
    const ExpressionDataType expressionDataType(static_cast<ExpressionDataType::Type>(dataType));
    if (!field->isAllowedDataType(expressionDataType)) {
        DLOG(FATAL, "[%1] The data type \"%2\" is not allowed for field type \"%3\". Invalid expression rule.",
             __func__, expressionDataType.name(), ExpressionFieldRegistry::displayName(type));
        return nullptr;
    }
    field->setDataType(expressionDataType);
    return rule;
}
