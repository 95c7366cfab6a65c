#include "tests/support/TestCertificates.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using bvtest::CertFiles;
using bvtest::IssueOptions;
using bvtest::KeyType;
using bvtest::TestCertificates;

namespace {

bool verifies(const QStringList& extra, const CertFiles& leaf, QByteArray* errors = nullptr)
{
    QByteArray out;
    QByteArray err;
    const bool ok = TestCertificates::openssl(QStringList { QStringLiteral("verify") } + extra + QStringList { leaf.certPath }, &out, {}, &err);
    if (errors)
        *errors = out + err;
    return ok;
}

QByteArray x509Field(const CertFiles& files, const QString& option)
{
    QByteArray out;
    TestCertificates::openssl({ QStringLiteral("x509"), QStringLiteral("-in"), files.certPath,
                                QStringLiteral("-noout"), option }, &out);
    return out.trimmed();
}

} // namespace

TEST(TestCertificates, ServerChainVerifiesUnderTheRootOnly)
{
    QTemporaryDir dir;
    TestCertificates certs(dir.path());
    const CertFiles server = certs.localhostServer();
    ASSERT_FALSE(server.isNull());
    EXPECT_TRUE(verifies({ QStringLiteral("-CAfile"), certs.rootCa()->files.certPath,
                           QStringLiteral("-untrusted"), server.chainPath }, server));
    EXPECT_FALSE(verifies({ QStringLiteral("-CAfile"), certs.untrustedCa()->files.certPath }, server));
    QByteArray names;
    TestCertificates::openssl({ QStringLiteral("x509"), QStringLiteral("-in"), server.certPath, QStringLiteral("-noout"),
                                QStringLiteral("-ext"), QStringLiteral("subjectAltName") }, &names);
    EXPECT_TRUE(names.contains("DNS:localhost")) << names.constData();
    EXPECT_TRUE(names.contains("IP Address:127.0.0.1")) << names.constData();
}

TEST(TestCertificates, RevokedAndExpiredClientsFailVerification)
{
    QTemporaryDir dir;
    TestCertificates certs(dir.path());
    const QString ca = certs.clientCa()->files.certPath;
    const QString crl = certs.clientCaCrlPath();
    ASSERT_FALSE(crl.isEmpty());
    const QStringList withCrl { QStringLiteral("-CAfile"), ca, QStringLiteral("-crl_check"), QStringLiteral("-CRLfile"), crl };
    EXPECT_TRUE(verifies(withCrl, certs.client()));
    QByteArray errors;
    EXPECT_FALSE(verifies(withCrl, certs.revokedClient(), &errors));
    EXPECT_TRUE(errors.contains("revoked")) << errors.constData();
    EXPECT_FALSE(verifies({ QStringLiteral("-CAfile"), ca }, certs.expiredClient(), &errors));
    EXPECT_TRUE(errors.contains("expired")) << errors.constData();
}

TEST(TestCertificates, ChosenSerialKeyTypeAndSignedRequest)
{
    QTemporaryDir dir;
    TestCertificates certs(dir.path());
    IssueOptions options;
    options.commonName = QStringLiteral("big serial");
    options.serialHex = QStringLiteral("8000000000000001");
    options.keyType = KeyType::Rsa2048;
    const CertFiles big = certs.issue(certs.clientCa(), options);
    ASSERT_FALSE(big.isNull());
    EXPECT_EQ(big.serialHex, QStringLiteral("8000000000000001"));
    EXPECT_EQ(x509Field(big, QStringLiteral("-serial")), QByteArray("serial=8000000000000001"));
    EXPECT_TRUE(big.keyPem().contains("BEGIN PRIVATE KEY"));

    const QString key = certs.makeKey(KeyType::P384);
    QByteArray csr;
    ASSERT_TRUE(TestCertificates::openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-key"), key,
                                            QStringLiteral("-subj"), QStringLiteral("/CN=from request") }, &csr));
    const QByteArray signedPem = certs.signRequest(certs.clientCa(), csr);
    ASSERT_TRUE(signedPem.startsWith("-----BEGIN CERTIFICATE-----"));
    QByteArray subject;
    TestCertificates::openssl({ QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-subject") }, &subject, signedPem);
    EXPECT_TRUE(subject.contains("CN = from request")) << subject.constData();

    const CertFiles selfSigned = certs.issue(nullptr, options);
    ASSERT_FALSE(selfSigned.isNull());
    EXPECT_TRUE(verifies({ QStringLiteral("-CAfile"), selfSigned.certPath, QStringLiteral("-partial_chain") }, selfSigned));
}
