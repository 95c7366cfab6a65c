#pragma once

// The kiosk protocol's JSON form of a message, written and read through the message's reflection
// for what is common on the channel. Each function either gives the very result of protobuf's JSON
// converter under the kiosk's options (GPBUtilities::messageToJson and jsonToMessage), or declines,
// and the converter then does the work: the text is the same either way.

#include <string>
#include <string_view>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

namespace BV::ReflectionJson {

// The text, with the converter's whitespace. Declines a message holding unknown fields,
// extensions, maps, groups, well-known types, enum numbers without a name, text that is not valid
// UTF-8, or floats while the C locale's decimal mark is not a point.
bool print(const google::protobuf::Message& message, std::string* json);

// Parses standard JSON into a fresh message (the message is replaced only on success). Declines
// whatever the converter might read otherwise or refuse: a syntax error, a member that may name a
// field in another spelling, a field given twice, a value not of the field's own JSON kind (a
// number in quotes, except for 64-bit integers; an enum by number or by an unknown name; any bytes
// value), an escaped lone surrogate, text that is not valid UTF-8, very deep nesting.
bool parse(std::string_view json, google::protobuf::Message* message);

} // namespace BV::ReflectionJson
