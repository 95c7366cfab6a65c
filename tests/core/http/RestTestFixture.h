#pragma once

// REST client tests: the HTTPS test server trusted through the default TLS configuration, as the
// clients build their requests from it, and a network manager that counts what it is handed.

#include "core/http/NetworkManager.h"
#include "tests/core/http/HttpTestFixture.h"

#include <QSslConfiguration>

#include <atomic>

namespace bvtest {

// Adds the CA certificates to the process-wide default TLS configuration.
inline void trustInDefaultConfiguration(const QList<QSslCertificate>& authorities)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(configuration.caCertificates() + authorities);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

class RestTest : public HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        trustInDefaultConfiguration(server.caCertificates());
    }
};

// Counts the requests handed to it, then sends them as the real manager does.
class CountingNetworkManager : public NetworkManager {
public:
    CountingNetworkManager() { NetworkManager::setQAInstance(this); }
    ~CountingNetworkManager() override { NetworkManager::setQAInstance(nullptr); }

    NetworkReply operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                             NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait) override
    {
        ++handed;
        return NetworkManager::operateImpl(request, verb, wrapper, wait);
    }

    std::atomic<int> handed { 0 };
};

} // namespace bvtest
