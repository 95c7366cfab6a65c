#pragma once

// Members of a JSON object that the server or the daemon filled, read with their type checked.
// A member of the wrong type, or a required one that is absent, throws ModelFormatException
// ("expected the key "name" to be a string").

#include "kiosk/async/Errors.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kiosk {

class ModelFormatException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    ModelFormatException* clone() const override { return new ModelFormatException(*this); }
};

[[noreturn]] void throwWrongType(const QString& key, const char* expected);

// Absent or null.
bool isAbsent(const QJsonValue& value);
// None when absent or null.
std::optional<QString> optionalText(const QJsonObject& json, const QString& key);
QString requiredText(const QJsonObject& json, const QString& key);
bool requiredFlag(const QJsonObject& json, const QString& key);
// A JSON number that is a whole number a double holds exactly.
qint64 requiredInteger(const QJsonObject& json, const QString& key);
std::optional<qint64> integerOf(const QJsonValue& value);

} // namespace kiosk
