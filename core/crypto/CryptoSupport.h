#pragma once

// What the certificate, key, signing and cipher code of this library shares: owning handles for
// the cryptographic library's objects, memory buffers, and the conversions between the library's
// keys and certificates and the TLS layer's QSslKey and QSslCertificate.

#include <QByteArray>
#include <QSsl>
#include <QSslKey>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace BV::crypto {

struct OpenSslFree {
    void operator()(BIO* p) const { BIO_free_all(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_REQ* p) const { X509_REQ_free(p); }
    void operator()(X509_NAME* p) const { X509_NAME_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
    void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
};

template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;
using BioPtr = Owned<BIO>;
using KeyPtr = Owned<EVP_PKEY>;
using KeyContextPtr = Owned<EVP_PKEY_CTX>;
using X509Ptr = Owned<X509>;
using RequestPtr = Owned<X509_REQ>;
using NamePtr = Owned<X509_NAME>;
using Pkcs12Ptr = Owned<PKCS12>;
using X509StackPtr = Owned<STACK_OF(X509)>;
using CipherContextPtr = Owned<EVP_CIPHER_CTX>;
using DigestContextPtr = Owned<EVP_MD_CTX>;
using CmsPtr = Owned<CMS_ContentInfo>;

// Clears the calling thread's error queue of the library when it goes out of scope.
struct ClearErrorsOnExit {
    ClearErrorsOnExit() = default;
    ClearErrorsOnExit(const ClearErrorsOnExit&) = delete;
    ClearErrorsOnExit& operator=(const ClearErrorsOnExit&) = delete;
    ~ClearErrorsOnExit() { ERR_clear_error(); }
};

// The key-algorithm number of ML-DSA keys (of any parameter set), after the TLS layer's own.
inline constexpr QSsl::KeyAlgorithm kMlDsaKeyAlgorithm = static_cast<QSsl::KeyAlgorithm>(5);

// The bytes of an array as the library's unsigned buffers.
inline const unsigned char* bytesOf(const QByteArray& data)
{
    return reinterpret_cast<const unsigned char*>(data.constData());
}
inline unsigned char* bytesOf(QByteArray& data)
{
    return reinterpret_cast<unsigned char*>(data.data());
}

// A memory buffer: read-only over the bytes when the array holds any (the array must outlive it),
// otherwise an empty writable one.
BioPtr getBIO(const QByteArray& data);
// The bytes written into a memory buffer.
QByteArray getData(BIO* buffer);

// The private key read from PEM without pass phrase, or none; `error`, when given, receives the
// library's reason when it is none.
KeyPtr loadPrivateKey(const QByteArray& pem, QString* error = nullptr);
KeyPtr loadPrivateKey(const QSslKey& key);
// The public key read from the key's DER form as a SubjectPublicKeyInfo, or none.
KeyPtr loadPublicKey(const QSslKey& key);
// The certificate read from PEM, or none.
X509Ptr getX509(const QByteArray& pem);
// The certificate written as PEM; empty for none.
QByteArray pemOf(X509* certificate);

// The key as an unencrypted PKCS#8 PEM read back into a private QSslKey; a null key when the key
// is absent or cannot be written.
QSslKey getPrivateKey(EVP_PKEY* key);
// RSA 1, DSA 2, EC 3, ML-DSA 5, anything else 0 (opaque).
QSsl::KeyAlgorithm keyAlgorithm(const EVP_PKEY* key);

// The reason text of the calling thread's earliest queued library error, empty when none.
QString firstErrorReason();

} // namespace BV::crypto
