#pragma once

// Data the daemon keeps on disk: AES-256-CBC with the key and IV of a key file, and RSA-OAEP
// with a private key in DER form. Both throw std::runtime_error on every failure.
//
// Key file: the 32-byte key, the separator "\n__sep__\n", the 16-byte IV (57 bytes in all).
// CBC ciphertext: PKCS#7-padded blocks, nothing else; the same data under the same key file
// always gives the same bytes. RSA ciphertext: k-byte blocks (k the key's size in bytes), each
// the OAEP encryption of up to k - 42 bytes.

#include <QByteArray>
#include <QString>

#include <memory>

class SymmetricKeyCryptography_private;
class AsymmetricKeyCryptography_private;

class SymmetricKeyCryptography {
public:
    SymmetricKeyCryptography();
    ~SymmetricKeyCryptography();

    // Reads a key file: "Cannot open db encryption key file <path>" when it does not open;
    // "Invalid db encryption key file" without the separator or with parts other than 32 and 16
    // bytes.
    void initWithAES(const QString& keyFilePath);
    // A 32-byte key and a 16-byte IV; other lengths throw.
    void initWithAES(const QByteArray& key, const QByteArray& iv);

    QByteArray encrypt(const QByteArray& data) const;
    QByteArray decrypt(const QByteArray& data) const;

    SymmetricKeyCryptography(const SymmetricKeyCryptography&) = delete;
    SymmetricKeyCryptography& operator=(const SymmetricKeyCryptography&) = delete;

private:
    std::unique_ptr<SymmetricKeyCryptography_private> d;
};

class AsymmetricKeyCryptography {
public:
    AsymmetricKeyCryptography();
    ~AsymmetricKeyCryptography();

    // A PKCS#8 or traditional RSA private key; "Error loading private key" for empty input.
    void initWithDER(const QByteArray& der);

    // "Keys not correctly initialized" before initWithDER.
    QByteArray encrypt(const QByteArray& data) const;
    // Also "Error decrypting data" for input that is empty or not whole k-byte blocks.
    QByteArray decrypt(const QByteArray& data) const;

    AsymmetricKeyCryptography(const AsymmetricKeyCryptography&) = delete;
    AsymmetricKeyCryptography& operator=(const AsymmetricKeyCryptography&) = delete;

private:
    std::unique_ptr<AsymmetricKeyCryptography_private> d;
};
