#pragma once

// REST client tests: the HTTPS test server trusted through the default TLS configuration, as the
// clients build their requests from it, and a network manager that counts what it is handed.

#include "core/http/NetworkManager.h"
#include "tests/core/http/HttpTestFixture.h"
#include "tests/support/EventLoop.h"

#include <QList>
#include <QObject>
#include <QSslConfiguration>

#include <atomic>
#include <functional>
#include <optional>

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

// The reply of an asynchronous call: start gets a receiver and the function to hand it as the
// slot; the event loop runs until the reply arrived (a default failed reply if it never does).
using ReplySlot = std::function<void(const NetworkReply&)>;
inline NetworkReply awaitReply(const std::function<void(QObject* receiver, ReplySlot slot)>& start)
{
    QObject receiver;
    std::optional<NetworkReply> received;
    start(&receiver, [&received](const NetworkReply& reply) { received = reply; });
    if (!runEventLoopUntil([&received] { return received.has_value(); }))
        return NetworkReply::cancelled(QStringLiteral("no reply arrived"));
    return *received;
}

// One call of a client and the one request the server should see from it.
struct EndpointCase {
    const char* name;
    std::function<void()> call;
    QByteArray method;
    QByteArray path;
    QByteArray query;
    QByteArray contentType; // null: none
    QByteArray body;
};

// Makes each call with its method and path answered by the reply, and checks the request it
// made: method, path, query, content type and body bytes, the secret as Authorization, no client
// certificate and no administrator.
inline void expectEndpoints(HttpsTestServer& server, const QList<EndpointCase>& cases, const ScriptedReply& reply,
                            const QByteArray& secret)
{
    for (const EndpointCase& c : cases) {
        server.clearRequests();
        server.route(c.method, c.path, reply);
        c.call();
        ASSERT_EQ(server.requestCount(), 1) << c.name;
        const RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.method, c.method) << c.name;
        EXPECT_EQ(sent.path, c.path) << c.name;
        EXPECT_EQ(sent.query, c.query) << c.name;
        EXPECT_EQ(sent.header("Content-Type"), c.contentType) << c.name;
        EXPECT_EQ(sent.body, c.body) << c.name;
        EXPECT_EQ(sent.header("Authorization"), secret.toBase64()) << c.name;
        EXPECT_TRUE(sent.clientCertificate.isNull()) << c.name;
        EXPECT_FALSE(sent.hasHeader("BVAdminId")) << c.name;
    }
}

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
