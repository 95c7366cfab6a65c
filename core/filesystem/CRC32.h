#pragma once

// CRC-32 as zlib computes it (IEEE 802.3), started from 0, over memory, devices and files. The
// value 0 means that no CRC is available.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

namespace BV {

class CRC32 {
public:
    CRC32() = default;
    // Continues the CRC of earlier bytes.
    explicit CRC32(quint32 start)
        : m_value(start)
    {
    }

    // Feeding a stream in pieces gives the same value as feeding it at once.
    void accumulateDataToCRC32(const unsigned char* data, long long length);
    quint32 accumulateDataToCRC32(const QByteArray& bytes);

    quint32 value() const { return m_value; }
    void reset() { m_value = 0; }

private:
    quint32 m_value = 0;
};

} // namespace BV

// Feeds at most maxBytes bytes from the device's current position into crc, in 51,200-byte
// pieces. A read that gives nothing before the limit or the end sets the CRC to 0.
void getCRCFromDevice(QIODevice* device, BV::CRC32& crc, unsigned long maxBytes);
// The CRC-32 of everything from the device's current position to its end.
quint32 getCRCFromDevice(QIODevice* device);

// The CRC-32 of the whole file; 0 when it does not exist or cannot be opened.
quint32 getCRC32FromFileAtPath(const QString& path);
