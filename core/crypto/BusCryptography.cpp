#include "core/crypto/BusCryptography.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"
#include "core/foundation/Qstr.h"

#include <openssl/rand.h>

#include <limits>
#include <stdexcept>

using namespace BV::crypto;

namespace {

[[noreturn]] void fail(const QString& text)
{
    throw std::logic_error(text.toStdString());
}

// One update call takes an int length.
void checkUpdateLength(const QByteArray& data)
{
    if (data.size() > std::numeric_limits<int>::max())
        fail(qstr("Message of %1 bytes is too large for the bus cipher", data.size()));
}

// The cipher with the key and IV, their lengths already checked: the IV stays at GCM's 12 bytes.
bool initCipher(EVP_CIPHER_CTX* context, const QByteArray& key, const QByteArray& iv, bool encrypt)
{
    const EVP_CIPHER* cipher = CryptoInitializer::aes256();
    if (!context || !cipher)
        return false;
    return EVP_CipherInit_ex(context, cipher, nullptr, bytesOf(key), bytesOf(iv), encrypt ? 1 : 0) == 1;
}

} // namespace

std::pair<QByteArray, QByteArray> encryptForNATS(const QByteArray& plaintext, const QByteArray& key,
                                                 const QByteArray& iv)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    if (iv.size() < kNatsIvLength || key.size() < kNatsKeyLength)
        fail(qstr("Encryption for NATS init failed because of bad iv/key length: iv:%1, key:%2", iv.size(), key.size()));
    checkUpdateLength(plaintext);

    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (!initCipher(context.get(), key, iv, true))
        fail(qstr("Encryption for NATS init failed: in %1 (iv:%2, key:%3)", firstErrorReason(), iv.size(), key.size()));

    QByteArray ciphertext(plaintext.size(), Qt::Uninitialized);
    int written = 0;
    if (EVP_EncryptUpdate(context.get(), bytesOf(ciphertext), &written, bytesOf(plaintext),
                          static_cast<int>(plaintext.size()))
        != 1)
        fail(qstr("Encryption for NATS failed in EVP_EncryptUpdate %1", firstErrorReason()));
    int finished = 0;
    if (EVP_EncryptFinal_ex(context.get(), bytesOf(ciphertext) + written, &finished) != 1)
        fail(qstr("Encryption for NATS failed in EVP_EncryptFinal_ex %1", firstErrorReason()));
    ciphertext.truncate(written + finished);

    QByteArray tag(kNatsTagLength, '\0');
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kNatsTagLength, tag.data()) != 1)
        fail(qstr("Encryption for NATS: Error getting the auth tag %1", firstErrorReason()));
    return { ciphertext, tag };
}

QByteArray decryptForNATS(const QByteArray& ciphertext, const QByteArray& key, const QByteArray& iv,
                          const QByteArray& tag)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    if (iv.size() < kNatsIvLength || key.size() < kNatsKeyLength || tag.size() < kNatsTagLength)
        fail(qstr("Decryption for NATS failed because of bad iv/key/authtag length: iv:%1, key:%2, authtag:%3",
                  iv.size(), key.size(), tag.size()));
    checkUpdateLength(ciphertext);

    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    QByteArray expectedTag = tag.left(kNatsTagLength);
    if (!initCipher(context.get(), key, iv, false)
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kNatsTagLength, expectedTag.data()) != 1)
        fail(qstr("Decryption for NATS init failed: in %1", firstErrorReason()));

    QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
    int written = 0;
    if (EVP_DecryptUpdate(context.get(), bytesOf(plaintext), &written, bytesOf(ciphertext),
                          static_cast<int>(ciphertext.size()))
        != 1) {
        if (ERR_peek_error() != 0)
            fail(qstr("Decryption failed in EVP_DecryptUpdate %1", firstErrorReason()));
        fail(QStringLiteral("Decryption failed in EVP_DecryptUpdate because of bad authentication tag."));
    }
    int finished = 0;
    if (EVP_DecryptFinal_ex(context.get(), bytesOf(plaintext) + written, &finished) != 1) {
        if (ERR_peek_error() != 0)
            fail(qstr("Decryption failed in EVP_DecryptFinal_ex %1", firstErrorReason()));
        fail(QStringLiteral("Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag."));
    }
    plaintext.truncate(written + finished);
    return plaintext;
}

QByteArray generateRandomIV()
{
    return generateRandomBytes(kNatsIvLength);
}

QByteArray generateRandomBytes(int count)
{
    CryptoInitializer::ensureInitialized();
    if (count < 1)
        return {};
    ClearErrorsOnExit clearErrors;
    QByteArray bytes(count, '\0');
    if (RAND_bytes(bytesOf(bytes), count) != 1)
        throw std::runtime_error(qstr("Random generator failed: %1", firstErrorReason()).toStdString());
    return bytes;
}

namespace BV {

QByteArray deriveSharedSecret(const QSslKey& privateKey, const QSslKey& peerPublicKey)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    auto failDerivation = [](const QString& reason) {
        fail(qstr("Failed to derive common shared key: %1", reason));
    };

    QString keyError;
    const KeyPtr own = loadPrivateKey(privateKey.isNull() ? QByteArray() : privateKey.toPem(), &keyError);
    if (!own)
        failDerivation(keyError);
    const KeyContextPtr context(EVP_PKEY_CTX_new(own.get(), nullptr));
    if (!context || EVP_PKEY_derive_init(context.get()) != 1)
        failDerivation(firstErrorReason());
    const KeyPtr peer = loadPublicKey(peerPublicKey);
    if (!peer)
        failDerivation(QStringLiteral("peer public key could not be read"));
    if (EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1)
        failDerivation(firstErrorReason());

    QByteArray secret(256, '\0');
    size_t length = static_cast<size_t>(secret.size());
    if (EVP_PKEY_derive(context.get(), bytesOf(secret), &length) != 1)
        failDerivation(firstErrorReason());
    secret.truncate(static_cast<qsizetype>(length));
    return secret;
}

} // namespace BV
