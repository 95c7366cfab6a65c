#include "core/inventory/CustomFieldDataType.h"

#include "core/foundation/Clock.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <set>

bool CustomFieldDataType::isValid() const
{
    switch (m_type) {
    case ComponentField::String:
    case ComponentField::Int:
    case ComponentField::DateTime:
    case ComponentField::Bool:
        return true;
    default:
        return false;
    }
}

bool CustomFieldDataType::isEnumerable() const
{
    return m_type != ComponentField::Bool;
}

QMetaType CustomFieldDataType::metaType() const
{
    switch (m_type) {
    case ComponentField::String:
        return QMetaType::fromType<QString>();
    case ComponentField::Int:
        return QMetaType::fromType<int>();
    case ComponentField::DateTime:
        return QMetaType::fromType<QDateTime>();
    case ComponentField::Bool:
        return QMetaType::fromType<bool>();
    default:
        return QMetaType();
    }
}

QVariant CustomFieldDataType::converted(const QVariant& value) const
{
    const QMetaType target = metaType();
    if (!target.isValid() || !QMetaType::canConvert(value.metaType(), target))
        return QVariant();
    switch (m_type) {
    case ComponentField::String:
        return QVariant(value.toString());
    case ComponentField::Int:
        return QVariant(value.toInt());
    case ComponentField::DateTime:
        return QVariant(value.toDateTime());
    case ComponentField::Bool:
        return QVariant(value.toBool());
    default:
        return QVariant();
    }
}

namespace {

// The value as a T: unchanged when it already is one, else the platform's conversion into a
// default T, which stays the default when the conversion fails.
template <class T>
T asKind(const QVariant& value)
{
    const QMetaType kind = QMetaType::fromType<T>();
    if (value.metaType() == kind)
        return value.value<T>();
    T result {};
    QMetaType::convert(value.metaType(), value.constData(), kind, &result);
    return result;
}

template <class T, class Less = std::less<T>>
bool anyDuplicate(const QVariantList& values)
{
    std::set<T, Less> seen;
    for (const QVariant& value : values) {
        if (!seen.insert(asKind<T>(value)).second)
            return true;
    }
    return false;
}

// Date-times as points in time; null date-times equal each other and precede the rest.
struct DateTimeLess {
    bool operator()(const QDateTime& a, const QDateTime& b) const
    {
        if (a.isNull() || b.isNull())
            return a.isNull() && !b.isNull();
        return a.toMSecsSinceEpoch() < b.toMSecsSinceEpoch();
    }
};

} // namespace

bool CustomFieldDataType::hasDuplicates(const QVariantList& values) const
{
    switch (m_type) {
    case ComponentField::String:
        return anyDuplicate<QString>(values);
    case ComponentField::Int:
        return anyDuplicate<int>(values);
    case ComponentField::DateTime:
        return anyDuplicate<QDateTime, DateTimeLess>(values);
    default:
        return false;
    }
}

QVariant CustomFieldDataType::sampleValue() const
{
    switch (m_type) {
    case ComponentField::String:
        return QVariant(QStringLiteral("Foo"));
    case ComponentField::Int:
        return QVariant(123);
    case ComponentField::DateTime:
        return QVariant(BV::Clock::current().now().toUTC());
    case ComponentField::Bool:
        return QVariant(true);
    default:
        return QVariant();
    }
}
