#pragma once

#include <QDataStream>

namespace BV {

// Sets a stream to big-endian for the scope and restores the caller's order afterwards:
// records are big-endian whatever order the caller's stream was left in.
class BigEndianScope {
public:
    explicit BigEndianScope(QDataStream& stream)
        : m_stream(stream)
        , m_order(stream.byteOrder())
    {
        stream.setByteOrder(QDataStream::BigEndian);
    }
    ~BigEndianScope() { m_stream.setByteOrder(m_order); }

    BigEndianScope(const BigEndianScope&) = delete;
    BigEndianScope& operator=(const BigEndianScope&) = delete;

private:
    QDataStream& m_stream;
    QDataStream::ByteOrder m_order;
};

} // namespace BV
