#pragma once

// ML-KEM-768 key transport: a fresh AES key encapsulated to a peer's ML-KEM public key, the
// ciphertext signed by the sender. The algorithm is looked up by name at run time; a library
// without it gives no keys, and the operations throw with a text naming the gap.

#include "core/crypto/CryptoSupport.h"

#include <QByteArray>
#include <QSslKey>

struct AESAndCipheredSignedKey {
    QByteArray aesKey;      // the shared secret
    QByteArray cipheredKey; // the ML-KEM ciphertext carrying it
    QByteArray signature;   // over cipheredKey
};

class MLKEM {
public:
    using Key = BV::crypto::KeyPtr;

    // The library's name of the algorithm.
    static constexpr const char* kAlgorithm = "ML-KEM-768";

    // Whether the library offers ML-KEM-768.
    static bool isAvailable();

    // A new key pair; empty when generation fails or the algorithm is missing.
    static Key generatePrivateKey();
    // The public part as DER SubjectPublicKeyInfo: in a memory buffer, as bytes, read back as a
    // key holding only the public part. Empty for no key.
    static BV::crypto::BioPtr publicDerBIO(const EVP_PKEY* key);
    static QByteArray publicDerBytes(const EVP_PKEY* key);
    static Key publicKey(const EVP_PKEY* key);

    // Encapsulates a new secret to the peer's public key and signs the ciphertext with the signing
    // key; throws std::logic_error on failure.
    static AESAndCipheredSignedKey generateAESAndCipheredSignedKey(EVP_PKEY* peerPublicKey,
                                                                   const QSslKey& signingKey);
    // Checks the signature over the ciphered key with the verifying key first (std::runtime_error
    // when it is not valid), then decapsulates; std::logic_error or std::runtime_error on failure.
    static QByteArray decapsulateAESKey(EVP_PKEY* privateKey, const QSslKey& verifyingKey,
                                        const QByteArray& cipheredKey, const QByteArray& signature);
};
