#pragma once

// One file entry of a whole-fileset request ("dLAF"): 48 bytes on the wire, written by the
// daemon and read by the booster engine. In memory the fields are in host order; hton turns the
// swapped fields into their wire form in place (big-endian; a 64-bit field as two 32-bit words,
// low word first) and ntoh back. toWire and fromWire copy the 48 bytes as they are.

#include <QByteArray>
#include <QtGlobal>

#include <array>

namespace BV {

struct ServerWorkItemNetwork {
    static constexpr int kSize = 48;

    quint32 reserved = 0;           // bytes 0-3
    quint32 fileNum = 0;            // bytes 4-7, swapped: the file id
    quint32 version = 0;            // bytes 8-11, swapped: the container version (fork 'F')
    signed char fork = 0;           // byte 12: 'D' data, 'R' resource
    std::array<char, 3> zero {};    // bytes 13-15
    std::array<char, 8> reserved2 {}; // bytes 16-23
    qint64 fileOffset = 0;          // bytes 24-31, swapped: where the download starts
    quint32 requestType = 0;        // bytes 32-35, swapped: unused in a file entry
    qint64 fileSize = 0;            // bytes 36-43, swapped: the fork's full size
    quint32 fileCRC = 0;            // bytes 44-47, swapped: CRC-32 of the fork, 0 for none

    void hton();
    void ntoh();
    // Six DEBUG lines.
    void print() const;

    // The fields' bytes at their offsets, unconverted.
    void toWire(char* out) const;
    static ServerWorkItemNetwork fromWire(const char* in);

    // Converted copies: the wire bytes of an entry in host order, and back.
    QByteArray wireBytes() const;
    static ServerWorkItemNetwork fromWireBytes(const char* in);
};

} // namespace BV
