#include "core/crypto/MLKEM.h"
#include "core/crypto/Signatures.h"

#include "core/crypto/CryptoInitializer.h"
#include "tests/core/crypto/CryptoTestFiles.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace cryptotest;

namespace {

QString writeData(const QString& name, const QByteArray& data)
{
    const QString path = bvtest::testPath(name);
    bvtest::writeFile(path, data);
    return path;
}

// A key of an algorithm the library names, as PEM; empty when it has no such algorithm.
QByteArray generatedKeyPem(const char* algorithm)
{
    BV::crypto::KeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_generate(context.get(), &key) != 1) {
        ERR_clear_error();
        return {};
    }
    const BV::crypto::KeyPtr owned(key);
    const BV::crypto::BioPtr bio = BV::crypto::getBIO({});
    PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
    return BV::crypto::getData(bio.get());
}

} // namespace

TEST(Signatures, EcSignatureVerifiesHereAndWithOpensslOnlyOverItsData)
{
    CertificateSet certs;
    const CertFiles client = certs.client();
    const PrivateKeySigner signer(client.keyPem());
    const QByteArray data = "request body";
    const QByteArray signature = signer.sign(data);
    EXPECT_NE(signer.sign(data), signature) << "ECDSA signatures are randomised";

    const PrivateKeySignatureVerifier verifier(certOf(client).publicKey());
    EXPECT_TRUE(verifier.verify(data, signature));
    EXPECT_FALSE(verifier.verify("other body", signature));
    EXPECT_FALSE(verifier.verify(data, signature.left(signature.size() - 1)));
    EXPECT_FALSE(verifier.verify(data, QByteArray()));

    const QString publicPath = writeData("client.pub", opensslOutput({ "pkey", "-in", client.keyPath, "-pubout" }));
    const QString dataPath = writeData("data.bin", data);
    const QString signaturePath = writeData("data.sig", signature);
    QByteArray output;
    EXPECT_TRUE(TestCertificates::openssl({ "dgst", "-sha256", "-verify", publicPath, "-signature", signaturePath, dataPath },
                                          &output))
        << output.constData();
    const QString otherPath = writeData("other.bin", "other body");
    EXPECT_FALSE(TestCertificates::openssl({ "dgst", "-sha256", "-verify", publicPath, "-signature", signaturePath, otherPath }));

    // One signer serves many calls.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(verifier.verify(QByteArray::number(i), signer.sign(QByteArray::number(i))));
}

TEST(Signatures, OpensslSignaturesPassTheVerifier)
{
    CertificateSet certs;
    const QString dataPath = writeData("data.bin", "signed elsewhere");
    for (KeyType type : { KeyType::P256, KeyType::Rsa2048 }) {
        const QString keyPath = certs.makeKey(type);
        const QByteArray signature = opensslOutput({ "dgst", "-sha256", "-sign", keyPath, dataPath });
        ASSERT_FALSE(signature.isEmpty());
        const QSslKey publicKey(opensslOutput({ "pkey", "-in", keyPath, "-pubout" }), algorithmOf(type), QSsl::Pem,
                                QSsl::PublicKey);
        const PrivateKeySignatureVerifier verifier(publicKey);
        EXPECT_TRUE(verifier.verify("signed elsewhere", signature));
        EXPECT_FALSE(verifier.verify("signed elsewhere!", signature));
        // Our own RSA signature is PKCS#1 v1.5, which is deterministic: the same as openssl's.
        if (type == KeyType::Rsa2048) {
            EXPECT_EQ(PrivateKeySigner(bvtest::readFile(keyPath)).sign("signed elsewhere"), signature);
        }
    }
}

TEST(Signatures, UnusableKeysThrowWithoutKeyMaterial)
{
    CertificateSet certs;
    QByteArray damaged = certs.client().keyPem();
    damaged[damaged.size() / 2] = '*';
    for (const QByteArray& pem : { QByteArray(), QByteArray("not a key"), damaged, certs.client().certPem() }) {
        const std::string text = thrownText<std::logic_error>([&] { PrivateKeySigner signer(pem); });
        EXPECT_EQ(text.rfind("PrivateKeySigner private key could not be loaded", 0), 0u) << text;
        if (pem.size() > 40) {
            // No line of the PEM body reaches the text.
            for (const QByteArray& line : pem.split('\n')) {
                if (line.size() > 8 && !line.startsWith("-----")) {
                    EXPECT_EQ(text.find(line.left(16).constData()), std::string::npos) << text;
                }
            }
        }
    }
    EXPECT_EQ(thrownText<std::logic_error>([] { PrivateKeySignatureVerifier verifier { QSslKey() }; }),
              "PrivateKeySignatureVerifier public key could not be loaded");
}

TEST(Signatures, MlDsaSignsTheMessageWithoutDigest)
{
    const QByteArray pem = generatedKeyPem("ML-DSA-87");
    if (pem.isEmpty())
        GTEST_SKIP() << "ML-DSA-87 is not available in this OpenSSL";
    const QByteArray signature = PrivateKeySigner(pem).sign("message");
    EXPECT_EQ(signature.size(), 4627);
}

TEST(MLKEMTest, WithoutTheAlgorithmNoKeyAndTheGapIsNamed)
{
    if (MLKEM::isAvailable())
        GTEST_SKIP() << "this OpenSSL has ML-KEM-768";
    EXPECT_FALSE(MLKEM::generatePrivateKey());
    EXPECT_TRUE(MLKEM::publicDerBytes(nullptr).isEmpty());
    EXPECT_FALSE(MLKEM::publicKey(nullptr));
    CertificateSet certs;
    const QSslKey signingKey = keyFromFile(certs.client().keyPath, KeyType::P256);
    EXPECT_EQ(thrownText<std::logic_error>([&] { MLKEM::generateAESAndCipheredSignedKey(nullptr, signingKey); }),
              "ML-KEM encapsulation init failed: ML-KEM-768 is not available in this OpenSSL");
}

TEST(MLKEMTest, ForeignSignatureIsRefusedBeforeDecapsulation)
{
    CertificateSet certs;
    const QByteArray cipheredKey(1088, 'c');
    const QByteArray signature = PrivateKeySigner(certs.client().keyPem()).sign(cipheredKey);
    const QSslKey otherPublic = certOf(certs.localhostServer()).publicKey();
    // No ML-KEM key is needed: the signature is checked first.
    EXPECT_EQ(thrownText<std::runtime_error>([&] {
                  MLKEM::decapsulateAESKey(nullptr, otherPublic, cipheredKey, signature);
              }),
              "ML-KEM failed to check signature of ciphered AES key");
    // With the right verifying key the check passes and decapsulation is reached.
    EXPECT_EQ(thrownText<std::logic_error>([&] {
                  MLKEM::decapsulateAESKey(nullptr, certOf(certs.client()).publicKey(), cipheredKey, signature);
              }),
              "ML-KEM decapsulation init failed");
}

TEST(MLKEMTest, EncapsulatedKeyDecapsulatesOnTheOtherSide)
{
    if (!MLKEM::isAvailable())
        GTEST_SKIP() << "ML-KEM-768 is not available in this OpenSSL";
    CertificateSet certs;
    const MLKEM::Key own = MLKEM::generatePrivateKey();
    ASSERT_TRUE(own);
    const MLKEM::Key ownPublic = MLKEM::publicKey(own.get());
    ASSERT_TRUE(ownPublic);
    const CertFiles sender = certs.client();
    const AESAndCipheredSignedKey sent
        = MLKEM::generateAESAndCipheredSignedKey(ownPublic.get(), keyFromFile(sender.keyPath, KeyType::P256));
    EXPECT_EQ(sent.aesKey.size(), 32);
    EXPECT_EQ(sent.cipheredKey.size(), 1088);
    EXPECT_EQ(MLKEM::decapsulateAESKey(own.get(), certOf(sender).publicKey(), sent.cipheredKey, sent.signature),
              sent.aesKey);
}
