#pragma once

// The binary form of a protobuf message in a QByteArray, and back.

#include <QByteArray>
#include <QtGlobal>

namespace google::protobuf {
class Message;
} // namespace google::protobuf

// The serialised message, required fields not checked; empty for an empty message or one too
// large for a byte array.
QByteArray messageBytes(const google::protobuf::Message& message);

// Parses exactly `size` bytes into the message (cleared first), required fields enforced.
bool parseMessageBytes(google::protobuf::Message& message, const char* data, qint64 size);
inline bool parseMessageBytes(google::protobuf::Message& message, const QByteArray& bytes)
{
    return parseMessageBytes(message, bytes.constData(), bytes.size());
}
