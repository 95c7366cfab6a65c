#pragma once

// Hand-built binary forms, to compare with what the generated classes write.

#include <QByteArray>

#include <cstdint>
#include <string>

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

} // namespace bvtest::wire
