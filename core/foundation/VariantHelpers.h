#pragma once

// Id-collection conversions, variant ordering and emptiness, and clock-value conversions.

#include "core/foundation/Ucgid.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QTime>
#include <QVariant>

#include <vector>

struct Time12Hour {
    int hour = 12;  // 1 to 12
    bool pm = false;
    friend bool operator==(const Time12Hour&, const Time12Hour&) = default;
};

// Ascending id order; an id 0 becomes an invalid variant.
QList<QVariant> convertIdSetToVariantList(const QSet<ucgid_t>& ids);
QList<QVariant> convertIdVectorToVariantList(const std::vector<ucgid_t>& ids);
std::vector<ucgid_t> convertVariantListToIdVector(const QList<QVariant>& values);
QSet<quint32> adminIDsFromVariantList(const QList<QVariant>& values);

// "column IN (1,2,3)"; the empty text for an empty set. The column text goes in unchanged:
// pass only column names of your own.
QString inSQLString(const QString& column, const QSet<quint32>& ids);

bool intersects(const QSet<ucgid_t>& first, const QSet<ucgid_t>& second);

// A strict weak order over variants of any type: values without type last; values that read as
// date-times (texts too) first, chronologically; values that read as numbers (texts too) among
// the numbers; the rest by category, same types by their own order, else as text.
bool variantLess(const QVariant& a, const QVariant& b, Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive,
                 bool localeAware = false);

// True for no value: no type, empty text or bytes, invalid date or time, null date-time.
bool isVariantNull(const QVariant& value);

Time12Hour convertFrom24Hour(int hour);
int convertFrom12Hour(const Time12Hour& time);
int QTimeToMinutes(const QTime& time);
QTime minutesToQTime(int minutes);
