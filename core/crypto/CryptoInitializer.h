#pragma once

// The cryptographic library's one-time set-up for the whole process: the "legacy" and "default"
// providers in the default library context, the error strings, and the two algorithms that the
// signing and bus cipher code fetch once and keep.

#include <openssl/evp.h>
#include <openssl/provider.h>

class CryptoInitializer {
public:
    // Creates the process-wide initialiser on the first call (thread-safe); it is destroyed at
    // exit, which unloads both providers and frees the fetched algorithms. Every entry point that
    // makes keys, parses containers or encrypts calls this first.
    static void ensureInitialized();

    // SHA-256 ("SHA256") and AES-256-GCM ("AES-256-GCM"), fetched on first use and kept; null
    // when the library cannot provide them.
    static const EVP_MD* sha256();
    static const EVP_CIPHER* aes256();

    // True once the initialiser holds the provider of that name ("legacy", "default").
    static bool holdsProvider(const char* name);

    CryptoInitializer(const CryptoInitializer&) = delete;
    CryptoInitializer& operator=(const CryptoInitializer&) = delete;

private:
    CryptoInitializer();
    ~CryptoInitializer();
    static CryptoInitializer& instance();
    static void destroyAtExit();

    OSSL_PROVIDER* m_legacy = nullptr;
    OSSL_PROVIDER* m_default = nullptr;
    EVP_MD* m_sha256 = nullptr;
    EVP_CIPHER* m_aes256 = nullptr;
};
