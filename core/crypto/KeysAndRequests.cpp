#include "core/crypto/KeysAndRequests.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"

#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/pem.h>

using namespace BV::crypto;

namespace {

// Key generation on a context the caller made; the curve flag asks for prime256v1.
KeyPtr generateEVPPrivateKey(EVP_PKEY_CTX* context, bool setCurve)
{
    ClearErrorsOnExit clearErrors;
    if (!context || EVP_PKEY_keygen_init(context) <= 0)
        return {};
    if (setCurve && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context, NID_X9_62_prime256v1) <= 0)
        return {};
    EVP_PKEY* key = nullptr;
    if (EVP_PKEY_generate(context, &key) <= 0)
        return {};
    return KeyPtr(key);
}

QSslKey generatePrivateKey(EVP_PKEY_CTX* context, bool setCurve)
{
    const KeyPtr key = generateEVPPrivateKey(context, setCurve);
    return key ? getPrivateKey(key.get()) : QSslKey();
}

QSslKey generateKeyOfType(const char* typeName, bool setCurve)
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    const KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, typeName, nullptr));
    return generatePrivateKey(context.get(), setCurve);
}

} // namespace

namespace BV {

QSslKey generatePrivateECKey()
{
    return generateKeyOfType("EC", true);
}

QSslKey generatePrivateMLDSAKey()
{
    return generateKeyOfType("ML-DSA-87", false);
}

QByteArray generateCerticateSigningRequestFromExistingPrivateKey(const QString& commonName,
                                                                 const QByteArray& privateKeyPem)
{
    CryptoInitializer::ensureInitialized();
    ClearErrorsOnExit clearErrors;
    const KeyPtr key = loadPrivateKey(privateKeyPem);
    const RequestPtr request(X509_REQ_new());
    const NamePtr subject(X509_NAME_new());
    if (!key || !request || !subject)
        return {};
    if (X509_REQ_set_version(request.get(), 0) != 1 || X509_REQ_set_pubkey(request.get(), key.get()) != 1)
        return {};
    const QByteArray name = commonName.toUtf8();
    if (X509_NAME_add_entry_by_txt(subject.get(), "CN", V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(name.constData()),
                                   static_cast<int>(name.size()), -1, 0)
            != 1
        || X509_REQ_set_subject_name(request.get(), subject.get()) != 1)
        return {};
    if (X509_REQ_sign(request.get(), key.get(), CryptoInitializer::sha256()) <= 0)
        return {};
    const BioPtr bio = getBIO({});
    if (!bio || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1)
        return {};
    return getData(bio.get());
}

QByteArray generateCertificateSigningRequest(const QString& commonName, QFile& keyFile)
{
    CryptoInitializer::ensureInitialized();
    const QByteArray keyPem = generatePrivateECKey().toPem();
    const QByteArray request = generateCerticateSigningRequestFromExistingPrivateKey(commonName, keyPem);
    keyFile.write(keyPem);
    return request;
}

qint64 serialFromSerialNumberText(const QByteArray& serialNumber)
{
    QByteArray digits = serialNumber;
    digits.replace(':', QByteArray());
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, 16);
    return ok ? value : 0;
}

qint64 serialFromCertificate(const QSslCertificate& certificate)
{
    return serialFromSerialNumberText(certificate.serialNumber());
}

} // namespace BV
