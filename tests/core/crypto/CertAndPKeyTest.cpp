#include "core/crypto/CertAndPKey.h"

#include "core/transport/SharedHttpData.h"
#include "tests/core/crypto/CryptoTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <openssl/err.h>

#include <algorithm>

using namespace cryptotest;

namespace {

const QString kPassword = QStringLiteral("correct horse");

QList<QSslCertificate> certsOf(const QList<AuthorityPtr>& authorities)
{
    QList<QSslCertificate> list;
    for (const AuthorityPtr& authority : authorities)
        list.append(certOf(authority));
    return list;
}

void expectEmptyValue(const CertAndPKey& value)
{
    EXPECT_TRUE(value.certificate().isNull());
    EXPECT_TRUE(value.chain().isEmpty());
    EXPECT_TRUE(value.privateKey().isNull());
    EXPECT_EQ(value.origin(), 0);
    EXPECT_FALSE(value.isPKCS12());
}

// A client certificate below the intermediate, and a renewed copy (same names, new key) that
// expires a year later.
struct RenewedLeaf {
    CertFiles original;
    CertFiles renewed;
};

RenewedLeaf makeRenewedLeaf(CertificateSet& certs)
{
    IssueOptions options;
    options.commonName = QStringLiteral("TESTCLIENTPKCS12");
    options.notBefore = QDateTime::currentDateTimeUtc().addDays(-2);
    options.notAfter = options.notBefore.addYears(1);
    RenewedLeaf leaf;
    leaf.original = certs.issue(certs.intermediateCa(), options);
    options.notAfter = options.notBefore.addYears(2);
    leaf.renewed = certs.issue(certs.intermediateCa(), options);
    return leaf;
}

} // namespace

class Pkcs12Load : public ::testing::TestWithParam<bool> {};

TEST_P(Pkcs12Load, RightPasswordGivesKeyCertificateAndChain)
{
    CertificateSet certs;
    IssueOptions options;
    options.commonName = QStringLiteral("TESTCLIENTPKCS12");
    const CertFiles leaf = certs.issue(certs.intermediateCa(), options);
    const QByteArray data = certs.pkcs12(leaf, { certs.rootCa()->files.certPath, certs.intermediateCa()->files.certPath },
                                         kPassword, GetParam());
    ASSERT_FALSE(data.isEmpty());
    const QString path = bvtest::testPath(QStringLiteral("identity.p12"));
    ASSERT_TRUE(bvtest::writeFile(path, data));

    const bvtest::LogCapture log(TRACE);
    for (const CertAndPKey& identity : { CertAndPKey::loadPKCS12(data, kPassword, nullptr),
                                         CertAndPKey::loadPKCS12(path, kPassword, nullptr) }) {
        EXPECT_EQ(identity.certificate(), certOf(leaf));
        EXPECT_EQ(identity.chain(), certsOf({ certs.intermediateCa(), certs.rootCa() }));
        EXPECT_EQ(identity.privateKey(), keyFromFile(leaf.keyPath, KeyType::P256));
        EXPECT_EQ(identity.privateKey().algorithm(), QSsl::Ec);
        EXPECT_EQ(identity.origin(), 3);
        EXPECT_TRUE(identity.isPKCS12());
        EXPECT_TRUE(identity.checkEllipticCurvePublicPrivateKeyPair());
    }
    bool badPassword = true;
    CertAndPKey::loadPKCS12(data, kPassword, &badPassword);
    EXPECT_FALSE(badPassword);
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().constData();
}

TEST_P(Pkcs12Load, WrongPasswordSetsTheFlagAndLogsNothing)
{
    CertificateSet certs;
    const QByteArray data = certs.pkcs12(certs.client(), { certs.clientCa()->files.certPath }, kPassword, GetParam());
    ASSERT_FALSE(data.isEmpty());

    const bvtest::LogCapture log(TRACE);
    for (const QString& wrong : { QStringLiteral("correct horsE"), QString() }) {
        bool badPassword = false;
        const CertAndPKey identity = CertAndPKey::loadPKCS12(data, wrong, &badPassword);
        expectEmptyValue(identity);
        EXPECT_TRUE(badPassword) << qPrintable(wrong);
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().constData();
    EXPECT_FALSE(log.text().contains("horse"));
}

INSTANTIATE_TEST_SUITE_P(CertAndPKey, Pkcs12Load, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Legacy" : "Current";
                         });

TEST(CertAndPKey, Pkcs12GarbageAndEmptyPasswordData)
{
    CertificateSet certs;
    bool badPassword = true;
    expectEmptyValue(CertAndPKey::loadPKCS12(QByteArray("not a pkcs12 structure"), kPassword, &badPassword));
    EXPECT_FALSE(badPassword);
    badPassword = true;
    expectEmptyValue(CertAndPKey::loadPKCS12(bvtest::testPath(QStringLiteral("missing.p12")), kPassword, &badPassword));
    EXPECT_FALSE(badPassword);

    // Made with an empty password, read with one.
    const QByteArray data = certs.pkcs12(certs.client(), {}, QString());
    ASSERT_FALSE(data.isEmpty());
    const CertAndPKey identity = CertAndPKey::loadPKCS12(data, QString(), &badPassword);
    EXPECT_FALSE(badPassword);
    EXPECT_EQ(identity.certificate(), certOf(certs.client()));
    EXPECT_TRUE(identity.chain().isEmpty());
    EXPECT_TRUE(identity.isPKCS12());
}

TEST(CertAndPKey, Pkcs12ChainIsOrderedWhateverTheCaListOrder)
{
    CertificateSet certs;
    const RenewedLeaf leaf = makeRenewedLeaf(certs);
    ASSERT_FALSE(leaf.renewed.isNull());
    QStringList caList { certs.rootCa()->files.certPath, certs.intermediateCa()->files.certPath, leaf.renewed.certPath };
    std::sort(caList.begin(), caList.end());
    const bvtest::LogCapture log(TRACE);
    int orders = 0;
    do {
        ++orders;
        const CertAndPKey identity = CertAndPKey::loadPKCS12(certs.pkcs12(leaf.original, caList, kPassword), kPassword, nullptr);
        const QString order = caList.join(QLatin1Char(' '));
        EXPECT_EQ(identity.certificate(), certOf(leaf.renewed)) << qPrintable(order);
        EXPECT_EQ(identity.chain(), certsOf({ certs.intermediateCa(), certs.rootCa() })) << qPrintable(order);
        // The key stays the one of the structure; it is not matched with the chosen certificate.
        EXPECT_EQ(identity.privateKey(), keyFromFile(leaf.original.keyPath, KeyType::P256));
    } while (std::next_permutation(caList.begin(), caList.end()));
    EXPECT_EQ(orders, 6);
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().constData();
}

TEST(CertAndPKey, Pkcs12UnrelatedCaIsReported)
{
    CertificateSet certs;
    const CertFiles leaf = certs.localhostServer();
    const QByteArray data = certs.pkcs12(leaf, { certs.untrustedCa()->files.certPath, certs.intermediateCa()->files.certPath,
                                                 certs.clientCa()->files.certPath, certs.rootCa()->files.certPath },
                                         kPassword);
    const bvtest::LogCapture log(TRACE);
    const CertAndPKey identity = CertAndPKey::loadPKCS12(data, kPassword, nullptr);
    EXPECT_EQ(identity.chain(), certsOf({ certs.intermediateCa(), certs.rootCa() }));
    EXPECT_EQ(log.messages(),
              QStringList { QStringLiteral("FATAL|READING A PKCS12 file, the following certificates "
                                           "Brevane Test CA for Clients, Untrusted Test CA were not part of the chain") });
}

TEST(CertAndPKey, Pkcs12OfTwoCasWithOneCommonNameOnlyTheLaterEnters)
{
    CertificateSet certs;
    const AuthorityPtr twin = certs.makeAuthority(certs.intermediateCa()->name, certs.rootCa());
    ASSERT_TRUE(twin);
    const CertFiles leaf = certs.localhostServer();
    const QString root = certs.rootCa()->files.certPath;
    const struct {
        QStringList caList;
        AuthorityPtr expected;
    } cases[] = {
        { { certs.intermediateCa()->files.certPath, twin->files.certPath, root }, twin },
        { { twin->files.certPath, root, certs.intermediateCa()->files.certPath }, certs.intermediateCa() },
    };
    const bvtest::LogCapture log(TRACE);
    for (const auto& c : cases) {
        const CertAndPKey identity = CertAndPKey::loadPKCS12(certs.pkcs12(leaf, c.caList, kPassword), kPassword, nullptr);
        EXPECT_EQ(identity.chain(), certsOf({ c.expected, certs.rootCa() })) << qPrintable(c.caList.join(QLatin1Char(' ')));
    }
    EXPECT_TRUE(log.messages().isEmpty()) << log.text().constData();
}

TEST(CertAndPKey, FromDataOfPemDerAndOtherText)
{
    CertificateSet certs;
    const CertFiles leaf = certs.localhostServer();
    const QList<QString> paths { leaf.certPath, certs.intermediateCa()->files.certPath, certs.rootCa()->files.certPath };
    QByteArray pem;
    QByteArray der;
    for (const QString& path : paths) {
        pem += bvtest::readFile(path);
        der += TestCertificates::derOf(path);
    }
    const QList<QSslCertificate> expected = { certOf(leaf), certOf(certs.intermediateCa()), certOf(certs.rootCa()) };
    for (const QByteArray& data : { pem, QByteArray("leading text\n") + pem, der }) {
        const CertAndPKey identity = CertAndPKey::fromData(data);
        EXPECT_EQ(identity.toChain(), expected) << data.left(20).toHex().constData();
        EXPECT_EQ(identity.certificate(), expected.first());
        EXPECT_TRUE(identity.privateKey().isNull());
        EXPECT_EQ(identity.origin(), 0);
        EXPECT_FALSE(identity.isSelfSigned());
        EXPECT_EQ(CertAndPKey::fromData(identity.pemCertificates()).toChain(), expected);
    }
    expectEmptyValue(CertAndPKey::fromData("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n"));
    expectEmptyValue(CertAndPKey::fromData(leaf.keyPem()));
    EXPECT_TRUE(CertAndPKey::fromData({}).toChain().isEmpty());

    EXPECT_TRUE(CertAndPKey::fromData(certs.rootCa()->files.certPem()).isSelfSigned());
    EXPECT_FALSE(CertAndPKey::fromData(leaf.certPem()).isSelfSigned());
}

TEST(CertAndPKey, CrlUrlFromTheDistributionPoint)
{
    CertificateSet certs;
    IssueOptions http;
    http.commonName = QStringLiteral("with http");
    http.crlDistributionPoint = QStringLiteral("http://127.0.0.1:20443/crl/ca_for_clients.crl");
    IssueOptions ldap;
    ldap.commonName = QStringLiteral("with ldap");
    ldap.crlDistributionPoint = QStringLiteral("ldap://ldap.invalid/cn=CA");

    const CertAndPKey withHttp(certOf(certs.issue(certs.clientCa(), http)), {});
    EXPECT_EQ(withHttp.crlUrl(), QUrl(QStringLiteral("http://127.0.0.1:20443/crl/ca_for_clients.crl")));

    // No "http": the whole printed extension, trimmed, which is no valid URL.
    const CertAndPKey withLdap(certOf(certs.issue(certs.clientCa(), ldap)), {});
    EXPECT_FALSE(withLdap.crlUrl().isValid());
    EXPECT_TRUE(withLdap.crlUrl().errorString().contains(QLatin1String("source was \"Full Name:%0A  URI:ldap://ldap.invalid/cn=CA\"")))
        << qPrintable(withLdap.crlUrl().errorString());

    EXPECT_TRUE(CertAndPKey(certOf(certs.client()), {}).crlUrl().isEmpty());
    EXPECT_TRUE(CertAndPKey().crlUrl().isEmpty());
}

TEST(CertAndPKey, ChainCompletedFromTheIssuersAddress)
{
    CertificateSet certs;
    IssueOptions withAddress;
    withAddress.caIssuersUrl = QStringLiteral("http://127.0.0.1:20443/ca/root.crt");
    const AuthorityPtr intermediate = certs.makeAuthority(QStringLiteral("Intermediate with address"), certs.rootCa(),
                                                          KeyType::P256, withAddress);
    ASSERT_TRUE(intermediate);
    IssueOptions options;
    options.commonName = QStringLiteral("leaf");
    const CertFiles leaf = certs.issue(intermediate, options);

    CertAndPKey identity = CertAndPKey::fromData(leaf.certPem() + intermediate->files.certPem());
    EXPECT_EQ(identity.getNextOnlineCA(), QUrl(QStringLiteral("http://127.0.0.1:20443/ca/root.crt")));
    EXPECT_TRUE(CertAndPKey::fromData(leaf.certPem()).getNextOnlineCA().isEmpty());
    EXPECT_TRUE(CertAndPKey().getNextOnlineCA().isEmpty());

    // Only the issuer of the top of the chain is taken.
    EXPECT_FALSE(identity.appendCACertificate(certs.untrustedCa()->files.certPem()));
    EXPECT_FALSE(identity.appendCACertificate(certs.clientCa()->files.certPem()));
    EXPECT_FALSE(identity.appendCACertificate("not a certificate"));
    EXPECT_EQ(identity.chain().size(), 1);
    EXPECT_TRUE(identity.appendCACertificate(TestCertificates::derOf(certs.rootCa()->files.certPath)));
    EXPECT_EQ(identity.chain(), QList<QSslCertificate>({ certOf(intermediate), certOf(certs.rootCa()) }));
    EXPECT_TRUE(identity.getNextOnlineCA().isEmpty());

    CertAndPKey fromLeaf = CertAndPKey::fromData(leaf.certPem());
    EXPECT_TRUE(fromLeaf.appendCACertificate(intermediate->files.certPem()));
    EXPECT_EQ(fromLeaf.chain(), QList<QSslCertificate>({ certOf(intermediate) }));
}

TEST(CertAndPKey, SignatureAndParsability)
{
    CertificateSet certs;
    const QByteArray client = certs.client().certPem();
    EXPECT_TRUE(CertAndPKey::checkSignature(client, certOf(certs.clientCa())));
    EXPECT_FALSE(CertAndPKey::checkSignature(client, certOf(certs.untrustedCa())));
    EXPECT_FALSE(CertAndPKey::checkSignature(client, QSslCertificate()));
    EXPECT_FALSE(CertAndPKey::checkSignature("not PEM", certOf(certs.clientCa())));
    EXPECT_FALSE(CertAndPKey::checkSignature(TestCertificates::derOf(certs.client().certPath), certOf(certs.clientCa())));
    // Issued by the intermediate, not by the root above it.
    EXPECT_FALSE(CertAndPKey::checkSignature(certs.localhostServer().certPem(), certOf(certs.rootCa())));
    EXPECT_TRUE(CertAndPKey::checkSignature(certs.localhostServer().certPem(), certOf(certs.intermediateCa())));
    EXPECT_EQ(ERR_peek_error(), 0UL);

    EXPECT_TRUE(CertAndPKey::isParsable(client));
    EXPECT_FALSE(CertAndPKey::isParsable(client.left(client.size() / 2)));
    EXPECT_FALSE(CertAndPKey::isParsable(certs.client().keyPem()));
    EXPECT_FALSE(CertAndPKey::isParsable({}));
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST(CertAndPKey, ExpectedCurve)
{
    CertificateSet certs;
    const struct {
        KeyType type;
        bool expected;
        QStringList lines;
    } cases[] = {
        { KeyType::P256, true, {} },
        { KeyType::P384, false, { QStringLiteral("FATAL|Expected curve prime256v1, got secp384r1. Regenerating the private key.") } },
        { KeyType::Rsa2048, false, {} },
    };
    const bvtest::LogCapture log(TRACE);
    for (const auto& c : cases) {
        const CertAndPKey identity(QSslCertificate(), keyFromFile(certs.makeKey(c.type), c.type));
        ASSERT_FALSE(identity.privateKey().isNull());
        const qsizetype before = log.messages().size();
        EXPECT_EQ(identity.hasExpectedCurve(), c.expected);
        EXPECT_EQ(log.messages().mid(before), c.lines);
        EXPECT_EQ(ERR_peek_error(), 0UL);
    }
    EXPECT_FALSE(CertAndPKey().hasExpectedCurve());
}

TEST(CertAndPKey, KeyPairAndPublicKeyAgreeWithOpenssl)
{
    CertificateSet certs;
    const struct {
        KeyType type;
        QSsl::KeyAlgorithm algorithm;
    } cases[] = { { KeyType::P256, QSsl::Ec }, { KeyType::P384, QSsl::Ec }, { KeyType::Rsa2048, QSsl::Rsa } };
    for (const auto& c : cases) {
        IssueOptions options;
        options.commonName = QStringLiteral("pair");
        options.keyType = c.type;
        const CertFiles files = certs.issue(certs.clientCa(), options);
        const QSslKey privateKey = keyFromFile(files.keyPath, c.type);
        const QSslKey publicKey = BV::publicKeyFromPrivateKey(privateKey);
        EXPECT_EQ(publicKey.toPem(), opensslOutput({ QStringLiteral("pkey"), QStringLiteral("-in"), files.keyPath,
                                                     QStringLiteral("-pubout") }));
        EXPECT_EQ(publicKey.type(), QSsl::PublicKey);
        EXPECT_EQ(publicKey.algorithm(), c.algorithm);
        EXPECT_EQ(keyAlgorithm(publicKey), c.algorithm);
        EXPECT_EQ(keyAlgorithm(certOf(files).publicKey()), c.algorithm);

        EXPECT_TRUE(CertAndPKey(certOf(files), privateKey).checkEllipticCurvePublicPrivateKeyPair());
        const QSslKey otherKey = keyFromFile(certs.makeKey(c.type), c.type);
        EXPECT_FALSE(CertAndPKey(certOf(files), otherKey).checkEllipticCurvePublicPrivateKeyPair());
        EXPECT_FALSE(CertAndPKey(certOf(files), QSslKey()).checkEllipticCurvePublicPrivateKeyPair());
    }
    EXPECT_FALSE(CertAndPKey().checkEllipticCurvePublicPrivateKeyPair());
    EXPECT_TRUE(BV::publicKeyFromPrivateKey(QSslKey()).isNull());
    EXPECT_EQ(ERR_peek_error(), 0UL);
}

TEST(CertAndPKey, CaTest)
{
    CertificateSet certs;
    IssueOptions bare;
    bare.commonName = QStringLiteral("no constraints");
    bare.noBasicConstraints = true;
    EXPECT_TRUE(isCa(certOf(certs.rootCa())));
    EXPECT_TRUE(isCa(certOf(certs.intermediateCa())));
    EXPECT_FALSE(isCa(certOf(certs.client())));
    EXPECT_FALSE(isCa(certOf(certs.issue(certs.clientCa(), bare))));
    EXPECT_FALSE(isCa(QSslCertificate()));
}

TEST(CertAndPKey, CertificateSetsDifferByContent)
{
    CertificateSet certs;
    const QSet<QSslCertificate> left { certOf(certs.rootCa()), certOf(certs.clientCa()), certOf(certs.untrustedCa()) };
    // The same certificates read again, from DER.
    const QSet<QSslCertificate> right {
        QSslCertificate(TestCertificates::derOf(certs.clientCa()->files.certPath), QSsl::Der),
        certOf(certs.intermediateCa()),
    };
    EXPECT_EQ(left - right, QSet<QSslCertificate>({ certOf(certs.rootCa()), certOf(certs.untrustedCa()) }));
}

TEST(CertAndPKey, ServerConfigurationKeepsTheSupportedAcceptedCiphers)
{
    const QStringList accepted {
        QStringLiteral("ECDHE-ECDSA-AES128-GCM-SHA256"), QStringLiteral("ECDHE-RSA-AES128-GCM-SHA256"),
        QStringLiteral("ECDHE-ECDSA-AES256-GCM-SHA384"), QStringLiteral("ECDHE-RSA-AES256-GCM-SHA384"),
        QStringLiteral("ECDHE-ECDSA-CHACHA20-POLY1305"), QStringLiteral("ECDHE-RSA-CHACHA20-POLY1305"),
    };
    QStringList expected;
    for (const QSslCipher& cipher : QSslConfiguration::supportedCiphers()) {
        if (accepted.contains(cipher.name()))
            expected.append(cipher.name());
    }
    ASSERT_FALSE(expected.isEmpty());

    QSslSocket socket;
    QSslConfiguration before = socket.sslConfiguration();
    before.setPeerVerifyMode(QSslSocket::VerifyNone);
    socket.setSslConfiguration(before);
    BV::setServerSSLConfig(&socket);

    const QSslConfiguration applied = socket.sslConfiguration();
    QStringList names;
    for (const QSslCipher& cipher : applied.ciphers())
        names.append(cipher.name());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(applied.protocol(), QSsl::TlsV1_2OrLater);
    // The whole configuration is replaced by the process default.
    EXPECT_EQ(applied.peerVerifyMode(), QSslConfiguration::defaultConfiguration().peerVerifyMode());
}

TEST(CertAndPKey, PreparedBodyCarriesKeyAndCertificates)
{
    CertificateSet certs;
    const CertFiles leaf = certs.localhostServer();
    const CertAndPKey identity(certOf(leaf), keyFromFile(leaf.keyPath, KeyType::P256));
    CertAndPKey withChain = identity;
    ASSERT_TRUE(withChain.appendCACertificate(certs.intermediateCa()->files.certPem()));
    const SharedHttpData body = withChain.prepareToSend();
    ASSERT_TRUE(body.multiPart);
    EXPECT_FALSE(body.bodyBuffer);

    // Posted to a server of the test's own, read back as the peer sees it.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QByteArray received;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* peer = server.nextPendingConnection();
        QObject::connect(peer, &QTcpSocket::readyRead, [&received, peer] {
            received += peer->readAll();
            const qsizetype end = received.indexOf("\r\n\r\n");
            const QRegularExpressionMatch length
                = QRegularExpression(QStringLiteral("Content-Length: (\\d+)"), QRegularExpression::CaseInsensitiveOption)
                      .match(QString::fromLatin1(received.left(end)));
            if (end >= 0 && length.hasMatch() && received.size() >= end + 4 + length.captured(1).toLongLong())
                peer->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        });
    });
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/identity").arg(server.serverPort())));
    QNetworkReply* reply = manager.post(request, body.multiPart.get());
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    ASSERT_TRUE(reply->isFinished());
    EXPECT_EQ(reply->error(), QNetworkReply::NoError);
    delete reply;

    const qsizetype headerEnd = received.indexOf("\r\n\r\n");
    const QRegularExpressionMatch boundary = QRegularExpression(QStringLiteral("multipart/form-data; boundary=\"?([^\"\\r]+)"))
                                                 .match(QString::fromLatin1(received.left(headerEnd)));
    ASSERT_TRUE(boundary.hasMatch()) << received.left(headerEnd).constData();
    const QByteArray separator = "--" + boundary.captured(1).toLatin1();
    const QByteArray payload = received.mid(headerEnd + 4);
    QList<QByteArray> sections;
    for (qsizetype from = payload.indexOf(separator); from >= 0;) {
        const qsizetype next = payload.indexOf(separator, from + separator.size());
        if (next < 0)
            break;
        sections.append(payload.mid(from + separator.size() + 2, next - from - separator.size() - 4));
        from = next;
    }
    ASSERT_EQ(sections.size(), 2);
    const struct {
        QByteArray name;
        QByteArray body;
    } expected[] = { { "key.pem", identity.privateKey().toPem() }, { "cert.pem", withChain.pemCertificates() } };
    for (int i = 0; i < 2; ++i) {
        const qsizetype split = sections[i].indexOf("\r\n\r\n");
        const QByteArray headers = sections[i].left(split).toLower();
        EXPECT_TRUE(headers.contains("content-type: application/octet-stream")) << headers.constData();
        EXPECT_TRUE(headers.contains("content-disposition: form-data; name=\"" + expected[i].name + "\"; filename=\""
                                     + expected[i].name + '"'))
            << headers.constData();
        EXPECT_EQ(sections[i].mid(split + 4), expected[i].body);
    }
    EXPECT_TRUE(expected[1].body.startsWith(leaf.certPem().left(40)));
}
