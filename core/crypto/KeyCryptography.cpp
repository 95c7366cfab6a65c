#include "core/crypto/KeyCryptography.h"

#include "core/crypto/CryptoInitializer.h"
#include "core/crypto/CryptoSupport.h"
#include "core/foundation/Qstr.h"

#include <QFile>
#include <QFileInfo>

#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <limits>
#include <stdexcept>

using namespace BV::crypto;

namespace {

constexpr qsizetype kKeyLength = 32;
constexpr qsizetype kIvLength = 16;
// A key file is 57 bytes; nothing larger is read whole.
constexpr qint64 kMaxKeyFileSize = 4096;
// Room OAEP with SHA-1 takes in each block.
constexpr int kOaepOverhead = 42;

const QByteArray kSeparator = QByteArrayLiteral("\n__sep__\n");

[[noreturn]] void fail(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

} // namespace

class SymmetricKeyCryptography_private {
public:
    QByteArray key;
    QByteArray iv;
};

class AsymmetricKeyCryptography_private {
public:
    KeyPtr key;
};

// SymmetricKeyCryptography

SymmetricKeyCryptography::SymmetricKeyCryptography()
    : d(std::make_unique<SymmetricKeyCryptography_private>())
{
    CryptoInitializer::ensureInitialized();
}

SymmetricKeyCryptography::~SymmetricKeyCryptography() = default;

void SymmetricKeyCryptography::initWithAES(const QString& keyFilePath)
{
    QFile file(keyFilePath);
    // Only a regular file is read: a FIFO would block, a device might never end.
    if (!QFileInfo(keyFilePath).isFile() || !file.open(QIODevice::ReadOnly))
        fail(qstr("Cannot open db encryption key file %1", keyFilePath));
    const QByteArray content = file.read(kMaxKeyFileSize + 1);
    const qsizetype separator = content.indexOf(kSeparator);
    if (separator < 0)
        fail(QStringLiteral("Invalid db encryption key file"));
    const QByteArray key = content.left(separator);
    const QByteArray iv = content.mid(separator + kSeparator.size());
    if (key.size() != kKeyLength || iv.size() != kIvLength)
        fail(QStringLiteral("Invalid db encryption key file"));
    initWithAES(key, iv);
}

void SymmetricKeyCryptography::initWithAES(const QByteArray& key, const QByteArray& iv)
{
    // The cipher reads exactly 32 and 16 bytes: shorter parts would be read past their end.
    if (key.size() != kKeyLength || iv.size() != kIvLength)
        fail(qstr("Invalid AES key or IV length: key:%1, iv:%2", key.size(), iv.size()));
    d->key = key;
    d->iv = iv;
}

namespace {

// The failure texts of one direction; decryption's final one takes the library's reason.
struct CbcTexts {
    const char* init;
    const char* update;
    const char* final;
};

const CbcTexts kEncryptTexts { "EVP_EncryptInit_ex failed", "EVP_EncryptUpdate failed", "EVP_EncryptFinal_ex failed" };
const CbcTexts kDecryptTexts { "Decryption failed in EVP_DecryptInit_ex", "Decryption failed in EVP_DecryptUpdate",
                               "Decryption failed in EVP_DecryptFinal_ex %1" };

// The whole input in one update, then the final block (padding added, or checked and removed).
QByteArray runCbc(const QByteArray& key, const QByteArray& iv, const QByteArray& data, bool encrypt)
{
    const CbcTexts& texts = encrypt ? kEncryptTexts : kDecryptTexts;
    ClearErrorsOnExit clearErrors;
    const CipherContextPtr context(EVP_CIPHER_CTX_new());
    if (key.size() != kKeyLength || data.size() > std::numeric_limits<int>::max() - 2 * kIvLength || !context
        || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, bytesOf(key), bytesOf(iv), encrypt ? 1 : 0)
            != 1)
        fail(QString::fromLatin1(texts.init));
    // One block more than the input: room for the padding, and for any length the library writes.
    QByteArray output(data.size() + kIvLength, Qt::Uninitialized);
    int written = 0;
    if (EVP_CipherUpdate(context.get(), bytesOf(output), &written, bytesOf(data), static_cast<int>(data.size())) != 1)
        fail(QString::fromLatin1(texts.update));
    int finished = 0;
    if (EVP_CipherFinal_ex(context.get(), bytesOf(output) + written, &finished) != 1)
        fail(encrypt ? QString::fromLatin1(texts.final) : qstr(texts.final, firstErrorReason()));
    output.truncate(written + finished);
    return output;
}

} // namespace

QByteArray SymmetricKeyCryptography::encrypt(const QByteArray& data) const
{
    return runCbc(d->key, d->iv, data, true);
}

QByteArray SymmetricKeyCryptography::decrypt(const QByteArray& data) const
{
    return runCbc(d->key, d->iv, data, false);
}

// AsymmetricKeyCryptography

namespace {

// An OAEP context on the key for encryption or decryption.
KeyContextPtr oaepContext(EVP_PKEY* key, bool encrypt)
{
    KeyContextPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || (encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) != 1
        || EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1)
        fail(QStringLiteral("Error initializing RSA encryption context"));
    return context;
}

} // namespace

AsymmetricKeyCryptography::AsymmetricKeyCryptography()
    : d(std::make_unique<AsymmetricKeyCryptography_private>())
{
}

AsymmetricKeyCryptography::~AsymmetricKeyCryptography() = default;

void AsymmetricKeyCryptography::initWithDER(const QByteArray& der)
{
    CryptoInitializer::ensureInitialized();
    ERR_clear_error();
    ClearErrorsOnExit clearErrors;
    if (der.isEmpty())
        fail(QStringLiteral("Error loading private key"));
    const unsigned char* cursor = bytesOf(der);
    KeyPtr key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(der.size())));
    if (!key) {
        const QString reason = firstErrorReason();
        fail(reason.isEmpty() ? QStringLiteral("Error loading private key")
                              : qstr("Error loading private key: %1", reason));
    }
    d->key = std::move(key);
}

QByteArray AsymmetricKeyCryptography::encrypt(const QByteArray& data) const
{
    ClearErrorsOnExit clearErrors;
    if (!d->key)
        fail(QStringLiteral("Keys not correctly initialized"));
    const int blockSize = EVP_PKEY_get_size(d->key.get());
    if (blockSize <= kOaepOverhead)
        fail(QStringLiteral("Error initializing RSA encryption context"));
    const qsizetype pieceSize = blockSize - kOaepOverhead;
    const qsizetype pieces = data.isEmpty() ? 1 : (data.size() - 1) / pieceSize + 1;
    const KeyContextPtr context = oaepContext(d->key.get(), true);

    QByteArray output(pieces * blockSize, Qt::Uninitialized);
    for (qsizetype index = 0; index < pieces; ++index) {
        const QByteArray piece = data.mid(index * pieceSize, pieceSize);
        size_t length = static_cast<size_t>(blockSize);
        if (EVP_PKEY_encrypt(context.get(), bytesOf(output) + index * blockSize, &length, bytesOf(piece),
                             static_cast<size_t>(piece.size()))
                != 1
            || length != static_cast<size_t>(blockSize))
            fail(QStringLiteral("Error encrypting data"));
    }
    return output;
}

QByteArray AsymmetricKeyCryptography::decrypt(const QByteArray& data) const
{
    ClearErrorsOnExit clearErrors;
    if (!d->key)
        fail(QStringLiteral("Keys not correctly initialized"));
    const int blockSize = EVP_PKEY_get_size(d->key.get());
    if (blockSize <= 0)
        fail(QStringLiteral("Error initializing RSA encryption context"));
    const KeyContextPtr context = oaepContext(d->key.get(), false);
    if (data.isEmpty() || data.size() % blockSize != 0)
        fail(QStringLiteral("Error decrypting data"));

    QByteArray output;
    QByteArray plain(blockSize, Qt::Uninitialized);
    for (qsizetype offset = 0; offset < data.size(); offset += blockSize) {
        size_t length = static_cast<size_t>(blockSize);
        if (EVP_PKEY_decrypt(context.get(), bytesOf(plain), &length, bytesOf(data) + offset,
                             static_cast<size_t>(blockSize))
            != 1)
            fail(QStringLiteral("Error decrypting data"));
        output.append(plain.constData(), static_cast<qsizetype>(length));
    }
    return output;
}
