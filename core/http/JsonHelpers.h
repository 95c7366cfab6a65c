#pragma once

// JSON text of variants, protobuf messages and bus payloads. Unlike QJsonDocument, these also
// write and read single values (numbers, texts, booleans).

#include <QByteArray>
#include <QJsonObject>
#include <QVariant>

namespace google::protobuf {
class Message;
}

namespace msg {
class Message;
}

// Empty bytes for a value without type; numbers and booleans as their own text; a text as a JSON
// string literal; anything else through QJsonDocument::fromVariant, compact.
QByteArray jsonSerialize(const QVariant& value);
QByteArray jsonSerialize(const QJsonObject& object);

// A JSON document as a map or list; else a single value: a quoted text, a number with a "." as
// a double, a decimal 64-bit integer, "true" or "false"; a null variant for anything else.
QVariant jsonParse(const QByteArray& bytes);

// The message's JSON form with white space and the schema's field names; 64-bit integers are
// bare numbers. Empty on failure (logged).
QByteArray toJson(const google::protobuf::Message& message);

// The top-level object of the message's data; empty when the data is not a JSON object.
QJsonObject jsonParseMessage(const msg::Message& message);
