#include "records/RecordSupport.h"

namespace BV::Records {

QVariant nullableText(const QString& text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

QVariant dateTimeValue(const QDateTime& dateTime, bool nullable)
{
    if (!dateTime.isValid())
        return nullable ? QVariant() : QVariant(QStringLiteral(""));
    // Whole seconds: ISODate leaves the milliseconds out.
    return QVariant(dateTime.toUTC().toString(Qt::ISODate));
}

QVariant dateValue(const QDate& date)
{
    return date.isValid() ? QVariant(date.toString(Qt::ISODate)) : QVariant();
}

QVariantList listValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantList:
        return value.toList();
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return {};
    default:
        return value.canConvert<QVariantList>() ? value.toList() : QVariantList();
    }
}

quint8 enumFromInteger(long long value, const long long* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (values[i] == value)
            return static_cast<quint8>(i);
    }
    return static_cast<quint8>(count);
}

quint8 enumFromText(const QString& value, const char16_t* const* values, int count)
{
    for (int i = 0; i < count; ++i) {
        if (QStringView(values[i]) == value)
            return static_cast<quint8>(i);
    }
    return static_cast<quint8>(count);
}

long long integerFromEnum(quint8 enumerator, const long long* values, int count)
{
    return enumerator < count ? values[enumerator] : 0;
}

QString textFromEnumValue(quint8 enumerator, const char16_t* const* values, int count)
{
    return enumerator < count ? QStringView(values[enumerator]).toString() : QString();
}

const char* displayText(quint8 enumerator, const char* const* texts, int count)
{
    return enumerator < count ? texts[enumerator] : nullptr;
}

} // namespace BV::Records
