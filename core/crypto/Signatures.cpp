#include "core/crypto/Signatures.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"
#include "core/foundation/Qstr.h"

#include <stdexcept>

using namespace BV::crypto;

namespace {

// Signatures of every supported key type fit.
constexpr size_t kSignatureBufferSize = 8192;

// SHA-256, except for ML-DSA keys, which take no separate digest.
const EVP_MD* digestFor(const EVP_PKEY* key)
{
    return keyAlgorithm(key) == kMlDsaKeyAlgorithm ? nullptr : CryptoInitializer::sha256();
}

// A private copy of an initialised context.
DigestContextPtr duplicate(const EVP_MD_CTX* context)
{
    DigestContextPtr copy(EVP_MD_CTX_new());
    if (!copy || EVP_MD_CTX_copy_ex(copy.get(), context) != 1)
        return {};
    return copy;
}

} // namespace

PrivateKeySigner::PrivateKeySigner(const QByteArray& privateKeyPem)
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    QString reason;
    const KeyPtr key = loadPrivateKey(privateKeyPem, &reason);
    if (!key)
        throw std::logic_error(qstr("PrivateKeySigner private key could not be loaded: %1", reason).toStdString());
    m_context.reset(EVP_MD_CTX_new());
    if (!m_context || EVP_DigestSignInit(m_context.get(), nullptr, digestFor(key.get()), nullptr, key.get()) != 1)
        throw std::logic_error(
            qstr("PrivateKeySigner private key could not be loaded: %1", firstErrorReason()).toStdString());
}

PrivateKeySigner::~PrivateKeySigner() = default;

QByteArray PrivateKeySigner::sign(const QByteArray& data) const
{
    ClearErrorsOnExit clearErrors;
    const DigestContextPtr context = duplicate(m_context.get());
    QByteArray signature(static_cast<qsizetype>(kSignatureBufferSize), '\0');
    size_t length = kSignatureBufferSize;
    if (!context
        || EVP_DigestSign(context.get(), bytesOf(signature), &length, bytesOf(data),
                          static_cast<size_t>(data.size()))
            != 1)
        throw std::logic_error(qstr("Failed to sign data with private key %1", firstErrorReason()).toStdString());
    signature.truncate(static_cast<qsizetype>(length));
    return signature;
}

PrivateKeySignatureVerifier::PrivateKeySignatureVerifier(const QSslKey& publicKey)
{
    const KeyPtr key = loadPublicKey(publicKey);
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    m_context.reset(EVP_MD_CTX_new());
    if (!key || !m_context
        || EVP_DigestVerifyInit(m_context.get(), nullptr, digestFor(key.get()), nullptr, key.get()) != 1)
        throw std::logic_error("PrivateKeySignatureVerifier public key could not be loaded");
}

PrivateKeySignatureVerifier::~PrivateKeySignatureVerifier() = default;

bool PrivateKeySignatureVerifier::verify(const QByteArray& data, const QByteArray& signature) const
{
    ClearErrorsOnExit clearErrors;
    const DigestContextPtr context = duplicate(m_context.get());
    return context
        && EVP_DigestVerify(context.get(), bytesOf(signature), static_cast<size_t>(signature.size()), bytesOf(data),
                            static_cast<size_t>(data.size()))
        == 1;
}
