#include "core/crypto/CryptoInitializer.h"

#include <gtest/gtest.h>

#include <openssl/provider.h>

TEST(CryptoInitializer, LoadsBothProvidersAndTheCachedAlgorithms)
{
    CryptoInitializer::ensureInitialized();
    EXPECT_TRUE(CryptoInitializer::holdsProvider("legacy"));
    EXPECT_TRUE(CryptoInitializer::holdsProvider("default"));
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "legacy"), 1);
    EXPECT_EQ(OSSL_PROVIDER_available(nullptr, "default"), 1);

    // The default algorithms stay available beside the legacy ones.
    EXPECT_TRUE(EVP_MD_is_a(CryptoInitializer::sha256(), "SHA256"));
    EXPECT_TRUE(EVP_CIPHER_is_a(CryptoInitializer::aes256(), "AES-256-GCM"));
    EXPECT_EQ(CryptoInitializer::sha256(), CryptoInitializer::sha256());
    EVP_CIPHER* rc2 = EVP_CIPHER_fetch(nullptr, "RC2-40-CBC", nullptr);
    EXPECT_NE(rc2, nullptr);
    EVP_CIPHER_free(rc2);
}
