#include "core/foundation/VariantHelpers.h"

#include "core/foundation/Qstr.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>

#include <algorithm>

namespace {

int categoryOf(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QDateTime:
        return 0;
    case QMetaType::QDate:
        return 1;
    case QMetaType::QTime:
        return 2;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return 3;
    case QMetaType::Bool:
        return 4;
    case QMetaType::QString:
        return 5;
    default:
        return 6;
    }
}

QDate dateFromText(const QString& text, const QLocale& locale)
{
    QDate date = QDate::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = locale.toDate(text, QLocale::ShortFormat);
    if (!date.isValid())
        date = locale.toDate(text, QLocale::LongFormat);
    return date;
}

// Two-digit years read as 1900 to 1999 (the parser's own base year).
bool tryToDateTime(const QVariant& value, const QLocale& locale, QDateTime& out)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        out = QDateTime::fromString(text, Qt::ISODate);
        if (!out.isValid())
            out = locale.toDateTime(text, QLocale::ShortFormat);
        if (!out.isValid())
            out = locale.toDateTime(text, QLocale::LongFormat);
        if (out.isValid())
            return true;
        const QDate date = dateFromText(text, locale);
        if (!date.isValid())
            return false;
        out = QDateTime(date, QTime(0, 0));
        return out.isValid();
    }
    case QMetaType::QDate: {
        const QDate date = value.toDate();
        if (!date.isValid())
            return false;
        out = QDateTime(date, QTime(0, 0));
        return true;
    }
    case QMetaType::QDateTime:
        out = value.toDateTime();
        return out.isValid();
    default:
        return false;
    }
}

bool tryToDouble(const QVariant& value, double& out)
{
    if (categoryOf(value) == 3) {
        bool ok = false;
        out = value.toDouble(&ok);
        return ok;
    }
    if (value.typeId() == QMetaType::QString) {
        bool ok = false;
        out = value.toString().trimmed().toDouble(&ok);
        return ok;
    }
    return false;
}

template <class T>
bool lessAs(const QVariant& a, const QVariant& b)
{
    return a.value<T>() < b.value<T>();
}

bool sameTypeLess(const QVariant& a, const QVariant& b, Qt::CaseSensitivity caseSensitivity)
{
    switch (a.typeId()) {
    case QMetaType::Bool:
        return lessAs<bool>(a, b);
    case QMetaType::Int:
        return lessAs<qint32>(a, b);
    case QMetaType::UInt:
        return lessAs<quint32>(a, b);
    case QMetaType::LongLong:
        return lessAs<qint64>(a, b);
    case QMetaType::ULongLong:
        return lessAs<quint64>(a, b);
    case QMetaType::Double:
        return lessAs<double>(a, b);
    case QMetaType::Float:
        return lessAs<float>(a, b);
    case QMetaType::QChar:
        return a.toChar().unicode() < b.toChar().unicode();
    case QMetaType::QDate:
        return lessAs<QDate>(a, b);
    case QMetaType::QTime:
        return lessAs<QTime>(a, b);
    case QMetaType::QDateTime:
        return lessAs<QDateTime>(a, b);
    case QMetaType::QString:
        return QString::compare(a.toString(), b.toString(), caseSensitivity) < 0;
    default: {
        const QPartialOrdering order = QVariant::compare(a, b);
        return order == QPartialOrdering::Less;
    }
    }
}

} // namespace

QList<QVariant> convertIdSetToVariantList(const QSet<ucgid_t>& ids)
{
    std::vector<ucgid_t> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end());
    return convertIdVectorToVariantList(sorted);
}

QList<QVariant> convertIdVectorToVariantList(const std::vector<ucgid_t>& ids)
{
    QList<QVariant> values;
    values.reserve(static_cast<qsizetype>(ids.size()));
    for (ucgid_t id : ids)
        values.append(id.toVariant());
    return values;
}

std::vector<ucgid_t> convertVariantListToIdVector(const QList<QVariant>& values)
{
    std::vector<ucgid_t> ids;
    ids.reserve(static_cast<size_t>(values.size()));
    for (const QVariant& value : values)
        ids.push_back(ucgid_t(value.toULongLong()));
    return ids;
}

QSet<quint32> adminIDsFromVariantList(const QList<QVariant>& values)
{
    QSet<quint32> ids;
    for (const QVariant& value : values)
        ids.insert(value.toUInt());
    return ids;
}

QString inSQLString(const QString& column, const QSet<quint32>& ids)
{
    if (ids.isEmpty())
        return QString();
    QStringList numbers;
    numbers.reserve(ids.size());
    for (quint32 id : ids)
        numbers.append(QString::number(id));
    return qstr("%1 IN (%2)", column, numbers.join(QLatin1Char(',')));
}

bool intersects(const QSet<ucgid_t>& first, const QSet<ucgid_t>& second)
{
    return first.intersects(second);
}

namespace {

// Where a value sorts: every value that reads as a date-time (date-times, dates, date texts)
// before the categories, every value that reads as a number (numbers, number texts) in the
// number category, the rest in its own category. Sorting by this first keeps the order
// transitive when texts are read as dates or numbers.
struct SortKey {
    enum Kind { DateTime, Number, Other };
    Kind kind = Other;
    int rank = 0;
    QDateTime dateTime;
    double number = 0;
};

constexpr int numberCategory = 3;

SortKey sortKeyOf(const QVariant& value, const QLocale& locale)
{
    SortKey key;
    if (tryToDateTime(value, locale, key.dateTime)) {
        key.kind = SortKey::DateTime;
        key.rank = -1;
    } else if (tryToDouble(value, key.number)) {
        key.kind = SortKey::Number;
        key.rank = numberCategory;
    } else {
        key.rank = categoryOf(value);
    }
    return key;
}

} // namespace

bool variantLess(const QVariant& a, const QVariant& b, Qt::CaseSensitivity caseSensitivity, bool localeAware)
{
    if (!a.metaType().isValid())
        return false;
    if (!b.metaType().isValid())
        return true;

    const QLocale locale;
    const SortKey keyA = sortKeyOf(a, locale);
    const SortKey keyB = sortKeyOf(b, locale);
    if (keyA.rank != keyB.rank)
        return keyA.rank < keyB.rank;
    // Same-type values keep their own order, except texts that read as dates or numbers.
    if (a.typeId() == b.typeId() && a.typeId() != QMetaType::QString)
        return sameTypeLess(a, b, caseSensitivity);
    switch (keyA.kind) {
    case SortKey::DateTime:
        return keyA.dateTime < keyB.dateTime;
    case SortKey::Number:
        return keyA.number < keyB.number;
    case SortKey::Other:
        break;
    }
    if (a.typeId() == b.typeId())
        return sameTypeLess(a, b, caseSensitivity);
    if (localeAware)
        return QString::localeAwareCompare(a.toString(), b.toString()) < 0;
    return QString::compare(a.toString(), b.toString(), caseSensitivity) < 0;
}

bool isVariantNull(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QString:
        return value.toString().isEmpty();
    case QMetaType::QByteArray:
        return value.toByteArray().isEmpty();
    case QMetaType::QDate:
        return !value.toDate().isValid();
    case QMetaType::QTime:
        return !value.toTime().isValid();
    case QMetaType::QDateTime:
        return value.toDateTime().isNull();
    default:
        return value.isNull();
    }
}

Time12Hour convertFrom24Hour(int hour)
{
    if (hour == 0)
        return { 12, false };
    if (hour < 12)
        return { hour, false };
    if (hour == 12)
        return { 12, true };
    return { hour - 12, true };
}

int convertFrom12Hour(const Time12Hour& time)
{
    if (!time.pm)
        return time.hour == 12 ? 0 : time.hour;
    return time.hour == 12 ? 12 : time.hour + 12;
}

int QTimeToMinutes(const QTime& time)
{
    return time.hour() * 60 + time.minute();
}

QTime minutesToQTime(int minutes)
{
    if (minutes < 0 || minutes >= 24 * 60)
        return QTime();
    return QTime(minutes / 60, minutes % 60, 0);
}
