#pragma once

// The daemon's two process-wide key holders, on the provisioned key files whose paths are
// settings (core/transport/KeyFilePaths.h), and AES-256-CBC with the database key file. Reach the
// holders through BV::BVSingleton<...>::instance(); the first use reads the file and throws
// std::runtime_error to that user when it cannot.

#include "core/crypto/KeyCryptography.h"

#include <QByteArray>
#include <QString>

// RSA-OAEP with the provisioned private key (DER): "Error loading private key" when the file is
// missing or empty.
class BvcldCryptography {
public:
    BvcldCryptography();

    AsymmetricKeyCryptography& cryptography() { return m_cryptography; }
    QByteArray encrypt(const QByteArray& data) const { return m_cryptography.encrypt(data); }
    QByteArray decrypt(const QByteArray& data) const { return m_cryptography.decrypt(data); }

private:
    AsymmetricKeyCryptography m_cryptography;
};

// AES-256-CBC with the provisioned symmetric key file: "Cannot open db encryption key file <path>"
// when it is missing.
class SymmetricBvcldCryptography {
public:
    SymmetricBvcldCryptography();

    SymmetricKeyCryptography& cryptography() { return m_cryptography; }
    QByteArray encrypt(const QByteArray& data) const { return m_cryptography.encrypt(data); }
    QByteArray decrypt(const QByteArray& data) const { return m_cryptography.decrypt(data); }

private:
    SymmetricKeyCryptography m_cryptography;
};

namespace BV {

// Empty data gives an empty result without reading a key file. Key-file errors reach the caller;
// a cipher failure is logged at FATAL and gives an empty result, except in
// decryptUsingDBEncryptionKeyFile, which lets every error through.
QByteArray encryptUsingDBEncryptionKey(const QByteArray& data);
QByteArray decryptUsingDBEncryptionKey(const QByteArray& data);
QByteArray encryptUsingDBEncryptionKeyFile(const QString& keyFilePath, const QByteArray& data);
QByteArray decryptUsingDBEncryptionKeyFile(const QString& keyFilePath, const QByteArray& data);

} // namespace BV
