// The network manager: common headers, time-outs, one manager per client certificate, cookies,
// shutdown, clean() and the test override.

#include "core/http/NetworkManager.h"
#include "core/http/NetworkReplyWrapper.h"
#include "core/http/WaitForResult.h"
#include "tests/core/http/HttpTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"

#include <QBuffer>
#include <QMetaMethod>
#include <QNetworkCookie>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace {

using bvtest::ScriptedReply;

class NetworkManagerTest : public bvtest::HttpTest {
protected:
    void SetUp() override
    {
        HttpTest::SetUp();
        server.route("GET", "/", ScriptedReply::text(200, "ok"));
    }

    QNetworkRequest withClient(const bvtest::CertFiles& client) const
    {
        QNetworkRequest get = request(QStringLiteral("/"));
        QSslConfiguration configuration = get.sslConfiguration();
        configuration.setLocalCertificate(bvtest::certificateOf(client));
        configuration.setPrivateKey(bvtest::privateKeyOf(client));
        get.setSslConfiguration(configuration);
        return get;
    }
};

TEST_F(NetworkManagerTest, EveryRequestCarriesTheCommonHeaders)
{
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/?q=1")));
    EXPECT_EQ(reply.statusCode, 200);
    ASSERT_EQ(server.requestCount(), 1);
    const bvtest::RecordedRequest sent = server.requests()[0];
    EXPECT_EQ(sent.header("accept-language"), "en,*");
    EXPECT_EQ(sent.header("Brevane-UI"), "Corvel");
    EXPECT_EQ(sent.header("referer"), server.url(QStringLiteral("/?q=1")).toString().toUtf8());
    EXPECT_EQ(sent.header("Os-Type"), "macOS");
    EXPECT_EQ(sent.header("Platform"), QSysInfo::currentCpuArchitecture().toUtf8());
    EXPECT_FALSE(sent.hasHeader("BVAdminId"));
    EXPECT_FALSE(sent.hasHeader("BVAdminName"));
    EXPECT_EQ(reply.request.rawHeader("Brevane-UI"), "Corvel");
    EXPECT_EQ(reply.request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray(), "GET");

    NetworkManager::instance()->setAdminInfo({ QStringLiteral("42"), QStringLiteral("Zoë") });
    NetworkManager::blockingDelete(request(QStringLiteral("/")));
    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[1].method, "DELETE");
    EXPECT_EQ(server.requests()[1].header("BVAdminId"), "42");
    EXPECT_EQ(server.requests()[1].header("BVAdminName"), QStringLiteral("Zoë").toUtf8());
}

TEST_F(NetworkManagerTest, ATransferTimeOutSetByTheCallerStaysAndOtherwiseIsFifteenMinutes)
{
    QNetworkRequest own = request(QStringLiteral("/"));
    own.setTransferTimeout(30000);
    EXPECT_EQ(NetworkManager::blockingGet(own).request.transferTimeout(), 30000);
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).request.transferTimeout(), 900000);
}

TEST_F(NetworkManagerTest, TheBlockingVerbsSendTheirBodies)
{
    server.route("PUT", "/", ScriptedReply::text(200, "put"));
    server.route("PATCH", "/", ScriptedReply::text(200, "patched"));
    server.route("POST", "/", ScriptedReply::text(200, "posted"));
    EXPECT_EQ(NetworkManager::blockingPut(request(QStringLiteral("/")), "one").body, "put");
    EXPECT_EQ(NetworkManager::blockingPatch(request(QStringLiteral("/")), "two").body, "patched");
    EXPECT_EQ(NetworkManager::blockingPost(request(QStringLiteral("/")), "three").body, "posted");
    const QList<bvtest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].body, "one");
    EXPECT_EQ(requests[1].body, "two");
    EXPECT_EQ(requests[2].body, "three");
}

TEST_F(NetworkManagerTest, ABodyWithoutDeviceStopsAtSixtyFourMebibytes)
{
    constexpr qint64 kCap = NetworkPrivate::NetworkReplyWrapper::kMaxBodyBytes;
    ASSERT_EQ(kCap, qint64(64) << 20);
    ScriptedReply longer;
    longer.generatedBodySize = kCap + 1;
    server.route("GET", "/longer", longer);
    // 3.75 GiB announced, refused on the head.
    server.route("GET", "/announced", ScriptedReply::text(200, "short").header("Content-Length", "4026531840"));
    ScriptedReply fits;
    fits.generatedBodySize = 1 << 20;
    server.route("GET", "/fits", fits);

    for (const char* path : { "/longer", "/announced" }) {
        const NetworkReply reply = NetworkManager::blockingGet(request(QString::fromLatin1(path)));
        EXPECT_EQ(reply.networkError, QNetworkReply::UnknownContentError) << path;
        EXPECT_EQ(reply.errorString, QStringLiteral("Reply body too large")) << path;
        EXPECT_TRUE(reply.body.isEmpty()) << path;
    }
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/fits")));
    EXPECT_TRUE(reply.errorString.isEmpty());
    ASSERT_EQ(reply.body.size(), 1 << 20);
    EXPECT_EQ(reply.body.at(1000), bvtest::patternByte(1000));
}

TEST_F(NetworkManagerTest, ARequestCapsItsOwnBodyAndAFailureBodyIsCappedWithADeviceToo)
{
    constexpr qint64 kCap = NetworkPrivate::NetworkReplyWrapper::kMaxBodyBytes;
    ScriptedReply mebibyte;
    mebibyte.generatedBodySize = 1 << 20;
    server.route("GET", "/mebibyte", mebibyte);
    ScriptedReply failure;
    failure.status = 500;
    failure.generatedBodySize = kCap + 1;
    server.route("GET", "/failure", failure);
    ScriptedReply shortFailure = ScriptedReply::text(500, "broken");
    server.route("GET", "/short-failure", shortFailure);

    struct Case {
        const char* path;
        qint64 cap; // 0: the request names none
        bool device;
        bool tooLarge;
    };
    const Case cases[] = {
        { "/mebibyte", 1000, false, true },
        { "/mebibyte", (1 << 20) - 1, false, true },
        { "/mebibyte", 1 << 20, false, false },
        { "/failure", 0, true, true },
        { "/short-failure", 0, true, false },
    };
    for (const Case& c : cases) {
        const std::string name = std::string(c.path) + " cap " + std::to_string(c.cap);
        QNetworkRequest get = request(QString::fromLatin1(c.path));
        if (c.cap)
            get.setAttribute(NetworkPrivate::kMaxBodyAttribute, c.cap);
        auto buffer = std::make_shared<QBuffer>();
        const NetworkReply reply = NetworkManager::blockingGet(get, c.device ? buffer : nullptr);
        if (c.tooLarge) {
            EXPECT_EQ(reply.networkError, QNetworkReply::UnknownContentError) << name;
            EXPECT_EQ(reply.errorString, QStringLiteral("Reply body too large")) << name;
            EXPECT_TRUE(reply.body.isEmpty()) << name;
        } else if (c.device) {
            EXPECT_EQ(reply.statusCode, 500) << name;
            EXPECT_EQ(reply.body, "broken") << name;
        } else {
            EXPECT_TRUE(reply.errorString.isEmpty()) << name;
            EXPECT_EQ(reply.body.size(), 1 << 20) << name;
            EXPECT_EQ(reply.body.at(777777), bvtest::patternByte(777777)) << name;
        }
        EXPECT_TRUE(buffer->buffer().isEmpty()) << name;
    }
}

TEST_F(NetworkManagerTest, EachClientCertificateHasAManagerOfItsOwn)
{
    const bvtest::CertFiles first = certificates.client();
    bvtest::IssueOptions options;
    options.commonName = QStringLiteral("SECONDCLIENT");
    const bvtest::CertFiles second = certificates.issue(certificates.clientCa(), options);

    // One after the other, so that a manager's kept-alive connection is free for its next request.
    EXPECT_EQ(NetworkManager::blockingGet(withClient(first)).statusCode, 200);
    EXPECT_EQ(NetworkManager::blockingGet(withClient(second)).statusCode, 200);
    EXPECT_EQ(NetworkManager::blockingGet(withClient(first)).statusCode, 200);
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).statusCode, 200);

    const QList<bvtest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 4);
    EXPECT_EQ(requests[0].clientCertificate, bvtest::certificateOf(first));
    EXPECT_EQ(requests[1].clientCertificate, bvtest::certificateOf(second));
    EXPECT_EQ(requests[2].clientCertificate, bvtest::certificateOf(first));
    EXPECT_TRUE(requests[3].clientCertificate.isNull());
    EXPECT_NE(requests[1].connection, requests[0].connection);
    EXPECT_EQ(requests[2].connection, requests[0].connection);
    EXPECT_NE(requests[3].connection, requests[0].connection);
    EXPECT_NE(requests[3].connection, requests[1].connection);
    EXPECT_EQ(server.connectionCount(), 3);
}

TEST_F(NetworkManagerTest, IdleManagersBeyondTheKeptNumberAreFreedLeastRecentlyUsedFirst)
{
    // One certificate more than the managers kept, each used once, one after the other.
    QList<bvtest::CertFiles> clients;
    for (int index = 0; index <= NetworkPrivate::NetworkManagerWorker::kKeptManagers; ++index) {
        bvtest::IssueOptions options;
        options.commonName = QStringLiteral("CLIENT%1").arg(index);
        clients.append(certificates.issue(certificates.clientCa(), options));
    }
    for (const bvtest::CertFiles& client : clients)
        ASSERT_EQ(NetworkManager::blockingGet(withClient(client)).statusCode, 200);
    // The last one keeps its manager and connection; the first one's was freed.
    ASSERT_EQ(NetworkManager::blockingGet(withClient(clients.last())).statusCode, 200);
    ASSERT_EQ(NetworkManager::blockingGet(withClient(clients.first())).statusCode, 200);

    const QList<bvtest::RecordedRequest> requests = server.requests();
    const qsizetype count = clients.size();
    ASSERT_EQ(requests.size(), count + 2);
    EXPECT_EQ(requests[count].connection, requests[count - 1].connection);
    EXPECT_NE(requests[count + 1].connection, requests[0].connection);
    EXPECT_EQ(requests[count + 1].clientCertificate, bvtest::certificateOf(clients.first()));
    EXPECT_EQ(server.connectionCount(), count + 1);
}

TEST_F(NetworkManagerTest, ClientCertificatesAreRequiredWhereTheServerSaysSo)
{
    bvtest::HttpsTestServer strict(certificates, { .requireClientCertificate = true });
    ASSERT_TRUE(strict.start());
    strict.route("GET", "/", ScriptedReply::text(200, "member"));
    QNetworkRequest get = withClient(certificates.client());
    get.setUrl(strict.url(QStringLiteral("/")));
    const NetworkReply reply = NetworkManager::blockingGet(get);
    EXPECT_EQ(reply.body, "member");
    ASSERT_EQ(strict.requestCount(), 1);
    EXPECT_EQ(strict.requests()[0].clientCertificate, bvtest::certificateOf(certificates.client()));
    EXPECT_GE(strict.requests()[0].protocol, QSsl::TlsV1_2);
}

TEST_F(NetworkManagerTest, CookiesOfTheOldHostMoveToTheNewOne)
{
    QNetworkCookie ofOldHost("session", "one");
    ofOldHost.setDomain(QStringLiteral("127.0.0.1"));
    ofOldHost.setPath(QStringLiteral("/"));
    QNetworkCookie withoutDomain("csrftoken", "two");
    withoutDomain.setPath(QStringLiteral("/"));
    QNetworkCookie ofOtherHost("other", "three");
    ofOtherHost.setDomain(QStringLiteral("other.invalid"));
    ofOtherHost.setPath(QStringLiteral("/"));

    NetworkManager* manager = NetworkManager::instance();
    emit manager->signalSetCookies({ ofOldHost, withoutDomain, ofOtherHost });
    NetworkManager::blockingGet(request(QStringLiteral("/")));
    emit manager->signalUpdateCookies(QStringLiteral("127.0.0.1"), QStringLiteral("LocalHost"));
    NetworkManager::blockingGet(request(QStringLiteral("/"), QStringLiteral("localhost")));
    NetworkManager::blockingGet(request(QStringLiteral("/")));

    const QList<bvtest::RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[0].header("Cookie"), "session=one");
    const QByteArray moved = requests[1].header("Cookie");
    EXPECT_TRUE(moved.contains("session=one")) << moved.constData();
    EXPECT_TRUE(moved.contains("csrftoken=two")) << moved.constData();
    EXPECT_FALSE(moved.contains("other=three")) << moved.constData();
    EXPECT_FALSE(requests[2].hasHeader("Cookie"));
}

TEST_F(NetworkManagerTest, ABlockingCallOnAStalledRouteEndsWhenShutdownIsRequested)
{
    bvtest::LogCapture log;
    server.route("GET", "/stall", ScriptedReply::stalling());
    std::thread shutdown([this] {
        for (int i = 0; i < 1500 && server.requestCount() < 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        setShutdownRequested();
    });
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/stall")));
    shutdown.join();
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(reply.networkError, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(reply.statusCode, -5);
    EXPECT_EQ(reply.errorString, QStringLiteral("waitForResult cancelled to allow client to shut down"));
    EXPECT_EQ(log.messagesOf(QStringLiteral("FATAL")),
              QStringList { QStringLiteral("Failed to wait for result on URL %1: waitForResult cancelled to allow client to shut down")
                                .arg(server.url(QStringLiteral("/stall")).toString()) });
}

TEST_F(NetworkManagerTest, AfterCleanNothingIsSentAndTheReplySaysSo)
{
    NetworkManager::instance()->clean();
    bvtest::LogCapture log(DEBUG);
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/")));
    EXPECT_EQ(reply.networkError, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(reply.statusCode, -5);
    EXPECT_EQ(reply.errorString, QStringLiteral("Request not sent"));

    bool called = false;
    QObject receiver;
    NetworkManager::get(request(QStringLiteral("/")), &receiver, [&called](const NetworkReply&) { called = true; });
    bvtest::runEventLoop(200);
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
    NetworkManager::instance()->clean();
}

TEST_F(NetworkManagerTest, DisabledRequestsAreNotSent)
{
    NetworkManager::instance()->setRequestsDisabled(true);
    const NetworkReply reply = NetworkManager::blockingPost(request(QStringLiteral("/")), "body");
    EXPECT_EQ(reply.networkError, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(reply.errorString, QStringLiteral("Request not sent"));
    NetworkManager::instance()->setRequestsDisabled(false);
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).statusCode, 200);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(NetworkManagerTest, AnAsynchronousReplyArrivesOnTheReceiversThread)
{
    QObject receiver;
    std::optional<NetworkReply> received;
    QThread* thread = nullptr;
    NetworkManager::get(request(QStringLiteral("/")), &receiver, [&](const NetworkReply& reply) {
        received = reply;
        thread = QThread::currentThread();
    });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received.has_value(); }));
    EXPECT_EQ(received->body, "ok");
    EXPECT_EQ(thread, QThread::currentThread());
}

class RecordingManager : public NetworkManager {
public:
    NetworkReply operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                             NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait) override
    {
        verbs.append(verb);
        return NetworkManager::operateImpl(request, verb, wrapper, wait);
    }
    QList<QByteArray> verbs;
};

TEST_F(NetworkManagerTest, TheTestOverrideTakesTheCallsAndTheTermination)
{
    RecordingManager override;
    NetworkManager::setQAInstance(&override);
    EXPECT_EQ(NetworkManager::instance(), &override);
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).statusCode, 200);
    NetworkManager::appTerminated();
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).errorString, NetworkManager::kRequestNotSent);
    EXPECT_EQ(override.verbs, (QList<QByteArray> { "GET", "GET" }));
    NetworkManager::setQAInstance(nullptr);

    EXPECT_NE(NetworkManager::instance(), &override);
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/"))).statusCode, 200);
    EXPECT_EQ(server.requestCount(), 2);
}

// Sees, on the network thread, whether the reply handed over still holds the output device.
class WatchingManager : public NetworkManager {
public:
    NetworkReply operateImpl(const QNetworkRequest& request, const QByteArray& verb,
                             NetworkPrivate::NetworkReplyWrapper* wrapper, bool wait) override
    {
        QObject::connect(
            wrapper, &NetworkPrivate::NetworkReplyWrapper::finished, wrapper,
            [this](const NetworkReply& reply) { handedOverWithDevice.store(reply.outputDevice != nullptr); },
            Qt::DirectConnection);
        return NetworkManager::operateImpl(request, verb, wrapper, wait);
    }
    std::atomic<bool> handedOverWithDevice { true };
};

// A reference the network thread still held after the hand-off could be the device's last: the
// caller's object would be destroyed on the network thread. The blocking caller gets its own back.
TEST_F(NetworkManagerTest, TheNetworkThreadHandsOverNoReferenceToTheCallersDevice)
{
    WatchingManager watching;
    NetworkManager::setQAInstance(&watching);
    for (const char* path : { "/", "/missing" }) {
        SCOPED_TRACE(path);
        auto device = std::make_shared<QBuffer>();
        const NetworkReply reply = NetworkManager::blockingGet(request(QLatin1String(path)), device);
        EXPECT_FALSE(watching.handedOverWithDevice.load());
        EXPECT_EQ(reply.outputDevice, device);
    }
    NetworkManager::setQAInstance(nullptr);
}

class Emitter : public QObject {
    Q_OBJECT
signals:
    void done(int value);
};

// An emitter that records the threads taking its connections to done apart.
class WatchedEmitter : public Emitter {
public:
    QList<QThread*> disconnectingThreads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

protected:
    void disconnectNotify(const QMetaMethod& signal) override
    {
        if (signal != QMetaMethod::fromSignal(&Emitter::done))
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_threads.append(QThread::currentThread());
    }

private:
    mutable std::mutex m_mutex;
    QList<QThread*> m_threads;
};

// A sender may delete itself on its own thread as soon as it has emitted (a request in flight
// does): a wait that took the connection apart on the waiting thread touched it afterwards.
TEST(WaitForResultTest, TheWaitingThreadLeavesTheSenderAloneOnceItHasEmitted)
{
    QThread thread;
    thread.start();
    WatchedEmitter emitter;
    emitter.moveToThread(&thread);
    for (int round = 1; round <= 3; ++round) {
        const auto start = [&emitter, round] { QTimer::singleShot(0, &emitter, [&emitter, round] { emit emitter.done(round); }); };
        EXPECT_EQ(waitForResult<int>(&emitter, &Emitter::done, start), round);
    }
    thread.quit();
    thread.wait();
    EXPECT_EQ(emitter.disconnectingThreads(), QList<QThread*>(3, &thread));
}

TEST(WaitForResultTest, AResultAfterTheTimeOutThrowsAfterTheTimeOutAction)
{
    QThread thread;
    thread.start();
    Emitter emitter;
    emitter.moveToThread(&thread);
    int timeoutActions = 0;
    const auto start = [&emitter] {
        QTimer::singleShot(0, &emitter, [&emitter] { QTimer::singleShot(2500, &emitter, [&emitter] { emit emitter.done(7); }); });
    };
    EXPECT_THROW(waitForResult<int>(&emitter, &Emitter::done, start, std::chrono::seconds(1), [&] { ++timeoutActions; }),
                 TimeoutError);
    EXPECT_GE(timeoutActions, 1);

    const auto quick = [&emitter] { QTimer::singleShot(0, &emitter, [&emitter] { emit emitter.done(9); }); };
    EXPECT_EQ(waitForResult<int>(&emitter, &Emitter::done, quick, std::chrono::seconds(5)), 9);
    thread.quit();
    thread.wait();
}

// A wait ended by shutdown leaves the sender alone as well; its result, when it comes, ends the
// connection on the sender's thread. Shutdown stays requested for the rest of the process.
TEST(WaitForResultTest, AWaitEndedByShutdownLeavesTheSenderAlone)
{
    QThread thread;
    thread.start();
    WatchedEmitter emitter;
    emitter.moveToThread(&thread);
    setShutdownRequested();
    EXPECT_THROW(waitForResult<int>(&emitter, &Emitter::done, [] {}), std::runtime_error);
    EXPECT_TRUE(emitter.disconnectingThreads().isEmpty());
    QMetaObject::invokeMethod(&emitter, [&emitter] { emit emitter.done(1); }, Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
    EXPECT_EQ(emitter.disconnectingThreads(), QList<QThread*> { &thread });
}

} // namespace

#include "NetworkManagerTest.moc"
