#pragma once

// The TLS identity value: an end-entity certificate, the issuer certificates above it (nearest
// first) and the certificate's private key, with the checks run on fresh or renewed certificates.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QSsl>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QUrl>

class QSslSocket;
class SharedHttpData;

class BVCertAndPKey {
public:
    virtual ~BVCertAndPKey();
    virtual QSslCertificate certificate() const = 0;
    virtual bool isPKCS12() const = 0;
};

class CertAndPKey : public BVCertAndPKey {
public:
    // Where the value came from: 3 for PKCS#12 data, 0 otherwise.
    static constexpr int kOriginPkcs12 = 3;

    CertAndPKey() = default;
    CertAndPKey(const QSslCertificate& certificate, const QSslKey& privateKey);
    ~CertAndPKey() override;

    // PEM certificates, or DER ones when the data holds no PEM certificate: the first is the
    // end-entity certificate, the rest the chain. No key.
    static CertAndPKey fromData(const QByteArray& data);
    // The empty value when the data does not parse; a wrong password also sets *badPassword.
    static CertAndPKey loadPKCS12(const QByteArray& data, const QString& password, bool* badPassword);
    static CertAndPKey loadPKCS12(const QString& path, const QString& password, bool* badPassword);

    QSslCertificate certificate() const override;
    bool isPKCS12() const override;
    QList<QSslCertificate> chain() const { return m_chain; }
    QSslKey privateKey() const { return m_privateKey; }
    int origin() const { return m_origin; }

    // The end-entity certificate (when not null) followed by the chain.
    QList<QSslCertificate> toChain() const;
    bool isSelfSigned() const;
    // PEM of the end-entity certificate and of every chain certificate, concatenated.
    QByteArray pemCertificates() const;
    // A form body of two parts: "key.pem" (the private key) and "cert.pem" (pemCertificates()).
    SharedHttpData prepareToSend() const;

    // The end-entity certificate's revocation-list address; empty without one.
    QUrl crlUrl() const;
    // Where the issuer of the top of the chain can be fetched; empty without one.
    QUrl getNextOnlineCA() const;
    // Appends the certificate (PEM or DER) when it issued the top of the chain.
    bool appendCACertificate(const QByteArray& certificateData);

    // True when the PEM certificate's signature verifies with the issuer's public key.
    static bool checkSignature(const QByteArray& pemCertificate, const QSslCertificate& issuer);
    // True when the data holds a PEM certificate that carries a public key.
    static bool isParsable(const QByteArray& pemCertificate);
    // True when the certificate's public key is the one derived from the private key.
    bool checkEllipticCurvePublicPrivateKeyPair() const;
    // True for an EC key on prime256v1; for another curve a FATAL line asks for a new key.
    bool hasExpectedCurve() const;
    // The operating system's trust settings are never consulted.
    bool systemCheckCertificate() const;

private:
    QSslCertificate m_certificate;
    QList<QSslCertificate> m_chain;
    QSslKey m_privateKey;
    int m_origin = 0;
};

// The key-algorithm number of a public key, read from its DER form (opaque when it does not
// read as one).
QSsl::KeyAlgorithm keyAlgorithm(const QSslKey& publicKey);

// True when the certificate's basic constraints say it is a CA.
bool isCa(const QSslCertificate& certificate);

// The set difference of certificate sets is QSet's own minus operator: certificates compare and
// hash by their DER form, so a certificate read twice is one member.

namespace BV {

// The public half of a private key, in PEM, with the private key's algorithm; a null key for a
// null or unreadable key.
QSslKey publicKeyFromPrivateKey(const QSslKey& privateKey);

// The accepting side's TLS settings: the process default with TLS 1.2 or later and only the
// ECDHE AES-GCM and ChaCha20 ciphers that the TLS layer supports, in its own order.
void setServerSSLConfig(QSslSocket* socket);

} // namespace BV
