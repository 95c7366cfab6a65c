#pragma once

// The value encodings and enum conversions that the generated record classes share, and the
// test for the field keys whose values never reach a log.

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <QVariantList>

namespace BV::Records {

// A null text as the null variant, every other text as it is.
QVariant nullableText(const QString& text);
// A valid date-time in UTC as "yyyy-MM-ddTHH:mm:ssZ" (milliseconds dropped); otherwise the
// null variant for a nullable field and an empty text for another.
QVariant dateTimeValue(const QDateTime& dateTime, bool nullable);
// A valid date as "yyyy-MM-dd"; an invalid one as the null variant.
QVariant dateValue(const QDate& date);
// The value as a list; texts and bytes (which Qt would split into characters) and every other
// value that is no list give an empty list.
QVariantList listValue(const QVariant& value);

// Enumerator number from a server value: its place in the table, or the count.
quint8 enumFromInteger(long long value, const long long* values, int count);
quint8 enumFromText(const QString& value, const char16_t* const* values, int count);
// Server value of an enumerator: 0 or a null text outside the table.
long long integerFromEnum(quint8 enumerator, const long long* values, int count);
QString textFromEnumValue(quint8 enumerator, const char16_t* const* values, int count);
// Display text of an enumerator; a null pointer outside the table.
const char* displayText(quint8 enumerator, const char* const* texts, int count);

// True for the keys that the definitions mark secret (generated from them).
bool isSecretFieldKey(QStringView key);

} // namespace BV::Records
