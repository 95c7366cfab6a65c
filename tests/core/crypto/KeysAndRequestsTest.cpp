#include "core/crypto/KeysAndRequests.h"

#include "core/crypto/CertAndPKey.h"
#include "tests/core/crypto/CryptoTestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <limits>

using namespace cryptotest;

namespace {

QByteArray requestField(const QByteArray& request, const QStringList& options)
{
    return opensslOutput(QStringList { QStringLiteral("req"), QStringLiteral("-noout") } + options, request);
}

QString writeRequest(const QByteArray& request)
{
    static int counter = 0;
    const QString path = bvtest::testPath(QStringLiteral("request-%1.csr").arg(++counter));
    bvtest::writeFile(path, request);
    return path;
}

} // namespace

TEST(KeysAndRequests, NewKeyIsOnPrime256v1)
{
    const QSslKey key = BV::generatePrivateECKey();
    ASSERT_FALSE(key.isNull());
    EXPECT_EQ(key.algorithm(), QSsl::Ec);
    EXPECT_EQ(key.type(), QSsl::PrivateKey);
    const QByteArray text = opensslOutput({ QStringLiteral("pkey"), QStringLiteral("-noout"), QStringLiteral("-text") }, key.toPem());
    EXPECT_TRUE(text.contains("ASN1 OID: prime256v1")) << text.constData();
    EXPECT_TRUE(CertAndPKey(QSslCertificate(), key).hasExpectedCurve());
    EXPECT_NE(BV::generatePrivateECKey(), key);
}

TEST(KeysAndRequests, MlDsaKeyIsNullWithoutTheAlgorithm)
{
    // OpenSSL 3.0 has no ML-DSA-87, and the TLS layer's key class cannot hold one.
    EXPECT_TRUE(BV::generatePrivateMLDSAKey().isNull());
}

TEST(KeysAndRequests, RequestWithNewKeyVerifiesAndMatchesTheWrittenKey)
{
    CertificateSet certs;
    const QString keyPath = bvtest::testPath(QStringLiteral("client.key"));
    QFile keyFile(keyPath);
    ASSERT_TRUE(keyFile.open(QIODevice::WriteOnly));
    const QByteArray request = BV::generateCertificateSigningRequest(QStringLiteral("TESTCLIENTFINGERPRINT0002"), keyFile);
    keyFile.close();
    ASSERT_TRUE(request.startsWith("-----BEGIN CERTIFICATE REQUEST-----\n")) << request.constData();

    QByteArray errors;
    EXPECT_TRUE(TestCertificates::openssl({ QStringLiteral("req"), QStringLiteral("-verify"), QStringLiteral("-noout"),
                                            QStringLiteral("-in"), writeRequest(request) },
                                          nullptr, {}, &errors))
        << errors.constData();
    const QByteArray text = requestField(request, { QStringLiteral("-text") });
    EXPECT_TRUE(text.contains("Version: 1 (0x0)")) << text.constData();
    EXPECT_TRUE(text.contains("Signature Algorithm: ecdsa-with-SHA256")) << text.constData();
    EXPECT_EQ(requestField(request, { QStringLiteral("-subject"), QStringLiteral("-nameopt"), QStringLiteral("RFC2253") }),
              QByteArray("subject=CN=TESTCLIENTFINGERPRINT0002\n"));

    // The key file holds the key the request was made on.
    const QSslKey writtenKey = keyFromFile(keyPath, KeyType::P256);
    ASSERT_FALSE(writtenKey.isNull());
    EXPECT_EQ(requestField(request, { QStringLiteral("-pubkey") }), BV::publicKeyFromPrivateKey(writtenKey).toPem());
    const QByteArray issued = certs.signRequest(certs.clientCa(), request);
    ASSERT_FALSE(issued.isEmpty());
    EXPECT_TRUE(CertAndPKey(QSslCertificate(issued, QSsl::Pem), writtenKey).checkEllipticCurvePublicPrivateKeyPair());
}

TEST(KeysAndRequests, RequestOnAnExistingKey)
{
    CertificateSet certs;
    const struct {
        QString commonName;
        KeyType keyType;
        QByteArray subject; // RFC 2253 form, UTF-8
    } cases[] = {
        { QStringLiteral("TESTCLIENT"), KeyType::P256, "CN=TESTCLIENT" },
        { QStringLiteral("Zoë Ørsted 日本"), KeyType::P256, "CN=Zoë Ørsted 日本" },
        { QStringLiteral("admin"), KeyType::Rsa2048, "CN=admin" },
    };
    for (const auto& c : cases) {
        const QByteArray keyPem = bvtest::readFile(certs.makeKey(c.keyType));
        const QByteArray first = BV::generateCerticateSigningRequestFromExistingPrivateKey(c.commonName, keyPem);
        const QByteArray second = BV::generateCerticateSigningRequestFromExistingPrivateKey(c.commonName, keyPem);
        ASSERT_FALSE(first.isEmpty());
        const QStringList subject { QStringLiteral("-subject"), QStringLiteral("-nameopt"), QStringLiteral("RFC2253,-esc_msb") };
        EXPECT_EQ(requestField(first, subject), "subject=" + c.subject + '\n');
        EXPECT_EQ(requestField(second, subject), requestField(first, subject));
        EXPECT_EQ(requestField(second, { QStringLiteral("-pubkey") }), requestField(first, { QStringLiteral("-pubkey") }));
        EXPECT_TRUE(TestCertificates::openssl({ QStringLiteral("req"), QStringLiteral("-verify"), QStringLiteral("-noout"),
                                                QStringLiteral("-in"), writeRequest(second) }));

        // The name is a UTF8String, the only entry of the subject; the request has no attributes.
        const QByteArray structure = opensslOutput({ QStringLiteral("asn1parse"), QStringLiteral("-in"), writeRequest(first) });
        EXPECT_EQ(structure.count("UTF8STRING"), 1) << structure.constData();
        EXPECT_EQ(structure.count("OBJECT            :commonName"), 1) << structure.constData();
        EXPECT_FALSE(structure.contains("Extension Request")) << structure.constData();
        EXPECT_TRUE(requestField(first, { QStringLiteral("-text") }).contains("Attributes:\n            (none)"))
            << requestField(first, { QStringLiteral("-text") }).constData();
    }
}

TEST(KeysAndRequests, RequestWithoutReadableKeyIsEmpty)
{
    CertificateSet certs;
    EXPECT_TRUE(BV::generateCerticateSigningRequestFromExistingPrivateKey(QStringLiteral("x"), {}).isEmpty());
    EXPECT_TRUE(BV::generateCerticateSigningRequestFromExistingPrivateKey(QStringLiteral("x"), certs.client().certPem()).isEmpty());
    EXPECT_TRUE(BV::generateCerticateSigningRequestFromExistingPrivateKey(QStringLiteral("x"), "-----BEGIN PRIVATE KEY-----\n").isEmpty());
}

TEST(KeysAndRequests, SerialNumberText)
{
    const struct {
        QByteArray text;
        qint64 expected;
    } cases[] = {
        { "01:00", 256 },
        { "00:00:01:00", 256 },
        { "7f:ff:ff:ff:ff:ff:ff:ff", std::numeric_limits<qint64>::max() },
        { "00:80:00:00:00:00:00:00:00", 0 },
        { "80:00:00:00:00:00:00:00", 0 },
        { "ff:00:00:00:00:00:00:01", 0 },
        { "01:00:00:00:00:00:00:00:00", 0 },
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(BV::serialFromSerialNumberText(c.text), c.expected) << c.text.constData();
}

TEST(KeysAndRequests, SerialOfCertificates)
{
    CertificateSet certs;
    const struct {
        QString serialHex;
        qint64 expected;
    } cases[] = {
        { QStringLiteral("0100"), 256 },
        { QStringLiteral("0080"), 128 }, // one leading zero byte in DER
        { QStringLiteral("7FFFFFFFFFFFFFFF"), std::numeric_limits<qint64>::max() },
        { QStringLiteral("8000000000000001"), 0 },   // above 2^63
        { QStringLiteral("010000000000000000"), 0 }, // nine bytes
    };
    for (const auto& c : cases) {
        IssueOptions options;
        options.commonName = QStringLiteral("serial");
        options.serialHex = c.serialHex;
        const CertFiles files = certs.issue(certs.clientCa(), options);
        ASSERT_FALSE(files.isNull()) << qPrintable(c.serialHex);
        EXPECT_EQ(BV::serialFromCertificate(certOf(files)), c.expected) << qPrintable(c.serialHex);
    }
    EXPECT_EQ(BV::serialFromCertificate(QSslCertificate()), 0);
}
