#include "kiosk/models/JsonFields.h"

#include <cmath>

namespace kiosk {

void throwWrongType(const QString& key, const char* expected)
{
    throw ModelFormatException(QStringLiteral("expected the key \"%1\" to be %2").arg(key, QLatin1String(expected)));
}

bool isAbsent(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull();
}

std::optional<QString> optionalText(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (isAbsent(value))
        return std::nullopt;
    if (!value.isString())
        throwWrongType(key, "a string");
    return value.toString();
}

QString requiredText(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString())
        throwWrongType(key, "a string");
    return value.toString();
}

bool requiredFlag(const QJsonObject& json, const QString& key)
{
    const QJsonValue value = json.value(key);
    if (!value.isBool())
        throwWrongType(key, "a boolean");
    return value.toBool();
}

std::optional<qint64> integerOf(const QJsonValue& value)
{
    // Beyond 2^53 a double no longer holds every whole number.
    constexpr double kLargestExact = 9007199254740992.0;
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (number != std::floor(number) || std::abs(number) > kLargestExact)
        return std::nullopt;
    return static_cast<qint64>(number);
}

qint64 requiredInteger(const QJsonObject& json, const QString& key)
{
    const std::optional<qint64> number = integerOf(json.value(key));
    if (!number)
        throwWrongType(key, "an integer");
    return *number;
}

} // namespace kiosk
