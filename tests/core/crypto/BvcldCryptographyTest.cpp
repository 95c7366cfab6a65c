#include "core/crypto/BvcldCryptography.h"

#include "core/foundation/BVSingleton.h"
#include "core/transport/KeyFilePaths.h"
#include "platform/PlatformRoot.h"
#include "tests/core/crypto/CryptoTestFiles.h"
#include "tests/support/LogCapture.h"

#include <QDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace cryptotest;

namespace {

QString certsFolder()
{
    const QString folder = BV::Platform::path("/usr/local/brevane/certs");
    QDir().mkpath(folder);
    return folder;
}

// Fixed bytes, so that a wrong key's padding fails the same way on every run.
QString fixedKeyFile(const QString& path, char keyByte)
{
    bvtest::writeFile(path, QByteArray(32, keyByte) + "\n__sep__\n" + QByteArray(16, '\x5a'));
    return path;
}

// An RSA key of the test set, provisioned in DER; returns the PEM key's path.
QString provisionPrivateKey(CertificateSet& certs, const QString& derPath)
{
    const QString keyPath = certs.makeKey(KeyType::Rsa2048);
    bvtest::writeFile(derPath, opensslOutput({ "pkey", "-in", keyPath, "-outform", "DER" }));
    return keyPath;
}

QByteArray opensslOaep(const QString& keyPath, const QByteArray& data)
{
    const QString publicPath = keyPath + ".pub";
    TestCertificates::openssl({ "pkey", "-in", keyPath, "-pubout", "-out", publicPath });
    return opensslOutput({ "pkeyutl", "-encrypt", "-pubin", "-inkey", publicPath, "-pkeyopt", "rsa_padding_mode:oaep" },
                         data);
}

class DatabaseKeyTest : public ::testing::Test {
protected:
    QString keyPath() const { return certsFolder() + "/db_symmetric_key.aes"; }
};

} // namespace

TEST(BvcldCryptographyTest, HoldersReadTheProvisionedFilesOfTheCertificatesFolder)
{
    CertificateSet certs;
    const QString pemPath = provisionPrivateKey(certs, certsFolder() + "/bvcld_privatekey.der");
    const KeyFile symmetric = makeKeyFile(certsFolder() + "/bvcld_symmetrickey.aes");

    SymmetricKeyCryptography reference;
    reference.initWithAES(symmetric.path);
    SymmetricBvcldCryptography* store = BV::BVSingleton<SymmetricBvcldCryptography>::instance();
    const QByteArray encrypted = store->encrypt("cached inventory value");
    EXPECT_EQ(encrypted, reference.encrypt("cached inventory value"));
    EXPECT_EQ(store->cryptography().decrypt(encrypted), "cached inventory value");

    BvcldCryptography* keys = BV::BVSingleton<BvcldCryptography>::instance();
    EXPECT_EQ(keys->decrypt(opensslOaep(pemPath, "written with the private key's public half")),
              "written with the private key's public half");
    EXPECT_EQ(keys->cryptography().decrypt(keys->encrypt("round trip")), "round trip");
}

TEST(BvcldCryptographyTest, HoldersFollowTheSettings)
{
    CertificateSet certs;
    const QString folder = bvtest::testPath("provisioned");
    QDir().mkpath(folder);
    const QString pemPath = provisionPrivateKey(certs, folder + "/private.der");
    const KeyFile symmetric = makeKeyFile(folder + "/symmetric.aes");
    BV::setBvcldKeyFileProvider([&] { return BV::BvcldKeyFileSettings { folder + "/private.der", symmetric.path }; });

    SymmetricKeyCryptography reference;
    reference.initWithAES(symmetric.path);
    EXPECT_EQ(SymmetricBvcldCryptography().encrypt("value"), reference.encrypt("value"));
    EXPECT_EQ(BvcldCryptography().decrypt(opensslOaep(pemPath, "value")), "value");
    BV::setBvcldKeyFileProvider(nullptr);
}

TEST(BvcldCryptographyTest, MissingFilesGiveTheReadersErrors)
{
    EXPECT_EQ(thrownText<std::runtime_error>([] { BvcldCryptography holder; }), "Error loading private key");
    const QString expected = BV::Platform::path("/usr/local/brevane/certs/bvcld_symmetrickey.aes");
    EXPECT_EQ(thrownText<std::runtime_error>([] { SymmetricBvcldCryptography holder; }),
              ("Cannot open db encryption key file " + expected).toStdString());

    // An empty private key file reads like a missing one.
    bvtest::writeFile(certsFolder() + "/bvcld_privatekey.der", QByteArray());
    EXPECT_EQ(thrownText<std::runtime_error>([] { BV::BVSingleton<BvcldCryptography>::instance(); }),
              "Error loading private key");
}

TEST_F(DatabaseKeyTest, DataRoundTripsThroughTheDatabaseKeyFile)
{
    const KeyFile file = makeKeyFile(keyPath());
    const QByteArray encrypted = BV::encryptUsingDBEncryptionKey("proxy password");
    EXPECT_EQ(encrypted.toHex(),
              opensslOutput({ "enc", "-aes-256-cbc", "-K", QString::fromLatin1(file.key.toHex()), "-iv",
                              QString::fromLatin1(file.iv.toHex()) },
                            "proxy password")
                  .toHex());
    EXPECT_EQ(BV::decryptUsingDBEncryptionKey(encrypted), "proxy password");
    EXPECT_EQ(BV::decryptUsingDBEncryptionKeyFile(keyPath(), encrypted), "proxy password");
    EXPECT_EQ(BV::encryptUsingDBEncryptionKeyFile(keyPath(), "proxy password"), encrypted);
}

TEST_F(DatabaseKeyTest, UnderUnitTestsTheProvisionedSymmetricFileServes)
{
    setUnitTesting();
    const KeyFile file = makeKeyFile(bvtest::testPath("symmetric.aes"));
    BV::setBvcldKeyFileProvider([&] { return BV::BvcldKeyFileSettings { QString(), file.path }; });
    SymmetricKeyCryptography reference;
    reference.initWithAES(file.path);
    EXPECT_EQ(BV::encryptUsingDBEncryptionKey("value"), reference.encrypt("value"));
    BV::setBvcldKeyFileProvider(nullptr);
}

TEST_F(DatabaseKeyTest, KeyFileErrorsReachTheCaller)
{
    const std::string missing = ("Cannot open db encryption key file " + keyPath()).toStdString();
    const QByteArray data = "data";
    const QByteArray block(16, 'b');
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::encryptUsingDBEncryptionKey(data); }), missing);
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::decryptUsingDBEncryptionKey(block); }), missing);
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::encryptUsingDBEncryptionKeyFile(keyPath(), data); }), missing);
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::decryptUsingDBEncryptionKeyFile(keyPath(), block); }), missing);

    // Empty data opens no file.
    EXPECT_TRUE(BV::encryptUsingDBEncryptionKey(QByteArray()).isEmpty());
    EXPECT_TRUE(BV::decryptUsingDBEncryptionKey(QByteArray()).isEmpty());
    EXPECT_TRUE(BV::encryptUsingDBEncryptionKeyFile(keyPath(), QByteArray()).isEmpty());
    EXPECT_TRUE(BV::decryptUsingDBEncryptionKeyFile(keyPath(), QByteArray()).isEmpty());

    bvtest::writeFile(keyPath(), QByteArray(32, 'k') + QByteArray(16, 'i'));
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::encryptUsingDBEncryptionKey(data); }),
              "Invalid db encryption key file");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::decryptUsingDBEncryptionKey(block); }),
              "Invalid db encryption key file");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::decryptUsingDBEncryptionKeyFile(keyPath(), block); }),
              "Invalid db encryption key file");
}

TEST_F(DatabaseKeyTest, DataUnderAnotherKeyIsLoggedAndGivesNothing)
{
    const QByteArray encrypted = BV::encryptUsingDBEncryptionKeyFile(fixedKeyFile(bvtest::testPath("old.aes"), '\x01'),
                                                                     "stored under the old key");
    fixedKeyFile(keyPath(), '\x02');
    bvtest::LogCapture log;
    EXPECT_TRUE(BV::decryptUsingDBEncryptionKey(encrypted).isEmpty());
    EXPECT_EQ(log.messagesOf("FATAL"),
              QStringList { "[decryptUsingDBEncryptionKey] Cannot decrypt data: Decryption failed in EVP_DecryptFinal_ex "
                            "bad decrypt\n    (Is the encryption key [db_symmetric_key.aes] stale or incorrect?)" });
    // The file form lets the error through.
    EXPECT_EQ(thrownText<std::runtime_error>([&] { BV::decryptUsingDBEncryptionKeyFile(keyPath(), encrypted); }),
              "Decryption failed in EVP_DecryptFinal_ex bad decrypt");
}
