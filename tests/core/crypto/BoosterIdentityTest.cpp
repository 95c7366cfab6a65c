#include "core/crypto/BoosterIdentity.h"

#include "tests/core/crypto/CryptoTestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace cryptotest;

namespace {

struct Provisioned {
    CertFiles files;
    QString certificatePath;
    QString keyPath;
};

// An RSA booster certificate and key copied to the given files.
Provisioned provision(CertificateSet& certs, const QString& certificatePath, const QString& keyPath)
{
    IssueOptions options;
    options.commonName = QStringLiteral("booster.invalid");
    options.keyType = KeyType::Rsa2048;
    Provisioned provisioned { certs.issue(certs.intermediateCa(), options), certificatePath, keyPath };
    QDir().mkpath(QFileInfo(certificatePath).path());
    QDir().mkpath(QFileInfo(keyPath).path());
    bvtest::writeFile(certificatePath, provisioned.files.certPem());
    bvtest::writeFile(keyPath, provisioned.files.keyPem());
    return provisioned;
}

void expectEmpty(const CertAndPKey& identity)
{
    EXPECT_TRUE(identity.certificate().isNull());
    EXPECT_TRUE(identity.privateKey().isNull());
    EXPECT_TRUE(identity.chain().isEmpty());
}

} // namespace

TEST(BoosterIdentity, ReadFromTheDefaultFilesUnderThePlatformRoot)
{
    EXPECT_EQ(BV::boosterCertificatePath(), bvtest::testPath(QStringLiteral("usr/local/brevane/certs/booster.crt")));
    EXPECT_EQ(BV::boosterKeyPath(), bvtest::testPath(QStringLiteral("usr/local/brevane/certs/booster.key")));
    EXPECT_TRUE(BV::defaultBoosterCertificate().isNull());
    expectEmpty(BV::defaultBoosterCertAndPKey());

    CertificateSet certs;
    const Provisioned provisioned = provision(certs, BV::boosterCertificatePath(), BV::boosterKeyPath());
    EXPECT_EQ(BV::defaultBoosterCertificate(), certOf(provisioned.files));
    const CertAndPKey identity = BV::defaultBoosterCertAndPKey();
    EXPECT_EQ(identity.certificate(), certOf(provisioned.files));
    EXPECT_EQ(identity.privateKey(), keyFromFile(provisioned.files.keyPath, KeyType::Rsa2048));
    EXPECT_EQ(identity.privateKey().algorithm(), QSsl::Rsa);
    EXPECT_TRUE(identity.chain().isEmpty());
    EXPECT_EQ(identity.origin(), 0);
    EXPECT_TRUE(identity.checkEllipticCurvePublicPrivateKeyPair());
}

// Files that the booster host names.
class BoosterIdentityFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        provisioned = provision(certs, certificatePath, keyPath);
        BV::setBoosterIdentityFiles(certificatePath, keyPath);
    }

    CertificateSet certs;
    const QString certificatePath = bvtest::testPath(QStringLiteral("host/booster.pem"));
    const QString keyPath = bvtest::testPath(QStringLiteral("host/booster-key.pem"));
    Provisioned provisioned;
};

TEST_F(BoosterIdentityFiles, NamedByTheHost)
{
    EXPECT_EQ(BV::boosterCertificatePath(), certificatePath);
    EXPECT_EQ(BV::defaultBoosterCertAndPKey().certificate(), certOf(provisioned.files));

    // The key in the traditional RSA form reads too.
    const QByteArray traditional = opensslOutput({ QStringLiteral("pkey"), QStringLiteral("-in"), provisioned.files.keyPath,
                                                   QStringLiteral("-traditional") });
    ASSERT_TRUE(traditional.startsWith("-----BEGIN RSA PRIVATE KEY-----"));
    bvtest::writeFile(keyPath, traditional);
    EXPECT_EQ(BV::defaultBoosterCertAndPKey().privateKey(), keyFromFile(provisioned.files.keyPath, KeyType::Rsa2048));

    // A macOS path is mapped under the platform root; empty restores the default.
    BV::setBoosterIdentityFiles(QStringLiteral("/Library/Brevane/booster.pem"), QString());
    EXPECT_EQ(BV::boosterCertificatePath(), bvtest::testPath(QStringLiteral("Library/Brevane/booster.pem")));
    EXPECT_EQ(BV::boosterKeyPath(), bvtest::testPath(QStringLiteral("usr/local/brevane/certs/booster.key")));
    EXPECT_TRUE(BV::defaultBoosterCertificate().isNull());
}

TEST_F(BoosterIdentityFiles, UnreadableFilesGiveTheEmptyValue)
{
    ASSERT_FALSE(BV::defaultBoosterCertAndPKey().certificate().isNull());
    const struct {
        QString path;
        QByteArray content;
        bool certificateStaysReadable;
    } cases[] = {
        { keyPath, "not a key", true },
        { keyPath, bvtest::readFile(certs.makeKey(KeyType::P256)), true }, // not an RSA key
        { keyPath, {}, true },
        { certificatePath, "not a certificate", false },
    };
    for (const auto& c : cases) {
        bvtest::writeFile(certificatePath, provisioned.files.certPem());
        bvtest::writeFile(keyPath, provisioned.files.keyPem());
        bvtest::writeFile(c.path, c.content);
        expectEmpty(BV::defaultBoosterCertAndPKey());
        EXPECT_EQ(!BV::defaultBoosterCertificate().isNull(), c.certificateStaysReadable);
    }
    QFile::remove(keyPath);
    expectEmpty(BV::defaultBoosterCertAndPKey());
}
