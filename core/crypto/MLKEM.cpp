#include "core/crypto/MLKEM.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/Signatures.h"
#include "core/foundation/Qstr.h"

#include <openssl/x509.h>

#include <stdexcept>

using namespace BV::crypto;

namespace {

// The library's reason for the failure, or the missing algorithm when that is why.
QString failureReason()
{
    const QString reason = firstErrorReason();
    if (!MLKEM::isAvailable())
        return qstr("%1 is not available in this OpenSSL", MLKEM::kAlgorithm);
    return reason.isEmpty() ? QStringLiteral("no key") : reason;
}

[[noreturn]] void failWith(const char* format)
{
    throw std::logic_error(qstr(format, failureReason()).toStdString());
}

} // namespace

bool MLKEM::isAvailable()
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    EVP_KEYMGMT* management = EVP_KEYMGMT_fetch(nullptr, kAlgorithm, nullptr);
    EVP_KEYMGMT_free(management);
    return management != nullptr;
}

MLKEM::Key MLKEM::generatePrivateKey()
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, kAlgorithm, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &key) != 1)
        return {};
    return Key(key);
}

BioPtr MLKEM::publicDerBIO(const EVP_PKEY* key)
{
    ClearErrorsOnExit clearErrors;
    BioPtr buffer = getBIO({});
    if (!key || !buffer || i2d_PUBKEY_bio(buffer.get(), key) != 1)
        return {};
    return buffer;
}

QByteArray MLKEM::publicDerBytes(const EVP_PKEY* key)
{
    const BioPtr buffer = publicDerBIO(key);
    return getData(buffer.get());
}

MLKEM::Key MLKEM::publicKey(const EVP_PKEY* key)
{
    ClearErrorsOnExit clearErrors;
    const QByteArray der = publicDerBytes(key);
    if (der.isEmpty())
        return {};
    const unsigned char* cursor = bytesOf(der);
    return Key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

AESAndCipheredSignedKey MLKEM::generateAESAndCipheredSignedKey(EVP_PKEY* peerPublicKey, const QSslKey& signingKey)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    const KeyContextPtr context(peerPublicKey ? EVP_PKEY_CTX_new(peerPublicKey, nullptr) : nullptr);
    if (!context || EVP_PKEY_encapsulate_init(context.get(), nullptr) != 1)
        failWith("ML-KEM encapsulation init failed: %1");
    size_t cipheredLength = 0;
    size_t secretLength = 0;
    if (EVP_PKEY_encapsulate(context.get(), nullptr, &cipheredLength, nullptr, &secretLength) != 1)
        failWith("ML-KEM getting lengths failed: %1");
    AESAndCipheredSignedKey result;
    result.cipheredKey = QByteArray(static_cast<qsizetype>(cipheredLength), '\0');
    result.aesKey = QByteArray(static_cast<qsizetype>(secretLength), '\0');
    if (EVP_PKEY_encapsulate(context.get(), bytesOf(result.cipheredKey), &cipheredLength, bytesOf(result.aesKey),
                             &secretLength)
        != 1)
        failWith("ML-KEM encapsulation failed: %1");
    result.cipheredKey.truncate(static_cast<qsizetype>(cipheredLength));
    result.aesKey.truncate(static_cast<qsizetype>(secretLength));
    result.signature = PrivateKeySigner(signingKey.toPem()).sign(result.cipheredKey);
    return result;
}

QByteArray MLKEM::decapsulateAESKey(EVP_PKEY* privateKey, const QSslKey& verifyingKey, const QByteArray& cipheredKey,
                                    const QByteArray& signature)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    if (!PrivateKeySignatureVerifier(verifyingKey).verify(cipheredKey, signature))
        throw std::runtime_error("ML-KEM failed to check signature of ciphered AES key");
    const KeyContextPtr context(privateKey ? EVP_PKEY_CTX_new(privateKey, nullptr) : nullptr);
    if (!context || EVP_PKEY_decapsulate_init(context.get(), nullptr) != 1)
        throw std::logic_error("ML-KEM decapsulation init failed");
    size_t secretLength = 0;
    if (EVP_PKEY_decapsulate(context.get(), nullptr, &secretLength, bytesOf(cipheredKey),
                             static_cast<size_t>(cipheredKey.size()))
        != 1)
        throw std::logic_error("ML-KEM getting secret length failed");
    QByteArray secret(static_cast<qsizetype>(secretLength), '\0');
    if (EVP_PKEY_decapsulate(context.get(), bytesOf(secret), &secretLength, bytesOf(cipheredKey),
                             static_cast<size_t>(cipheredKey.size()))
        != 1)
        throw std::runtime_error("ML-KEM decapsulation failed (Invalid ciphertext or key)");
    secret.truncate(static_cast<qsizetype>(secretLength));
    return secret;
}
