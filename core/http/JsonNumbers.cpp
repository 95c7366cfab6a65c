#include "core/http/JsonNumbers.h"

#include <cmath>
#include <limits>

std::optional<qint64> jsonWholeNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        if (value.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return value.toLongLong();
    case QMetaType::Double: {
        // Beyond 2^53 a double no longer tells neighbouring integers apart.
        constexpr double kExact = 9007199254740992.0;
        const double number = value.toDouble();
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > kExact)
            return std::nullopt;
        return qint64(number);
    }
    default:
        return std::nullopt;
    }
}

std::optional<qint64> jsonWholeNumber(const QVariant& value, qint64 minimum, qint64 maximum)
{
    const std::optional<qint64> number = jsonWholeNumber(value);
    if (!number || *number < minimum || *number > maximum)
        return std::nullopt;
    return number;
}
