#include "core/crypto/CryptoSupport.h"

#include <QString>

#include <openssl/pem.h>

#include <cstring>

namespace BV::crypto {

BioPtr getBIO(const QByteArray& data)
{
    if (data.isEmpty())
        return BioPtr(BIO_new(BIO_s_mem()));
    return BioPtr(BIO_new_mem_buf(data.constData(), static_cast<int>(data.size())));
}

QByteArray getData(BIO* buffer)
{
    if (!buffer)
        return {};
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(buffer, &bytes);
    if (size <= 0 || !bytes)
        return {};
    return QByteArray(bytes, static_cast<qsizetype>(size));
}

KeyPtr loadPrivateKey(const QByteArray& pem, QString* error)
{
    ClearErrorsOnExit clearErrors;
    if (pem.isEmpty()) {
        if (error)
            *error = QStringLiteral("no private key");
        return {};
    }
    BioPtr bio = getBIO(pem);
    // An empty pass phrase: an encrypted key does not read, and nothing prompts for one.
    char empty[] = "";
    KeyPtr key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, empty) : nullptr);
    if (!key && error)
        *error = firstErrorReason();
    return key;
}

KeyPtr loadPrivateKey(const QSslKey& key)
{
    if (key.isNull())
        return {};
    return loadPrivateKey(key.toPem());
}

KeyPtr loadPublicKey(const QSslKey& key)
{
    ClearErrorsOnExit clearErrors;
    if (key.isNull())
        return {};
    const QByteArray der = key.toDer();
    if (der.isEmpty())
        return {};
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    return KeyPtr(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(der.size())));
}

X509Ptr getX509(const QByteArray& pem)
{
    ClearErrorsOnExit clearErrors;
    if (pem.isEmpty())
        return {};
    BioPtr bio = getBIO(pem);
    char empty[] = "";
    return X509Ptr(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, empty) : nullptr);
}

QByteArray pemOf(X509* certificate)
{
    if (!certificate)
        return {};
    BioPtr bio = getBIO({});
    if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1)
        return {};
    return getData(bio.get());
}

QSslKey getPrivateKey(EVP_PKEY* key)
{
    if (!key)
        return {};
    BioPtr bio = getBIO({});
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        ERR_clear_error();
        return {};
    }
    return QSslKey(getData(bio.get()), keyAlgorithm(key), QSsl::Pem, QSsl::PrivateKey);
}

QSsl::KeyAlgorithm keyAlgorithm(const EVP_PKEY* key)
{
    if (!key)
        return QSsl::Opaque;
    switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA:
        return QSsl::Rsa;
    case EVP_PKEY_DSA:
        return QSsl::Dsa;
    case EVP_PKEY_EC:
        return QSsl::Ec;
    default:
        break;
    }
    const char* name = EVP_PKEY_get0_type_name(key);
    if (name && std::strncmp(name, "ML-DSA-", 7) == 0)
        return kMlDsaKeyAlgorithm;
    return QSsl::Opaque;
}

QString firstErrorReason()
{
    const unsigned long error = ERR_peek_error();
    if (error == 0)
        return {};
    const char* reason = ERR_reason_error_string(error);
    return reason ? QString::fromUtf8(reason) : QString::number(ERR_GET_REASON(error));
}

} // namespace BV::crypto
