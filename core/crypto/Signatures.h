#pragma once

// Signing with a private key and verifying with a public key: SHA-256 for every key type except
// ML-DSA, whose keys sign the message itself. One initialised context per object; each call works
// on a private copy of it, so one object serves many calls and threads.

#include "core/crypto/CryptoSupport.h"

#include <QByteArray>
#include <QSslKey>

class PrivateKeySigner {
public:
    // PEM without pass phrase; throws std::logic_error ("PrivateKeySigner private key could not
    // be loaded...", never with key bytes) when it does not read or the context does not start.
    explicit PrivateKeySigner(const QByteArray& privateKeyPem);
    ~PrivateKeySigner();

    // The signature in the library's form for the key type (DER ECDSA, PKCS#1 v1.5, raw ML-DSA);
    // throws std::logic_error "Failed to sign data with private key ..." on failure.
    QByteArray sign(const QByteArray& data) const;

    PrivateKeySigner(const PrivateKeySigner&) = delete;
    PrivateKeySigner& operator=(const PrivateKeySigner&) = delete;

private:
    BV::crypto::DigestContextPtr m_context;
};

class PrivateKeySignatureVerifier {
public:
    // Throws std::logic_error "PrivateKeySignatureVerifier public key could not be loaded" when
    // the key is missing or unusable.
    explicit PrivateKeySignatureVerifier(const QSslKey& publicKey);
    ~PrivateKeySignatureVerifier();

    // True only for a valid signature of the data; a malformed signature is false.
    bool verify(const QByteArray& data, const QByteArray& signature) const;

    PrivateKeySignatureVerifier(const PrivateKeySignatureVerifier&) = delete;
    PrivateKeySignatureVerifier& operator=(const PrivateKeySignatureVerifier&) = delete;

private:
    BV::crypto::DigestContextPtr m_context;
};
