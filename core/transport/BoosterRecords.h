#pragma once

// The fixed records of the legacy request protocol: the 32-byte request record, the reply
// record of 20 or 44 bytes and the 56-byte server reply. On the wire every field is big-endian.

#include "core/transport/RequestCodes.h"

#include <QDataStream>
#include <QString>

#include <array>

class BoosterReply;

class BoosterRequest {
public:
    static constexpr int kSize = 32;

    // Magic "BrVa", every other field zero.
    BoosterRequest() = default;

    // Magic, code and word 2, platform and kind bytes, two zero bytes, words 4 to 7; returns 32.
    int toStream(QDataStream& stream) const;
    // Waits for 32 bytes on the stream's device, then reads them; 0 when the device closes or a
    // wait fails (the fields are then not read), else 32.
    int fromStream(QDataStream& stream);

    bool isValid() const;
    bool needsReply2() const;
    bool needsWorkerThread() const;
    // The reply-record version the code implies.
    int getReplyVersion() const;
    // Version, magic, code, bytes 8-11 and platform byte of a reply to this request.
    void configReply(BoosterReply& reply) const;
    int getSize() const { return kSize; }
    QString debugString() const;

    quint32 magic = BV::kBoosterMagic;
    quint32 requestType = 0;
    quint32 versionUserId = 0;  // word 2
    quint8 platform = 0;
    quint8 kind = 0;
    quint32 word4 = 0;
    quint32 word5 = 0;
    quint32 word6 = 0;
    quint32 word7 = 0;
};

class BoosterReply {
public:
    enum REPLY_VERSION : quint8 { REPLY_V1 = 1, REPLY_V2 = 2 };
    static constexpr int v1Size_ = 20;
    static constexpr int v2Size_ = 44;

    // Magic "BrVa", every wire field zero.
    explicit BoosterReply(REPLY_VERSION version = REPLY_V1);
    // Every field zero, then the request's configReply.
    explicit BoosterReply(const BoosterRequest& request);

    // 1 for "dlFi" and "gFIn", 2 for "dLAF", "dlFI" and "gFIN" (stored); else the stored version.
    REPLY_VERSION getReplyVersion() const;
    void setReplyVersion(REPLY_VERSION version) { m_version = version; }
    int size() const { return m_version == REPLY_V2 ? v2Size_ : v1Size_; }

    // Data length; version 1 carries only the low half.
    quint64 dataLength() const;
    void setDataLength(quint64 length);

    // Returns 20 or 44.
    int toStream(QDataStream& stream) const;
    // Waits for 20 or 44 bytes (by the stored version); 0 when the device closes or a wait fails.
    int fromStream(QDataStream& stream);

    quint32 magic = BV::kBoosterMagic;
    quint32 requestType = 0;
    quint32 one = 0;             // bytes 8-11: 1 in every reply that is built
    quint32 dataLengthLow = 0;
    qint16 status = 0;           // 0 ok, -1 not found, -5 busy, -6 no disk space
    quint8 platform = 0;         // or the fork letter of a missing "dLAF" file
    // Version 2 only.
    quint32 dataLengthHigh = 0;  // or the number of a missing "dLAF" file
    quint32 fileVersion = 0;     // the version of a missing "dLAF" file
    quint32 crc = 0;             // CRC-32 of the file on the upstream
    std::array<quint32, 3> reserved {};

private:
    mutable REPLY_VERSION m_version = REPLY_V1;
};

// Fourteen 32-bit words; word 0 the magic, word 1 the code, the others by code.
class serverReply {
public:
    static constexpr int kWords = 14;
    static constexpr int kSize = kWords * 4;

    // All words zero, the magic included.
    serverReply() = default;
    // Magic "BrVa", the request's code, zeros.
    explicit serverReply(const BoosterRequest& request);

    quint32 magic() const { return words[0]; }
    quint32 requestType() const { return words[1]; }

    void hton();
    void ntoh();

    std::array<quint32, kWords> words {};
};

// Big-endian copy of the 56 bytes; throws std::runtime_error when a write fails.
QDataStream& operator<<(QDataStream& stream, const serverReply& reply);
// 56 raw bytes into host order; throws std::runtime_error on a short read.
QDataStream& operator>>(QDataStream& stream, serverReply& reply);
