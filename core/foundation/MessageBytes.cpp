#include "core/foundation/MessageBytes.h"

#include <google/protobuf/message.h>

#include <climits>

QByteArray messageBytes(const google::protobuf::Message& message)
{
    const size_t size = message.ByteSizeLong();
    if (size == 0 || size > static_cast<size_t>(INT_MAX))
        return QByteArray();
    QByteArray bytes(static_cast<qsizetype>(size), Qt::Uninitialized);
    if (!message.SerializePartialToArray(bytes.data(), static_cast<int>(size)))
        return QByteArray();
    return bytes;
}

bool parseMessageBytes(google::protobuf::Message& message, const char* data, qint64 size)
{
    if (size < 0 || size > INT_MAX) {
        message.Clear();
        return false;
    }
    return message.ParseFromArray(data, static_cast<int>(size));
}
