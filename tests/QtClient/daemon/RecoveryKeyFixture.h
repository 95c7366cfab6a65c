#pragma once

// The recovery-key store's peers: the daemon's key files made with openssl in the certificates
// folder of the platform root, the MDM service on the HTTPS test server, and a network manager
// that tells when each exchange is over.

#include "QtClient/filesets/PathTool.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoService.h"
#include "core/http/NetworkManager.h"
#include "core/system/ClientFingerprint.h"
#include "platform/PlatformRoot.h"
#include "tests/core/crypto/CryptoTestFiles.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QDir>
#include <QObject>

#include <atomic>

namespace bvtest {

// The daemon's provisioned keys, at their default places.
struct DaemonKeyFiles {
    QString folder = BV::Platform::path(QStringLiteral("/usr/local/brevane/certs"));
    QString symmetricPath = folder + QStringLiteral("/bvcld_symmetrickey.aes");
    QString privatePath = folder + QStringLiteral("/bvcld_privatekey.der");
    // The PEM form of the private key and its public half.
    QString privatePemPath;
    QString publicPemPath;

    // Makes both with openssl; false when openssl failed.
    bool provision()
    {
        QDir().mkpath(folder);
        cryptotest::CertificateSet certificates;
        privatePemPath = certificates.makeKey(KeyType::Rsa2048, QStringLiteral("bvcld"));
        publicPemPath = privatePemPath + QStringLiteral(".pub");
        cryptotest::makeKeyFile(symmetricPath);
        return TestCertificates::openssl({ QStringLiteral("pkey"), QStringLiteral("-in"), privatePemPath,
                                           QStringLiteral("-outform"), QStringLiteral("DER"), QStringLiteral("-out"),
                                           privatePath })
            && TestCertificates::openssl({ QStringLiteral("pkey"), QStringLiteral("-in"), privatePemPath,
                                           QStringLiteral("-pubout"), QStringLiteral("-out"), publicPemPath });
    }

    // RSA-OAEP for the private key, made by openssl.
    QByteArray encryptForPrivateKey(const QByteArray& data) const
    {
        return cryptotest::opensslOutput({ QStringLiteral("pkeyutl"), QStringLiteral("-encrypt"), QStringLiteral("-pubin"),
                                           QStringLiteral("-inkey"), publicPemPath, QStringLiteral("-pkeyopt"),
                                           QStringLiteral("rsa_padding_mode:oaep") },
                                         data);
    }
};

// The key files and a started HTTPS test server whose CA the default TLS configuration trusts.
struct RecoveryKeyPeers {
    DaemonKeyFiles keys;
    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    HttpsTestServer server { certificates };

    // False when the keys or the server could not be made.
    bool start()
    {
        if (!keys.provision() || !server.start())
            return false;
        trustInDefaultConfiguration(server.caCertificates());
        return true;
    }
};

// Sends as the real manager does and counts the exchanges that are over: their reply was
// emitted or their wrapper went away without one.
class WatchingNetworkManager : public NetworkManager {
public:
    WatchingNetworkManager() { NetworkManager::setQAInstance(this); }
    ~WatchingNetworkManager() override { NetworkManager::setQAInstance(nullptr); }

    NetworkReply operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                             NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait) override
    {
        // Both run on the network thread, without a context.
        auto over = std::make_shared<std::atomic<bool>>(false);
        const auto end = [this, over] {
            if (!over->exchange(true))
                ++m_over;
        };
        QObject::connect(wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, end);
        QObject::connect(wrapper, &QObject::destroyed, end);
        return NetworkManager::operateImpl(request, verb, wrapper, wait);
    }

    // Runs the event loop until that many exchanges are over and their replies were delivered.
    bool waitForExchanges(int count)
    {
        const bool over = runEventLoopUntil([this, count] { return m_over.load() >= count; });
        drainEvents();
        return over;
    }

private:
    std::atomic<int> m_over { 0 };
};

// The MDM service on the test server, trusted, with its secret.
inline void useMdmService(const HttpsTestServer& server, const char* secret = "mdm-secret")
{
    trustInDefaultConfiguration(server.caCertificates());
    gpb_server::DjangoServerData data;
    data.set_host("127.0.0.1");
    data.set_server_ssl_port(server.port());
    data.set_shared_secret(secret);
    BV::BVSingleton<BV::DjangoService>::instance()->setConfiguration(data);
}

// The path the key of this machine is asked at.
inline QByteArray recoveryKeyRoute()
{
    return "/apple/filevault2/personal_recovery_key/"
        + BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint().toUtf8();
}

// The texts of the lines of that level logged since the capture started.
inline QStringList linesOf(const LogCapture& log, const char* level)
{
    QStringList lines;
    const QByteArray marker = QByteArray("|") + level + "|CLIENT|";
    for (const QByteArray& line : log.text().split('\n')) {
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            lines.append(QString::fromUtf8(line.mid(at + marker.size())));
    }
    return lines;
}

inline QString recoveryKeyStorePath()
{
    return BV::PathTool::getPersonalRecoveryKeyPath();
}

} // namespace bvtest
