#pragma once

// Hand-built binary forms, to compare with what the generated classes write.

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

namespace bvtest::wire {

inline std::string varint(uint64_t value)
{
    std::string out;
    do {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value);
    return out;
}

// A varint field; negative int32 and int64 values go through static_cast<uint64_t>.
inline std::string vf(int field, uint64_t value)
{
    return varint(static_cast<uint64_t>(field) << 3) + varint(value);
}

// A length-delimited field (string, bytes, message, packed list).
inline std::string lf(int field, const std::string& payload)
{
    return varint(static_cast<uint64_t>(field) << 3 | 2) + varint(payload.size()) + payload;
}

// The bytes as hex pairs separated by blanks: "0a 00".
inline std::string hex(const std::string& bytes)
{
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toHex(' ').toStdString();
}

// Bytes written as hex pairs: "10 00".
inline std::string hx(const char* text)
{
    const QByteArray bytes = QByteArray::fromHex(QByteArray(text).replace(' ', ""));
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// The field numbers of a binary form, in the order written.
inline std::vector<int> tagsOf(const std::string& bytes)
{
    namespace pb = google::protobuf;
    std::vector<int> numbers;
    pb::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    while (const uint32_t tag = in.ReadTag()) {
        numbers.push_back(static_cast<int>(pb::internal::WireFormatLite::GetTagFieldNumber(tag)));
        if (!pb::internal::WireFormatLite::SkipField(&in, tag))
            break;
    }
    return numbers;
}

} // namespace bvtest::wire
