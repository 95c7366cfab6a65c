#include "core/crypto/CertAndPKey.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/transport/SharedHttpData.h"

#include <QHttpMultiPart>
#include <QHttpPart>
#include <QMap>
#include <QNetworkRequest>
#include <QSslCertificateExtension>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QStringList>

#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstring>

using namespace BV::crypto;

namespace {

// Object identifiers of the extensions read here.
const QByteArray kCrlDistributionPointsOid = QByteArrayLiteral("2.5.29.31");
const QByteArray kAuthorityInfoAccessOid = QByteArrayLiteral("1.3.6.1.5.5.7.1.1");

const char kExpectedCurve[] = "prime256v1";

bool sameValues(const QSslCertificate& a, const QSslCertificate& b, const QList<QByteArray>& attributes,
                bool issuerOfA, bool issuerOfB)
{
    for (const QByteArray& attribute : attributes) {
        const QStringList left = issuerOfA ? a.issuerInfo(attribute) : a.subjectInfo(attribute);
        const QStringList right = issuerOfB ? b.issuerInfo(attribute) : b.subjectInfo(attribute);
        if (left != right)
            return false;
    }
    return true;
}

// Same issuer and subject names, attribute for attribute: a copy or renewal of the certificate.
bool sameNames(const QSslCertificate& a, const QSslCertificate& b)
{
    const QList<QByteArray> issuerAttributes = a.issuerInfoAttributes();
    const QList<QByteArray> subjectAttributes = a.subjectInfoAttributes();
    return issuerAttributes == b.issuerInfoAttributes() && subjectAttributes == b.subjectInfoAttributes()
        && sameValues(a, b, issuerAttributes, true, true) && sameValues(a, b, subjectAttributes, false, false);
}

// True when `issuer`'s subject is the issuer named in `certificate`.
bool issuedBy(const QSslCertificate& certificate, const QSslCertificate& issuer)
{
    const QList<QByteArray> attributes = certificate.issuerInfoAttributes();
    return attributes == issuer.subjectInfoAttributes() && sameValues(certificate, issuer, attributes, true, false);
}

QVariant extensionValue(const QSslCertificate& certificate, const QByteArray& oid)
{
    for (const QSslCertificateExtension& extension : certificate.extensions()) {
        if (extension.oid().toLatin1() == oid)
            return extension.value();
    }
    return {};
}

QHttpPart formPart(const QByteArray& name, const QByteArray& body)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"" + name + "\"; filename=\"" + name + '"'));
    part.setBody(body);
    return part;
}

QSslCertificate certificateOf(X509* certificate)
{
    const QByteArray pem = pemOf(certificate);
    return pem.isEmpty() ? QSslCertificate() : QSslCertificate(pem, QSsl::Pem);
}

// Concatenated DER certificates, read up to the first that does not parse. (The TLS layer's own
// DER list reader loses its place after the second certificate.)
QList<QSslCertificate> certificatesFromDer(const QByteArray& der)
{
    ClearErrorsOnExit clearErrors;
    QList<QSslCertificate> certificates;
    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.constData());
    const unsigned char* const end = cursor + der.size();
    while (cursor < end) {
        const X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(end - cursor)));
        if (!certificate)
            break;
        certificates.append(certificateOf(certificate.get()));
    }
    return certificates;
}

} // namespace

BVCertAndPKey::~BVCertAndPKey() = default;

CertAndPKey::CertAndPKey(const QSslCertificate& certificate, const QSslKey& privateKey)
    : m_certificate(certificate)
    , m_privateKey(privateKey)
{
}

CertAndPKey::~CertAndPKey() = default;

CertAndPKey CertAndPKey::fromData(const QByteArray& data)
{
    QList<QSslCertificate> certificates = QSslCertificate::fromData(data, QSsl::Pem);
    if (certificates.isEmpty())
        certificates = certificatesFromDer(data);
    certificates.removeIf([](const QSslCertificate& certificate) { return certificate.isNull(); });
    if (certificates.isEmpty())
        return {};
    CertAndPKey result;
    result.m_certificate = certificates.takeFirst();
    result.m_chain = certificates;
    return result;
}

CertAndPKey CertAndPKey::loadPKCS12(const QString& path, const QString& password, bool* badPassword)
{
    return loadPKCS12(dataFromFile(path), password, badPassword);
}

CertAndPKey CertAndPKey::loadPKCS12(const QByteArray& data, const QString& password, bool* badPassword)
{
    CryptoInitializer::ensureInitialized();
    if (badPassword)
        *badPassword = false;
    ClearErrorsOnExit clearErrors;
    ERR_clear_error();

    const unsigned char* cursor = reinterpret_cast<const unsigned char*>(data.constData());
    Pkcs12Ptr container(data.isEmpty() ? nullptr : d2i_PKCS12(nullptr, &cursor, static_cast<long>(data.size())));
    if (!container)
        return {};

    const QByteArray passphrase = password.toLocal8Bit();
    EVP_PKEY* rawKey = nullptr;
    X509* rawCertificate = nullptr;
    STACK_OF(X509)* rawAuthorities = nullptr;
    if (PKCS12_parse(container.get(), passphrase.constData(), &rawKey, &rawCertificate, &rawAuthorities) != 1) {
        const unsigned long error = ERR_peek_error();
        if (ERR_GET_LIB(error) == ERR_LIB_PKCS12 && ERR_GET_REASON(error) == PKCS12_R_MAC_VERIFY_FAILURE) {
            if (badPassword)
                *badPassword = true;
        } else {
            DLOG(DEBUG, "Could not parse PKCS12 data, reason: %1", firstErrorReason());
        }
        return {};
    }
    const KeyPtr key(rawKey);
    const X509Ptr endEntity(rawCertificate);
    const X509StackPtr authorities(rawAuthorities);

    CertAndPKey result;
    result.m_privateKey = getPrivateKey(key.get());
    result.m_certificate = certificateOf(endEntity.get());
    QList<QSslCertificate> collected;
    const int count = authorities ? sk_X509_num(authorities.get()) : 0;
    for (int i = 0; i < count; ++i)
        collected.append(certificateOf(sk_X509_value(authorities.get(), i)));

    // Copies and renewals of the end-entity certificate: the one that expires last stays. Every
    // other certificate is kept by its subject common name, a later one replacing an earlier one.
    QMap<QStringList, QSslCertificate> byCommonName;
    for (const QSslCertificate& certificate : std::as_const(collected)) {
        if (sameNames(certificate, result.m_certificate)) {
            if (certificate.expiryDate() > result.m_certificate.expiryDate())
                result.m_certificate = certificate;
            continue;
        }
        byCommonName.insert(certificate.subjectInfo(QSslCertificate::CommonName), certificate);
    }

    // The chain climbs from the end-entity certificate by issuer common name; every certificate
    // is taken once, so the walk ends.
    QSslCertificate current = result.m_certificate;
    for (;;) {
        const auto issuer = byCommonName.find(current.issuerInfo(QSslCertificate::CommonName));
        if (issuer == byCommonName.end())
            break;
        current = issuer.value();
        result.m_chain.append(current);
        byCommonName.erase(issuer);
    }

    if (!byCommonName.isEmpty() && dlog_level_enabled(FATAL)) {
        QStringList names;
        for (auto it = byCommonName.cbegin(); it != byCommonName.cend(); ++it)
            names += it.key();
        dlog_impl(FATAL, qstr("READING A PKCS12 file, the following certificates %1 were not part of the chain", names));
    }
    result.m_origin = kOriginPkcs12;
    return result;
}

QSslCertificate CertAndPKey::certificate() const
{
    return m_certificate;
}

bool CertAndPKey::isPKCS12() const
{
    return m_origin == kOriginPkcs12;
}

QList<QSslCertificate> CertAndPKey::toChain() const
{
    QList<QSslCertificate> certificates;
    if (!m_certificate.isNull())
        certificates.append(m_certificate);
    certificates += m_chain;
    return certificates;
}

bool CertAndPKey::isSelfSigned() const
{
    return m_chain.isEmpty() && m_certificate.isSelfSigned();
}

QByteArray CertAndPKey::pemCertificates() const
{
    QByteArray pem = m_certificate.toPem();
    for (const QSslCertificate& certificate : m_chain)
        pem += certificate.toPem();
    return pem;
}

SharedHttpData CertAndPKey::prepareToSend() const
{
    auto* body = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    body->append(formPart(QByteArrayLiteral("key.pem"), m_privateKey.toPem()));
    body->append(formPart(QByteArrayLiteral("cert.pem"), pemCertificates()));
    return SharedHttpData(body);
}

QUrl CertAndPKey::crlUrl() const
{
    const QVariant value = extensionValue(m_certificate, kCrlDistributionPointsOid);
    if (!value.isValid())
        return {};
    QString text = value.toString();
    const qsizetype start = text.indexOf(QLatin1String("http"));
    if (start >= 0)
        text = text.mid(start);
    return QUrl(text.trimmed());
}

QUrl CertAndPKey::getNextOnlineCA() const
{
    const QSslCertificate top = m_chain.isEmpty() ? m_certificate : m_chain.last();
    if (top.isNull())
        return {};
    const QVariant location = extensionValue(top, kAuthorityInfoAccessOid).toMap().value(QStringLiteral("caIssuers"));
    if (location.typeId() == QMetaType::QUrl)
        return location.toUrl();
    return QUrl(location.toString());
}

bool CertAndPKey::appendCACertificate(const QByteArray& certificateData)
{
    QSslCertificate issuer(certificateData, QSsl::Pem);
    if (issuer.isNull())
        issuer = QSslCertificate(certificateData, QSsl::Der);
    if (issuer.isNull())
        return false;
    const QSslCertificate top = m_chain.isEmpty() ? m_certificate : m_chain.last();
    if (!issuedBy(top, issuer))
        return false;
    m_chain.append(issuer);
    return true;
}

bool CertAndPKey::checkSignature(const QByteArray& pemCertificate, const QSslCertificate& issuer)
{
    ClearErrorsOnExit clearErrors;
    const KeyPtr issuerKey = loadPublicKey(issuer.publicKey());
    const X509Ptr certificate = getX509(pemCertificate);
    return issuerKey && certificate && X509_verify(certificate.get(), issuerKey.get()) == 1;
}

bool CertAndPKey::isParsable(const QByteArray& pemCertificate)
{
    ClearErrorsOnExit clearErrors;
    const X509Ptr certificate = getX509(pemCertificate);
    return certificate && X509_get0_pubkey(certificate.get()) != nullptr;
}

bool CertAndPKey::checkEllipticCurvePublicPrivateKeyPair() const
{
    // Two null keys compare equal; without a certificate and a key there is no pair to match.
    if (m_certificate.isNull() || m_privateKey.isNull())
        return false;
    return m_certificate.publicKey() == BV::publicKeyFromPrivateKey(m_privateKey);
}

bool CertAndPKey::hasExpectedCurve() const
{
    if (m_privateKey.algorithm() != QSsl::Ec)
        return false;
    ClearErrorsOnExit clearErrors;
    const KeyPtr key = loadPrivateKey(m_privateKey.toPem());
    char group[64] = {};
    size_t length = 0;
    if (!key || EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length) != 1)
        group[0] = '\0';
    group[sizeof group - 1] = '\0';
    if (std::strcmp(group, kExpectedCurve) == 0)
        return true;
    DLOG(FATAL, "Expected curve %1, got %2. Regenerating the private key.", kExpectedCurve, static_cast<const char*>(group));
    return false;
}

bool CertAndPKey::systemCheckCertificate() const
{
    return false;
}

QSsl::KeyAlgorithm keyAlgorithm(const QSslKey& publicKey)
{
    const KeyPtr key = loadPublicKey(publicKey);
    return BV::crypto::keyAlgorithm(key.get());
}

bool isCa(const QSslCertificate& certificate)
{
    for (const QSslCertificateExtension& extension : certificate.extensions()) {
        if (extension.name() == QLatin1String("basicConstraints")
            && extension.value().toMap().value(QStringLiteral("ca")).toBool())
            return true;
    }
    return false;
}

namespace BV {

QSslKey publicKeyFromPrivateKey(const QSslKey& privateKey)
{
    ClearErrorsOnExit clearErrors;
    const KeyPtr key = loadPrivateKey(privateKey);
    if (!key)
        return {};
    const BioPtr bio = getBIO({});
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
        return {};
    return QSslKey(getData(bio.get()), BV::crypto::keyAlgorithm(key.get()), QSsl::Pem, QSsl::PublicKey);
}

void setServerSSLConfig(QSslSocket* socket)
{
    static const QStringList accepted = {
        QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"), QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"),
        QStringLiteral("ECDHE-ECDSA-AES256-GCM-SHA384"), QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384"),
        QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305"), QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305"),
    };
    if (!socket)
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    QList<QSslCipher> ciphers;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        if (accepted.contains(cipher.name()))
            ciphers.append(cipher);
    }
    configuration.setCiphers(ciphers);
    socket->setSslConfiguration(configuration);
}

} // namespace BV
