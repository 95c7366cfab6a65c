#include "core/crypto/CryptoInitializer.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

std::once_flag g_createOnce;
std::once_flag g_sha256Once;
std::once_flag g_aes256Once;
CryptoInitializer* g_instance = nullptr;

} // namespace

CryptoInitializer::CryptoInitializer()
{
    // Loading any provider explicitly stops the library from loading "default" by itself, so
    // both are loaded here: "legacy" for old PKCS#12 ciphers, "default" for everything else.
    m_legacy = OSSL_PROVIDER_load(nullptr, "legacy");
    m_default = OSSL_PROVIDER_load(nullptr, "default");
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS
                            | OPENSSL_INIT_ADD_ALL_DIGESTS,
                        nullptr);
    ERR_clear_error();
}

CryptoInitializer::~CryptoInitializer()
{
    EVP_MD_free(m_sha256);
    EVP_CIPHER_free(m_aes256);
    if (m_legacy)
        OSSL_PROVIDER_unload(m_legacy);
    if (m_default)
        OSSL_PROVIDER_unload(m_default);
}

void CryptoInitializer::destroyAtExit()
{
    delete g_instance;
    g_instance = nullptr;
}

CryptoInitializer& CryptoInitializer::instance()
{
    std::call_once(g_createOnce, [] {
        g_instance = new CryptoInitializer;
        std::atexit(&CryptoInitializer::destroyAtExit);
    });
    return *g_instance;
}

void CryptoInitializer::ensureInitialized()
{
    instance();
}

const EVP_MD* CryptoInitializer::sha256()
{
    CryptoInitializer& self = instance();
    std::call_once(g_sha256Once, [&self] {
        self.m_sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        ERR_clear_error();
    });
    return self.m_sha256;
}

const EVP_CIPHER* CryptoInitializer::aes256()
{
    CryptoInitializer& self = instance();
    std::call_once(g_aes256Once, [&self] {
        self.m_aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        ERR_clear_error();
    });
    return self.m_aes256;
}

bool CryptoInitializer::holdsProvider(const char* name)
{
    const CryptoInitializer& self = instance();
    const OSSL_PROVIDER* provider = nullptr;
    if (std::strcmp(name, "legacy") == 0)
        provider = self.m_legacy;
    else if (std::strcmp(name, "default") == 0)
        provider = self.m_default;
    return provider && OSSL_PROVIDER_available(nullptr, name) == 1;
}
