#pragma once

// Whole numbers in parsed JSON (jsonParse, NetworkReply::json), for readers of server answers.

#include <QVariant>

#include <optional>

// The value when it is a JSON number without a fractional part that a 64-bit integer holds
// exactly; none for texts, booleans, null and everything else.
std::optional<qint64> jsonWholeNumber(const QVariant& value);

// The same, within [minimum, maximum].
std::optional<qint64> jsonWholeNumber(const QVariant& value, qint64 minimum, qint64 maximum);
