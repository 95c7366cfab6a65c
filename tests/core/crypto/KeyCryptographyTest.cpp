#include "core/crypto/KeyCryptography.h"

#include "tests/core/crypto/CryptoTestFiles.h"

#include <QDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace cryptotest;

namespace {

QByteArray opensslCbc(const KeyFile& file, const QByteArray& data, bool decrypt = false)
{
    QStringList arguments { "enc", "-aes-256-cbc", "-K", QString::fromLatin1(file.key.toHex()), "-iv",
                            QString::fromLatin1(file.iv.toHex()) };
    if (decrypt)
        arguments << "-d";
    return opensslOutput(arguments, data);
}

SymmetricKeyCryptography& initialised(SymmetricKeyCryptography& cryptography, const QString& path)
{
    cryptography.initWithAES(path);
    return cryptography;
}

// An RSA-2048 key of the test set in DER: PKCS#8 or the traditional form.
QByteArray rsaDer(const QString& keyPath, bool traditional)
{
    if (traditional)
        return opensslOutput({ "rsa", "-in", keyPath, "-outform", "DER", "-traditional" });
    return opensslOutput({ "pkey", "-in", keyPath, "-outform", "DER" });
}

} // namespace

TEST(SymmetricKeyCryptographyTest, CiphertextIsPaddedCbcAsOpensslMakesIt)
{
    const KeyFile file = makeKeyFile(bvtest::testPath("store.aes"));
    SymmetricKeyCryptography cryptography;
    cryptography.initWithAES(file.path);
    const struct {
        int size;
        int encrypted;
    } cases[] = { { 0, 16 }, { 15, 16 }, { 16, 32 }, { 17, 32 }, { 1000, 1008 } };
    for (const auto& c : cases) {
        const QByteArray data = QByteArray(c.size, 'd');
        const QByteArray ciphertext = cryptography.encrypt(data);
        EXPECT_EQ(ciphertext.size(), c.encrypted) << c.size;
        EXPECT_EQ(ciphertext.toHex(), opensslCbc(file, data).toHex()) << c.size;
        EXPECT_EQ(cryptography.decrypt(ciphertext), data) << c.size;
        EXPECT_EQ(opensslCbc(file, ciphertext, true), data) << c.size;
        // The same data under the same key file always gives the same bytes.
        EXPECT_EQ(cryptography.encrypt(data), ciphertext) << c.size;
    }
    SymmetricKeyCryptography direct;
    direct.initWithAES(file.key, file.iv);
    EXPECT_EQ(direct.encrypt("same"), cryptography.encrypt("same"));
}

TEST(SymmetricKeyCryptographyTest, AnotherKeyFileFailsTheFinalBlock)
{
    // Fixed bytes, so that the wrong key's padding fails the same way on every run.
    const QString first = bvtest::testPath("first.aes");
    const QString second = bvtest::testPath("second.aes");
    bvtest::writeFile(first, QByteArray(32, '\x11') + "\n__sep__\n" + QByteArray(16, '\x22'));
    bvtest::writeFile(second, QByteArray(32, '\x33') + "\n__sep__\n" + QByteArray(16, '\x22'));
    SymmetricKeyCryptography writer;
    SymmetricKeyCryptography reader;
    const QByteArray ciphertext = initialised(writer, first).encrypt("stored custom field values");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { initialised(reader, second).decrypt(ciphertext); }),
              "Decryption failed in EVP_DecryptFinal_ex bad decrypt");
    // Not whole blocks, or nothing at all.
    for (const QByteArray& data : { ciphertext.left(20), QByteArray() })
        EXPECT_EQ(thrownText<std::runtime_error>([&] { writer.decrypt(data); }),
                  "Decryption failed in EVP_DecryptFinal_ex wrong final block length")
            << data.size();
}

TEST(SymmetricKeyCryptographyTest, KeyFilesThatDoNotServe)
{
    const QString folder = bvtest::testPath("keys");
    QDir().mkpath(folder);
    const QByteArray key(32, 'k');
    const QByteArray iv(16, 'i');
    const struct {
        const char* name;
        QByteArray content;
        const char* text;
    } cases[] = {
        { "no-separator.aes", key + iv, "Invalid db encryption key file" },
        { "other-separator.aes", key + "\n__SEP__\n" + iv, "Invalid db encryption key file" },
        { "short-key.aes", key.left(31) + "\n__sep__\n" + iv, "Invalid db encryption key file" },
        { "long-iv.aes", key + "\n__sep__\n" + iv + "\n", "Invalid db encryption key file" },
        { "empty.aes", QByteArray(), "Invalid db encryption key file" },
    };
    for (const auto& c : cases) {
        const QString path = folder + "/" + c.name;
        bvtest::writeFile(path, c.content);
        SymmetricKeyCryptography cryptography;
        EXPECT_EQ(thrownText<std::runtime_error>([&] { cryptography.initWithAES(path); }), c.text) << c.name;
    }
    for (const QString& path : { folder + "/missing.aes", folder }) {
        SymmetricKeyCryptography cryptography;
        EXPECT_EQ(thrownText<std::runtime_error>([&] { cryptography.initWithAES(path); }),
                  ("Cannot open db encryption key file " + path).toStdString());
    }
    SymmetricKeyCryptography direct;
    EXPECT_FALSE(thrownText<std::runtime_error>([&] { direct.initWithAES(key.left(16), iv); }).empty());
    EXPECT_EQ(thrownText<std::runtime_error>([&] { direct.encrypt("data"); }), "EVP_EncryptInit_ex failed");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { direct.decrypt(QByteArray(16, 'x')); }),
              "Decryption failed in EVP_DecryptInit_ex");
}

TEST(AsymmetricKeyCryptographyTest, OaepBlocksReadBackWithOpenssl)
{
    CertificateSet certs;
    const QString keyPath = certs.makeKey(KeyType::Rsa2048);
    AsymmetricKeyCryptography cryptography;
    cryptography.initWithDER(rsaDer(keyPath, false));
    const int k = 256;
    const QByteArray data = opensslOutput({ "rand", QString::number(2 * (k - 42) + 1) });
    const QByteArray ciphertext = cryptography.encrypt(data);
    ASSERT_EQ(ciphertext.size(), 3 * k);

    QByteArray readBack;
    for (int block = 0; block < 3; ++block)
        readBack += opensslOutput({ "pkeyutl", "-decrypt", "-inkey", keyPath, "-pkeyopt", "rsa_padding_mode:oaep" },
                                  ciphertext.mid(block * k, k));
    EXPECT_EQ(readBack, data);
    EXPECT_EQ(cryptography.decrypt(ciphertext), data);

    // Empty data is one block of nothing.
    const QByteArray empty = cryptography.encrypt(QByteArray());
    EXPECT_EQ(empty.size(), k);
    EXPECT_TRUE(cryptography.decrypt(empty).isEmpty());

    // A block openssl made, with the key in its traditional form.
    const QString publicPath = bvtest::testPath("rsa.pub");
    ASSERT_TRUE(TestCertificates::openssl({ "pkey", "-in", keyPath, "-pubout", "-out", publicPath }));
    const QByteArray fromOpenssl = opensslOutput(
        { "pkeyutl", "-encrypt", "-pubin", "-inkey", publicPath, "-pkeyopt", "rsa_padding_mode:oaep" }, "recovery key");
    AsymmetricKeyCryptography traditional;
    traditional.initWithDER(rsaDer(keyPath, true));
    EXPECT_EQ(traditional.decrypt(fromOpenssl), "recovery key");
}

TEST(AsymmetricKeyCryptographyTest, Failures)
{
    AsymmetricKeyCryptography none;
    EXPECT_EQ(thrownText<std::runtime_error>([&] { none.decrypt(QByteArray(256, 'x')); }), "Keys not correctly initialized");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { none.encrypt("data"); }), "Keys not correctly initialized");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { none.initWithDER(QByteArray()); }), "Error loading private key");
    EXPECT_EQ(thrownText<std::runtime_error>([&] { none.initWithDER("not DER"); }).rfind("Error loading private key", 0), 0u);

    CertificateSet certs;
    AsymmetricKeyCryptography cryptography;
    cryptography.initWithDER(rsaDer(certs.makeKey(KeyType::Rsa2048), false));
    QByteArray damaged = cryptography.encrypt("secret");
    damaged[100] = static_cast<char>(damaged[100] ^ 0x40);
    for (const QByteArray& data : { QByteArray(), QByteArray(255, 'x'), QByteArray(257, 'x'), damaged })
        EXPECT_EQ(thrownText<std::runtime_error>([&] { cryptography.decrypt(data); }), "Error decrypting data")
            << data.size();
}
