#include "core/crypto/BusCryptography.h"

#include "tests/core/crypto/CryptoTestFiles.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace cryptotest;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kIv = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaab");

// Ciphertext followed by tag, from python3's cryptography package (the Debian interpreter,
// where python3-cryptography lives).
QByteArray pythonGcm(const QByteArray& key, const QByteArray& iv, const QByteArray& data)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 { QStringLiteral("-c"),
                   QStringLiteral("import sys\n"
                                  "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
                                  "key, iv, data = (bytes.fromhex(x) for x in sys.argv[1:4])\n"
                                  "sys.stdout.write(AESGCM(key).encrypt(iv, data, None).hex())\n"),
                   QString::fromLatin1(key.toHex()), QString::fromLatin1(iv.toHex()),
                   QString::fromLatin1(data.toHex()) });
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    return QByteArray::fromHex(python.readAllStandardOutput());
}

} // namespace

TEST(BusCryptography, CiphertextAndTagEqualThoseOfASecondImplementation)
{
    for (const QByteArray& data : { QByteArray(), QByteArray("a"), QByteArray(1000, 'x') + QByteArray(17, '\0') }) {
        const auto [ciphertext, tag] = encryptForNATS(data, kKey, kIv);
        const QByteArray expected = pythonGcm(kKey, kIv, data);
        ASSERT_EQ(expected.size(), data.size() + kNatsTagLength) << "python3 with python3-cryptography ran";
        EXPECT_EQ(ciphertext.toHex(), expected.left(data.size()).toHex());
        EXPECT_EQ(tag.toHex(), expected.right(kNatsTagLength).toHex());
        EXPECT_EQ(decryptForNATS(ciphertext, kKey, kIv, tag), data);
    }
}

TEST(BusCryptography, EmptyPlaintextGivesEmptyCiphertextAndATag)
{
    const auto [ciphertext, tag] = encryptForNATS(QByteArray(), kKey, kIv);
    EXPECT_TRUE(ciphertext.isEmpty());
    EXPECT_EQ(tag.size(), 16);
    EXPECT_TRUE(decryptForNATS(ciphertext, kKey, kIv, tag).isEmpty());
}

TEST(BusCryptography, OnlyTheFirstTwelveIvBytesAndThirtyTwoKeyBytesCount)
{
    const QByteArray longIv = kIv + QByteArray("tail");
    const QByteArray longKey = kKey + QByteArray("more key bytes");
    const auto [ciphertext, tag] = encryptForNATS("the body of a bus message", longKey, longIv);
    EXPECT_EQ(decryptForNATS(ciphertext, kKey, kIv, tag), "the body of a bus message");
    EXPECT_EQ(encryptForNATS("the body of a bus message", kKey, kIv), std::make_pair(ciphertext, tag));
    // A longer tag: its first 16 bytes are compared.
    EXPECT_EQ(decryptForNATS(ciphertext, kKey, longIv, tag + "xyz"), "the body of a bus message");
}

TEST(BusCryptography, ChangedTagOrCiphertextFailsTheTagCheck)
{
    const auto [ciphertext, tag] = encryptForNATS("payload", kKey, kIv);
    for (int bit : { 0, 7, 127 }) {
        QByteArray badTag = tag;
        badTag[bit / 8] = static_cast<char>(badTag[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_EQ(thrownText<std::logic_error>([&] { decryptForNATS(ciphertext, kKey, kIv, badTag); }),
                  "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag.")
            << bit;
    }
    QByteArray badCiphertext = ciphertext;
    badCiphertext[0] = static_cast<char>(badCiphertext[0] ^ 1);
    EXPECT_EQ(thrownText<std::logic_error>([&] { decryptForNATS(badCiphertext, kKey, kIv, tag); }),
              "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag.");
    QByteArray otherKey = kKey;
    otherKey[31] = 'k';
    EXPECT_EQ(thrownText<std::logic_error>([&] { decryptForNATS(ciphertext, otherKey, kIv, tag); }),
              "Decryption failed in EVP_DecryptFinal_ex because of bad authentication tag.");
}

TEST(BusCryptography, ShortInputsGiveTheirLengths)
{
    const QByteArray tag(16, 't');
    const struct {
        QByteArray key, iv, tag;
        const char* encryptText;
        const char* decryptText;
    } cases[] = {
        { kKey, kIv.left(11), tag, "Encryption for NATS init failed because of bad iv/key length: iv:11, key:32",
          "Decryption for NATS failed because of bad iv/key/authtag length: iv:11, key:32, authtag:16" },
        { kKey.left(31), kIv, tag, "Encryption for NATS init failed because of bad iv/key length: iv:12, key:31",
          "Decryption for NATS failed because of bad iv/key/authtag length: iv:12, key:31, authtag:16" },
        { kKey, kIv, tag.left(15), nullptr,
          "Decryption for NATS failed because of bad iv/key/authtag length: iv:12, key:32, authtag:15" },
        { QByteArray(), QByteArray(), QByteArray(), "Encryption for NATS init failed because of bad iv/key length: iv:0, key:0",
          "Decryption for NATS failed because of bad iv/key/authtag length: iv:0, key:0, authtag:0" },
    };
    for (const auto& c : cases) {
        if (c.encryptText) {
            EXPECT_EQ(thrownText<std::logic_error>([&] { encryptForNATS("data", c.key, c.iv); }), c.encryptText);
        }
        EXPECT_EQ(thrownText<std::logic_error>([&] { decryptForNATS("data", c.key, c.iv, c.tag); }), c.decryptText);
    }
}

TEST(BusCryptography, RandomBytes)
{
    const QByteArray first = generateRandomIV();
    EXPECT_EQ(first.size(), 12);
    EXPECT_NE(generateRandomIV(), first);
    EXPECT_EQ(generateRandomBytes(1000).size(), 1000);
    EXPECT_TRUE(generateRandomBytes(0).isEmpty());
    EXPECT_TRUE(generateRandomBytes(-5).isEmpty());
}

TEST(BusCryptography, TwoPartiesDeriveTheSameSecretAsOpenssl)
{
    CertificateSet certs;
    const QString alicePath = certs.makeKey(KeyType::P256, QStringLiteral("alice"));
    const QString bobPath = certs.makeKey(KeyType::P256, QStringLiteral("bob"));
    const QString bobPublicPath = bvtest::testPath(QStringLiteral("bob.pub"));
    ASSERT_TRUE(TestCertificates::openssl({ "pkey", "-in", bobPath, "-pubout", "-out", bobPublicPath }));

    const QSslKey alice = keyFromFile(alicePath, KeyType::P256);
    const QSslKey bob = keyFromFile(bobPath, KeyType::P256);
    const QSslKey bobPublic(bvtest::readFile(bobPublicPath), QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
    ASSERT_FALSE(bobPublic.isNull());
    const QSslKey alicePublicOnly(opensslOutput({ "pkey", "-in", alicePath, "-pubout" }), QSsl::Ec, QSsl::Pem,
                                  QSsl::PublicKey);

    const QByteArray fromAlice = BV::deriveSharedSecret(alice, bobPublic);
    const QByteArray fromBob = BV::deriveSharedSecret(bob, alicePublicOnly);
    EXPECT_EQ(fromAlice.size(), 32);
    EXPECT_EQ(fromAlice, fromBob);
    EXPECT_EQ(fromAlice, opensslOutput({ "pkeyutl", "-derive", "-inkey", alicePath, "-peerkey", bobPublicPath }));

    // The secret serves directly as the bus key.
    const auto [ciphertext, tag] = encryptForNATS("request", fromAlice, kIv);
    EXPECT_EQ(decryptForNATS(ciphertext, fromBob, kIv, tag), "request");
}

TEST(BusCryptography, UnusableKeysFailTheDerivation)
{
    CertificateSet certs;
    const QString ecPath = certs.makeKey(KeyType::P256);
    const QSslKey ec = keyFromFile(ecPath, KeyType::P256);
    const QSslKey ecPublic(opensslOutput({ "pkey", "-in", ecPath, "-pubout" }), QSsl::Ec, QSsl::Pem, QSsl::PublicKey);
    const QString otherCurvePath = certs.makeKey(KeyType::P384);
    const QSslKey otherCurvePublic(opensslOutput({ "pkey", "-in", otherCurvePath, "-pubout" }), QSsl::Ec, QSsl::Pem,
                                   QSsl::PublicKey);
    const QString prefix = QStringLiteral("Failed to derive common shared key: ");
    const struct {
        const char* name;
        QSslKey own, peer;
    } cases[] = {
        { "no private key", QSslKey(), ecPublic },
        { "no peer key", ec, QSslKey() },
        { "peer on another curve", ec, otherCurvePublic },
    };
    for (const auto& c : cases) {
        const std::string text = thrownText<std::logic_error>([&] { BV::deriveSharedSecret(c.own, c.peer); });
        EXPECT_TRUE(QString::fromStdString(text).startsWith(prefix)) << c.name << ": " << text;
    }
}
