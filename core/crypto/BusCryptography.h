#pragma once

// The message bus's primitives: AES-256-GCM over whole message bodies, random bytes for IVs,
// and the raw ECDH secret that serves as the bus key.

#include <QByteArray>
#include <QSslKey>

#include <utility>

// Length of the IV and of the tag of the bus cipher.
inline constexpr int kNatsIvLength = 12;
inline constexpr int kNatsTagLength = 16;
inline constexpr int kNatsKeyLength = 32;

// (ciphertext as long as the plaintext, 16-byte tag). Only the first 32 key bytes and 12 IV
// bytes are used; shorter ones throw std::logic_error, as does any failure of the cipher.
std::pair<QByteArray, QByteArray> encryptForNATS(const QByteArray& plaintext, const QByteArray& key,
                                                 const QByteArray& iv);
// The plaintext; std::logic_error on short inputs, a cipher failure or a tag that does not match.
QByteArray decryptForNATS(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& iv,
                          const QByteArray& tag);

// 12 bytes from the library's secure generator.
QByteArray generateRandomIV();
// `count` bytes from the library's secure generator (none for a count below 1); throws
// std::runtime_error when the generator fails.
QByteArray generateRandomBytes(int count);

namespace BV {

// The raw ECDH secret (32 bytes for two P-256 keys), neither hashed nor stretched; throws
// std::logic_error "Failed to derive common shared key: ..." on any failure.
QByteArray deriveSharedSecret(const QSslKey& privateKey, const QSslKey& peerPublicKey);

} // namespace BV
