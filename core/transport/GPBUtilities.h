#pragma once

// Length-prefixed protobuf frames in binary and JSON form, message/byte-array conversions and
// reflection helpers.
//
// A frame is a 32-bit big-endian body length N followed by N bytes of body: the message's binary
// serialisation, or the UTF-8 text of its protobuf JSON form. Frames follow one another directly.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <google/protobuf/io/zero_copy_stream.h>

#include <limits>
#include <string>

class QDataStream;
class QIODevice;
class QTcpSocket;

namespace google::protobuf {
class FieldDescriptor;
class Message;
class Reflection;
} // namespace google::protobuf

namespace BV {

class GPBUtilities {
public:
    using Message = google::protobuf::Message;

    enum ReadStatus : int {
        Incomplete = 0,  // fewer bytes than the frame needs are available; nothing consumed
        Ok = 1,          // one whole frame consumed and its body parsed
        Error = 2,       // length above the limit (nothing consumed), or the body did not parse
                         // (the whole frame consumed)
    };

    static constexpr quint32 kNoSizeLimit = std::numeric_limits<quint32>::max();

    // Binary serialisation; empty for a null pointer or an empty message. Required fields play no part.
    static QByteArray convertToByteArray(const Message& message);
    static QByteArray convertToByteArray(const Message* message);

    // Parse the whole of the bytes, required fields enforced.
    static bool parseMessage(Message& message, const QByteArray& bytes);
    static bool parseMessage(Message& message, const std::string& bytes);
    static bool parseMessage(Message& message, const char* data, quint32 size);
    // Parse a body of `size` bytes read from the device in chunks of at most 512 KiB. On failure
    // the rest of the body is read and dropped, so the device stands at the next frame.
    static bool parseMessage(Message& message, QIODevice* device, qint64 size);

    static ReadStatus readMessageFromDevice(QIODevice* device, Message& message, bool wait, int timeoutMs,
                                            quint32 maxSize = kNoSizeLimit);
    static bool writeMessage(const Message& message, QIODevice* device, int timeoutMs, bool quiet = false);
    static bool writeMessageNoWait(const Message& message, QIODevice* device);

    static ReadStatus readJsonMessageFromDevice(QIODevice* device, Message& message, bool wait, int timeoutMs,
                                                quint32 maxSize = kNoSizeLimit);
    static bool writeJsonMessageNoWait(const Message& message, QIODevice* device);
    // Parses JSON text into the message; a failure is dropped.
    static void convertFromJson(Message* message, const QByteArray& bytes);

    // The kiosk protocol's JSON form, shared by every party of the kiosk channel. Printing: with
    // whitespace, lowerCamelCase names, enums by name, 64-bit integers quoted, unset fields left
    // out. Parsing: unknown members ignored, enum names matched as written. Required fields are
    // neither checked when printing nor enforced when parsing.
    static bool messageToJson(const Message& message, std::string* json);
    static bool jsonToMessage(const std::string& json, Message* message);

    // Reflection helpers.
    static QString fieldName(const Message& message, int number);
    static QString displayName(const Message& message, const QString& name);
    static QString displayName(const google::protobuf::FieldDescriptor* field);
    static QList<QPair<QString, QString>> fieldList(const Message& message, bool includeRepeated);
    static QVariant valueFromField(const google::protobuf::Reflection* reflection, const Message& message,
                                   const google::protobuf::FieldDescriptor* field);
    static void setFieldValue(const google::protobuf::Reflection* reflection, Message& message,
                              const google::protobuf::FieldDescriptor* field, const QVariant& value);
    static QVariantMap variantMapFromMessage(const Message& message);
    static QString addCaps(const QString& text);
    static QString underscoresToSpaces(const QString& text);
};

// Frame header: on Ok, the 4 length bytes are consumed and `size` is the body length.
GPBUtilities::ReadStatus prepareReadMessageFromDevice(QIODevice* device, bool wait, int timeoutMs, quint32& size,
                                                      quint32 maxSize);
bool writeMessageImpl(const google::protobuf::Message& message, QIODevice* device, int timeoutMs,
                      bool waitForWritten, bool quiet);
bool writeByteArrayImpl(const QByteArray& bytes, QIODevice* device, int timeoutMs, bool waitForWritten, bool quiet);

// Date and technology fields become texts or date-times; other values stay numbers.
QVariant checkIntValue(const google::protobuf::FieldDescriptor* field, qint32 value);
QVariant checkIntValue(const google::protobuf::FieldDescriptor* field, quint32 value);

// Delivers exactly one frame body from a device, in chunks of at most 512 KiB.
class BVSocketInputStream : public google::protobuf::io::ZeroCopyInputStream {
public:
    static constexpr int kChunkSize = 524288;

    BVSocketInputStream(QIODevice* device, qint64 limit);
    ~BVSocketInputStream() override;

    bool Next(const void** data, int* size) override;
    void BackUp(int count) override;
    bool Skip(int count) override;
    int64_t ByteCount() const override;

    // Reads and drops what is left of the body; false when the device runs dry first.
    bool skipRest();

private:
    bool fill();

    QIODevice* m_device;
    QByteArray m_buffer;
    int m_bufferBytes = 0;
    int m_position = 0;
    qint64 m_limit;
    qint64 m_count = 0;
};

} // namespace BV

// Length in the stream's byte order, then the serialised bytes; throws std::runtime_error on a short write.
QDataStream& operator<<(QDataStream& stream, const google::protobuf::Message& message);
// One binary frame, waiting 30000 ms; throws std::runtime_error unless the status is Ok.
QTcpSocket& operator>>(QTcpSocket& socket, google::protobuf::Message& message);
