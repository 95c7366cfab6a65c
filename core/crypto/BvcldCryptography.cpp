#include "core/crypto/BvcldCryptography.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/transport/DataPaths.h"
#include "core/transport/KeyFilePaths.h"
#include "platform/PlatformRoot.h"

#include <stdexcept>

BvcldCryptography::BvcldCryptography()
{
    // A missing file reads as empty data, which the key reader refuses.
    m_cryptography.initWithDER(dataFromFile(BV::bvcldPrivateKeyPath()));
}

SymmetricBvcldCryptography::SymmetricBvcldCryptography()
{
    m_cryptography.initWithAES(BV::bvcldSymmetricKeyPath());
}

namespace BV {

namespace {

QString databaseKeyPath()
{
    return Platform::path(getDBEncryptionKeyPath());
}

} // namespace

QByteArray encryptUsingDBEncryptionKeyFile(const QString& keyFilePath, const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    SymmetricKeyCryptography cryptography;
    cryptography.initWithAES(keyFilePath);
    try {
        return cryptography.encrypt(data);
    } catch (const std::runtime_error& error) {
        DLOG(FATAL, "[%1] Cannot encrypt data: %2", "encryptUsingDBEncryptionKeyFile", error.what());
        return {};
    }
}

QByteArray encryptUsingDBEncryptionKey(const QByteArray& data)
{
    return encryptUsingDBEncryptionKeyFile(databaseKeyPath(), data);
}

QByteArray decryptUsingDBEncryptionKey(const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    SymmetricKeyCryptography cryptography;
    cryptography.initWithAES(databaseKeyPath());
    try {
        return cryptography.decrypt(data);
    } catch (const std::runtime_error& error) {
        DLOG(FATAL,
             "[%1] Cannot decrypt data: %2\n    (Is the encryption key [db_symmetric_key.aes] stale or incorrect?)",
             "decryptUsingDBEncryptionKey", error.what());
        return {};
    }
}

QByteArray decryptUsingDBEncryptionKeyFile(const QString& keyFilePath, const QByteArray& data)
{
    if (data.isEmpty())
        return {};
    SymmetricKeyCryptography cryptography;
    cryptography.initWithAES(keyFilePath);
    return cryptography.decrypt(data);
}

} // namespace BV
