// Throughput of the bus cipher: encryptForNATS and decryptForNATS over one message of 64 MiB,
// against AES-256-GCM driven through the library's EVP calls directly on the same bytes, in the
// same run (into a new output buffer per message, as the bus functions return one, and into one
// reused buffer), and against `openssl speed -evp aes-256-gcm` on 16 KiB blocks.
//
//   CryptoBench [size in MiB, default 64] [rounds, default 5]
//
// Each figure is the best of the rounds. MB/s counts 10^6 bytes per second.

#include "core/crypto/BusCryptography.h"
#include "core/crypto/CryptoInitializer.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace {

using Clock = std::chrono::steady_clock;

double mbPerSecond(qint64 bytes, double elapsed)
{
    return elapsed > 0 ? static_cast<double>(bytes) / 1e6 / elapsed : 0;
}

// The best throughput of `rounds` runs of the call.
double best(int rounds, qint64 bytes, const std::function<void()>& call)
{
    double fastest = 0;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        call();
        fastest = std::max(fastest, mbPerSecond(bytes, std::chrono::duration<double>(Clock::now() - start).count()));
    }
    return fastest;
}

// One whole message through the EVP calls into `output` (resized to the input's length, so a
// buffer of that size is reused as it is).
void evpGcm(bool encrypt, const QByteArray& input, const QByteArray& key, const QByteArray& iv, QByteArray& tag,
            QByteArray& output)
{
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    output.resize(input.size());
    int written = 0;
    int finished = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    bool ok = context
        && EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0)
            == 1;
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data()) == 1;
    ok = ok
        && EVP_CipherUpdate(context, out, &written, reinterpret_cast<const unsigned char*>(input.constData()),
                            static_cast<int>(input.size()))
            == 1
        && EVP_CipherFinal_ex(context, out + written, &finished) == 1;
    if (ok && encrypt) {
        tag.resize(16);
        ok = EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data()) == 1;
    }
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        throw std::runtime_error("EVP AES-256-GCM failed");
}

// The same into a new buffer each time, as the bus functions return one.
QByteArray evpGcm(bool encrypt, const QByteArray& input, const QByteArray& key, const QByteArray& iv, QByteArray& tag)
{
    QByteArray output(input.size(), Qt::Uninitialized);
    evpGcm(encrypt, input, key, iv, tag, output);
    return output;
}

// MB/s of `openssl speed -evp aes-256-gcm` on 16 KiB blocks (encryption, or decryption); 0 when
// it does not run.
double opensslSpeed(bool decrypt)
{
    QStringList arguments { "speed", "-seconds", "3", "-bytes", "16384" };
    if (decrypt)
        arguments << "-decrypt";
    arguments << "-evp" << "aes-256-gcm";
    QProcess openssl;
    openssl.start("openssl", arguments);
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0)
        return 0;
    // "AES-256-GCM   1234567.89k": thousands of bytes per second.
    const QString output = QString::fromLatin1(openssl.readAllStandardOutput());
    const QRegularExpressionMatch match
        = QRegularExpression(QStringLiteral("^AES-256-GCM\\s+([0-9.]+)k\\s*$"), QRegularExpression::MultilineOption)
              .match(output);
    return match.hasMatch() ? match.captured(1).toDouble() / 1000.0 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mebibytes = argc > 1 ? std::atoll(argv[1]) : 64;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const qint64 size = mebibytes * 1024 * 1024;
    if (size <= 0 || size > 1024LL * 1024 * 1024 || rounds <= 0) {
        std::fprintf(stderr, "usage: CryptoBench [size in MiB, 1 to 1024] [rounds]\n");
        return 2;
    }

    CryptoInitializer::ensureInitialized();
    const QByteArray key = generateRandomBytes(32);
    const QByteArray iv = generateRandomIV();
    const QByteArray message = generateRandomBytes(static_cast<int>(size));

    std::pair<QByteArray, QByteArray> sealed;
    const double oursEncrypt = best(rounds, size, [&] { sealed = encryptForNATS(message, key, iv); });
    QByteArray opened;
    const double oursDecrypt = best(rounds, size, [&] { opened = decryptForNATS(sealed.first, key, iv, sealed.second); });
    if (opened != message) {
        std::fprintf(stderr, "round trip failed\n");
        return 1;
    }

    QByteArray tag;
    QByteArray direct;
    const double evpEncrypt = best(rounds, size, [&] { direct = evpGcm(true, message, key, iv, tag); });
    if (direct != sealed.first || tag != sealed.second) {
        std::fprintf(stderr, "the EVP ciphertext differs\n");
        return 1;
    }
    const double evpDecrypt = best(rounds, size, [&] { opened = evpGcm(false, direct, key, iv, tag); });
    // Without a fresh output buffer per message: the cipher alone, as `openssl speed` measures it.
    QByteArray reused(size, '\0');
    const double reusedEncrypt = best(rounds, size, [&] { evpGcm(true, message, key, iv, tag, reused); });
    const double reusedDecrypt = best(rounds, size, [&] { evpGcm(false, direct, key, iv, tag, reused); });

    const double speedEncrypt = opensslSpeed(false);
    const double speedDecrypt = opensslSpeed(true);

    std::printf("message %lld MiB, best of %d rounds\n", static_cast<long long>(mebibytes), rounds);
    std::printf("%-44s %10s %10s\n", "", "encrypt", "decrypt");
    std::printf("%-44s %10.0f %10.0f MB/s\n", "encryptForNATS / decryptForNATS", oursEncrypt, oursDecrypt);
    std::printf("%-44s %10.0f %10.0f MB/s\n", "EVP AES-256-GCM directly", evpEncrypt, evpDecrypt);
    std::printf("%-44s %10.0f %10.0f MB/s\n", "EVP AES-256-GCM directly, output buffer reused", reusedEncrypt,
                reusedDecrypt);
    std::printf("%-44s %10.0f %10.0f MB/s\n", "openssl speed -evp aes-256-gcm (16 KiB)", speedEncrypt, speedDecrypt);
    std::printf("%-44s %10.3f %10.3f\n", "ratio ours / EVP", oursEncrypt / evpEncrypt, oursDecrypt / evpDecrypt);
    if (speedEncrypt > 0)
        std::printf("%-44s %10.3f %10.3f\n", "ratio ours / openssl speed", oursEncrypt / speedEncrypt,
                    speedDecrypt > 0 ? oursDecrypt / speedDecrypt : 0.0);
    return 0;
}
