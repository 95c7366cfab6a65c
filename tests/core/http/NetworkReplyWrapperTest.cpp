// A request in flight against the HTTPS test server: resends, error bodies, JSON, output devices,
// redirects, TLS errors and receivers that go away.

#include "core/http/NetworkManager.h"
#include "tests/core/http/HttpTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"

#include <QBuffer>
#include <QFile>
#include <QHttpMultiPart>

#include <gtest/gtest.h>

namespace {

using bvtest::HttpsTestServer;
using bvtest::ScriptedReply;

class NetworkReplyWrapperTest : public bvtest::HttpTest {};

TEST_F(NetworkReplyWrapperTest, AClosedPortIsTriedFourTimesASecondApart)
{
    QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(bvtest::freeLoopbackPort())));
    const NetworkReply reply = NetworkManager::blockingGet(request);
    EXPECT_EQ(reply.statusCode, -1);
    EXPECT_EQ(reply.networkError, QNetworkReply::ConnectionRefusedError);
    EXPECT_EQ(reply.retryCount, 3);
    EXPECT_FALSE(reply.errorString.isEmpty());
    EXPECT_GE(reply.elapsedMs, 2900);
}

TEST_F(NetworkReplyWrapperTest, ARouteThatClosesWithoutAnswerIsAskedFourTimes)
{
    bvtest::LogCapture log(DEBUG);
    server.route("GET", "/close", ScriptedReply::closing());
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/close")));
    // Four sends of the request; Qt itself may send one of them again on a fresh connection
    // when the close comes while it waits for the answer.
    const QStringList resends = log.messagesOf(QStringLiteral("DEBUG"));
    ASSERT_EQ(resends.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(resends[i], QStringLiteral("NetworkReplyWrapper::handleFinished() network error: '%1' on '%2', try no %3, sleeping 1s")
                                  .arg(reply.errorString, server.url(QStringLiteral("/close")).toString())
                                  .arg(i + 1));
    }
    EXPECT_GE(server.requestCount(), 4);
    EXPECT_EQ(reply.networkError, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(reply.statusCode, -QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(reply.retryCount, 3);
}

TEST_F(NetworkReplyWrapperTest, AnHttpErrorIsNotResentAndItsJsonBodyGivesTheDetails)
{
    const struct {
        QByteArray body;
        QString details;
    } cases[] = {
        { R"({"detail":"No such device."})", QStringLiteral("No such device.") },
        { R"({"description":"","message":"Try later."})", QStringLiteral("Try later.") },
        { R"({"error_message":"first","message":"second"})", QStringLiteral("first") },
        { R"(["not an object"])", QString() },
    };
    for (const auto& c : cases) {
        server.route("GET", "/missing", ScriptedReply::json(404, c.body));
        server.clearRequests();
        const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/missing")));
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_EQ(reply.statusCode, 404);
        EXPECT_EQ(reply.networkError, QNetworkReply::ContentNotFoundError);
        EXPECT_EQ(reply.retryCount, 0);
        EXPECT_EQ(reply.body, c.body);
        EXPECT_EQ(reply.errorDetails, c.details) << c.body.constData();
        const QString expected = c.details.isEmpty() ? reply.errorString : reply.errorString + QStringLiteral(": ") + c.details;
        EXPECT_EQ(reply.errorMessage(), expected);
        EXPECT_FALSE(reply.errorString.isEmpty());
    }
}

TEST_F(NetworkReplyWrapperTest, ASuccessfulJsonBodyFillsJsonButNeverTheDetails)
{
    server.route("GET", "/ok", ScriptedReply::json(200, R"({"detail":"not an error","count":3})"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/ok")));
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.networkError, 0);
    EXPECT_TRUE(reply.errorString.isEmpty());
    EXPECT_TRUE(reply.errorDetails.isEmpty());
    EXPECT_EQ(reply.json.toMap().value(QStringLiteral("count")).toInt(), 3);
    EXPECT_EQ(reply.contentLength, quint64(reply.body.size()));
    EXPECT_GE(reply.elapsedMs, 0);
    EXPECT_EQ(reply.peerCertificate, server.serverCertificate());
}

TEST_F(NetworkReplyWrapperTest, OnlyTheJsonContentTypesAreParsed)
{
    const struct {
        QByteArray contentType;
        bool parsed;
    } cases[] = {
        { "application/json", true },
        { "application/json; charset=utf-8", true },
        { "application/vnd.brevane.api.v12+json", true },
        { "application/vnd.brevane.api.v1+json; charset=utf-8", true },
        { "text/javascript; charset=utf-8", true },
        { "APPLICATION/JSON", false },
        { "text/javascript", false },
        { "application/problem+json", false },
        { "application/vnd.brevane.api.vX+json", false },
        { "text/plain", false },
    };
    for (const auto& c : cases) {
        server.route("GET", "/typed", ScriptedReply::json(200, R"({"a":1})", c.contentType));
        const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/typed")));
        EXPECT_EQ(reply.json.isValid(), c.parsed) << c.contentType.constData();
        EXPECT_EQ(reply.body, R"({"a":1})");
    }
}

TEST_F(NetworkReplyWrapperTest, AnOutputDeviceReceivesOnlyASuccessfulBody)
{
    server.route("GET", "/file", ScriptedReply::json(200, R"({"big":"file"})"));
    server.route("GET", "/broken", ScriptedReply::text(500, "server trouble"));

    auto device = std::make_shared<QBuffer>();
    NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/file")), device);
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_TRUE(reply.body.isEmpty());
    EXPECT_EQ(device->data(), R"({"big":"file"})");
    EXPECT_FALSE(reply.json.isValid());
    EXPECT_EQ(reply.outputDevice, device);

    auto second = std::make_shared<QBuffer>();
    reply = NetworkManager::blockingGet(request(QStringLiteral("/broken")), second);
    EXPECT_EQ(reply.statusCode, 500);
    EXPECT_TRUE(second->data().isEmpty());
    EXPECT_EQ(reply.body, "server trouble");
}

// Takes whatever is written; cannot seek.
class Sink : public QIODevice {
public:
    bool isSequential() const override { return true; }
    QByteArray data;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* bytes, qint64 size) override
    {
        data.append(bytes, size);
        return size;
    }
};

TEST_F(NetworkReplyWrapperTest, ABodyCutOffMidwayIsTakenBackBeforeTheResend)
{
    const QByteArray body = QByteArray("0123456789").repeated(1000);
    ScriptedReply cut = ScriptedReply::text(200, body, "application/octet-stream");
    cut.cutBodyAfter = 4000;

    const auto file = std::make_shared<QFile>(bvtest::testPath(QStringLiteral("download.bin")));
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    file->write("kept:");
    const std::shared_ptr<QIODevice> devices[] = { std::make_shared<QBuffer>(), file };
    for (const std::shared_ptr<QIODevice>& device : devices) {
        server.clearRequests();
        server.route("GET", "/file", QList<ScriptedReply> { cut, ScriptedReply::text(200, body, "application/octet-stream") });
        const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/file")), device);
        EXPECT_EQ(reply.statusCode, 200);
        EXPECT_EQ(reply.retryCount, 1);
        EXPECT_EQ(server.requestCount(), 2);
    }
    EXPECT_EQ(static_cast<QBuffer*>(devices[0].get())->data(), body);
    file->close();
    EXPECT_EQ(bvtest::readFile(file->fileName()), "kept:" + body);

    // What went into a device that cannot seek cannot be taken back: no resend.
    server.route("GET", "/file", QList<ScriptedReply> { cut, ScriptedReply::text(200, body, "application/octet-stream") });
    auto sink = std::make_shared<Sink>();
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/file")), sink);
    EXPECT_EQ(reply.networkError, QNetworkReply::RemoteHostClosedError);
    EXPECT_EQ(reply.retryCount, 0);
    EXPECT_EQ(sink->data, body.left(sink->data.size()));
}

// Several megabytes of bytes that differ from one block of the wrapper's buffer to the next.
QByteArray largeBody()
{
    QByteArray body(3 * 1024 * 1024 + 7, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : body) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 24);
    }
    return body;
}

TEST_F(NetworkReplyWrapperTest, ALargeBodyArrivesWholeAndInOrderInEveryKindOfDevice)
{
    const QByteArray body = largeBody();
    server.route("GET", "/large", ScriptedReply::text(200, body, "application/octet-stream"));

    auto buffer = std::make_shared<QBuffer>();
    auto file = std::make_shared<QFile>(bvtest::testPath(QStringLiteral("large.bin")));
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    auto sink = std::make_shared<Sink>();
    const std::shared_ptr<QIODevice> devices[] = { buffer, file, sink };
    for (const std::shared_ptr<QIODevice>& device : devices) {
        const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/large")), device);
        EXPECT_EQ(reply.statusCode, 200);
        EXPECT_TRUE(reply.body.isEmpty());
    }
    EXPECT_TRUE(buffer->data() == body);
    file->close();
    EXPECT_TRUE(bvtest::readFile(file->fileName()) == body);
    EXPECT_TRUE(sink->data == body);
}

TEST_F(NetworkReplyWrapperTest, ALargeBodyCutOffAfterSeveralBlocksIsTakenBackBeforeTheResend)
{
    const QByteArray body = largeBody();
    ScriptedReply cut = ScriptedReply::text(200, body, "application/octet-stream");
    cut.cutBodyAfter = body.size() / 2 + 3;
    server.route("GET", "/large", QList<ScriptedReply> { cut, ScriptedReply::text(200, body, "application/octet-stream") });

    const auto file = std::make_shared<QFile>(bvtest::testPath(QStringLiteral("large.bin")));
    ASSERT_TRUE(file->open(QIODevice::WriteOnly));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/large")), file);
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.retryCount, 1);
    file->close();
    EXPECT_TRUE(bvtest::readFile(file->fileName()) == body);
}

TEST_F(NetworkReplyWrapperTest, ReplyHeaderKeepsTheServersLetterCase)
{
    server.route("GET", "/busy", ScriptedReply::text(503, "busy").header("retry-after", "120"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/busy")));
    EXPECT_TRUE(reply.replyHeader("Retry-After").isEmpty());
    EXPECT_EQ(reply.replyHeader("retry-after"), "120");
    EXPECT_EQ(reply.retryAfter(), 60);
}

TEST_F(NetworkReplyWrapperTest, ARedirectedPostStaysAPostWithItsBody)
{
    server.route("POST", "/target", ScriptedReply::text(201, "made"));
    for (int status : { 301, 302, 303, 307, 308 }) {
        server.route("POST", "/moved", ScriptedReply::redirect(status, "/target?from=moved"));
        server.clearRequests();
        QNetworkRequest post = request(QStringLiteral("/moved"));
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        const NetworkReply reply = NetworkManager::blockingPost(post, "the body");
        EXPECT_EQ(reply.statusCode, 201) << status;
        EXPECT_EQ(reply.retryCount, 0);
        EXPECT_EQ(reply.request.url().path(), QStringLiteral("/moved"));
        const QList<bvtest::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_EQ(requests[1].method, "POST");
        EXPECT_EQ(requests[1].path, "/target");
        EXPECT_EQ(requests[1].query, "from=moved");
        EXPECT_EQ(requests[1].body, "the body");
    }
}

TEST_F(NetworkReplyWrapperTest, ARedirectFromHttpsToPlainHttpIsRefused)
{
    HttpsTestServer sibling(certificates, { .plainHttp = true });
    ASSERT_TRUE(sibling.start());
    sibling.route("GET", "/plain", ScriptedReply::text(200, "in the clear"));
    server.route("GET", "/down", ScriptedReply::redirect(302, sibling.url(QStringLiteral("/plain")).toEncoded()));

    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/down")));
    EXPECT_EQ(reply.networkError, QNetworkReply::InsecureRedirectError);
    EXPECT_EQ(reply.errorString, QStringLiteral("Insecure redirect"));
    EXPECT_EQ(sibling.requestCount(), 0);

    server.route("GET", "/elsewhere", ScriptedReply::redirect(302, "ftp://127.0.0.1/file"));
    EXPECT_EQ(NetworkManager::blockingGet(request(QStringLiteral("/elsewhere"))).networkError,
              QNetworkReply::InsecureRedirectError);
}

TEST_F(NetworkReplyWrapperTest, PlainHttpMayRedirectToHttps)
{
    HttpsTestServer sibling(certificates, { .plainHttp = true });
    ASSERT_TRUE(sibling.start());
    sibling.route("GET", "/up", ScriptedReply::redirect(302, server.url(QStringLiteral("/secure")).toEncoded()));
    server.route("GET", "/secure", ScriptedReply::text(200, "secure"));
    const NetworkReply reply = NetworkManager::blockingGet(requestTo(sibling, QStringLiteral("/up")));
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.body, "secure");
}

TEST_F(NetworkReplyWrapperTest, ARedirectLoopStopsAfterTenRedirects)
{
    server.route("GET", "/loop", ScriptedReply::redirect(302, "/loop"));
    const NetworkReply reply = NetworkManager::blockingGet(request(QStringLiteral("/loop")));
    EXPECT_EQ(reply.networkError, QNetworkReply::TooManyRedirectsError);
    EXPECT_EQ(reply.errorString, QStringLiteral("Too many redirects"));
    EXPECT_EQ(server.requestCount(), 1 + NetworkPrivate::NetworkReplyWrapper::kMaxRedirects);
    EXPECT_EQ(reply.retryCount, 0);
}

TEST_F(NetworkReplyWrapperTest, CredentialsDoNotFollowARedirectToAnotherHost)
{
    NetworkManager::instance()->setAdminInfo({ QStringLiteral("admin-7"), QStringLiteral("Ada") });
    server.route("GET", "/landing", ScriptedReply::text(200, "landed"));
    server.route("GET", "/same", ScriptedReply::redirect(302, "/landing"));
    server.route("GET", "/other", ScriptedReply::redirect(302, server.url(QStringLiteral("/landing"), QStringLiteral("localhost")).toEncoded()));

    const struct {
        QString path;
        bool kept;
    } cases[] = { { QStringLiteral("/same"), true }, { QStringLiteral("/other"), false } };
    for (const auto& c : cases) {
        server.clearRequests();
        QNetworkRequest get = request(c.path);
        get.setRawHeader("Authorization", "Bearer secret");
        EXPECT_EQ(NetworkManager::blockingGet(get).body, "landed");
        const QList<bvtest::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_TRUE(requests[0].hasHeader("Authorization"));
        for (const QByteArray name : { "Authorization", "BVAdminId", "BVAdminName" })
            EXPECT_EQ(requests[1].hasHeader(name), c.kept) << c.path.toStdString() << ' ' << name.constData();
        EXPECT_EQ(requests[1].header("Brevane-UI"), "Corvel");
    }
}

TEST_F(NetworkReplyWrapperTest, TheClientCertificateAndTheBodyDoNotFollowARedirectToAnotherHost)
{
    server.route("POST", "/landing", ScriptedReply::text(200, "landed"));
    server.route("POST", "/same", ScriptedReply::redirect(307, "/landing"));
    server.route("POST", "/other",
                 ScriptedReply::redirect(307, server.url(QStringLiteral("/landing"), QStringLiteral("localhost")).toEncoded()));
    const bvtest::CertFiles client = certificates.client();

    const struct {
        QString path;
        bool kept;
    } cases[] = { { QStringLiteral("/same"), true }, { QStringLiteral("/other"), false } };
    for (const auto& c : cases) {
        server.clearRequests();
        QNetworkRequest post = request(c.path);
        post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/plain"));
        QSslConfiguration tls = post.sslConfiguration();
        tls.setLocalCertificate(bvtest::certificateOf(client));
        tls.setPrivateKey(bvtest::privateKeyOf(client));
        post.setSslConfiguration(tls);
        EXPECT_EQ(NetworkManager::blockingPost(post, "the body").body, "landed") << c.path.toStdString();
        const QList<bvtest::RecordedRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), 2);
        EXPECT_FALSE(requests[0].clientCertificate.isNull());
        EXPECT_EQ(requests[1].clientCertificate.isNull(), !c.kept) << c.path.toStdString();
        EXPECT_EQ(requests[1].body, c.kept ? QByteArray("the body") : QByteArray()) << c.path.toStdString();
    }
}

TEST_F(NetworkReplyWrapperTest, AMultipartBodyIsSent)
{
    server.route("POST", "/upload", ScriptedReply::text(200, "stored"));
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray(R"(form-data; name="cert"; filename="cert.pem")"));
    part.setBody("-----BEGIN CERTIFICATE-----");
    form->append(part);
    // The request owns the form and frees it on the network thread.
    const QByteArray boundary = form->boundary();
    QNetworkRequest post = request(QStringLiteral("/upload"));
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));

    QObject receiver;
    std::optional<NetworkReply> received;
    NetworkManager::post(post, &receiver, [&received](const NetworkReply& reply) { received = reply; }, SharedHttpData(form));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return received.has_value(); }));
    EXPECT_EQ(received->body, "stored");
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(server.requests()[0].body.contains("-----BEGIN CERTIFICATE-----"));
    EXPECT_TRUE(server.requests()[0].body.contains(boundary));
}

TEST_F(NetworkReplyWrapperTest, AReceiverDestroyedMidFlightAbortsTheRequestAndGetsNoCall)
{
    bvtest::LogCapture log;
    server.route("GET", "/slow", ScriptedReply::stalling());
    bool called = false;
    auto* receiver = new QObject;
    NetworkManager::get(request(QStringLiteral("/slow")), receiver, [&called](const NetworkReply&) { called = true; });
    ASSERT_TRUE(server.waitForRequestCount(1));
    delete receiver;
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return log.text().contains("(status -5)"); }));
    bvtest::runEventLoop(100);
    EXPECT_FALSE(called);
    EXPECT_EQ(server.requestCount(), 1);
}

class NetworkReplyWrapperTlsTest : public bvtest::HttpTest {
protected:
    HttpsTestServer untrusted { certificates, { .untrustedCertificate = true } };

    void SetUp() override
    {
        HttpTest::SetUp();
        ASSERT_TRUE(untrusted.start());
        untrusted.route("GET", "/", ScriptedReply::text(200, "hello"));
    }

    QNetworkRequest untrustedRequest() const { return requestTo(untrusted, QStringLiteral("/")); }
};

TEST_F(NetworkReplyWrapperTlsTest, AnUntrustedCertificateFailsAfterTheResendsWithOneLinePerError)
{
    bvtest::LogCapture log;
    const NetworkReply reply = NetworkManager::blockingGet(untrustedRequest());
    EXPECT_EQ(reply.networkError, QNetworkReply::SslHandshakeFailedError);
    EXPECT_EQ(reply.retryCount, 3);
    EXPECT_EQ(untrusted.requestCount(), 0);
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL"));
    ASSERT_FALSE(fatal.isEmpty());
    EXPECT_EQ(fatal.size() % 4, 0) << fatal.join('\n').toStdString();
    for (const QString& line : fatal)
        EXPECT_TRUE(line.startsWith(QStringLiteral("SSL Error connecting to bvxserver "))) << line.toStdString();
}

TEST_F(NetworkReplyWrapperTlsTest, NoVerificationOrOnlyAQueryAcceptsIt)
{
    for (QSslSocket::PeerVerifyMode mode : { QSslSocket::VerifyNone, QSslSocket::QueryPeer }) {
        QNetworkRequest get = untrustedRequest();
        QSslConfiguration configuration = get.sslConfiguration();
        configuration.setPeerVerifyMode(mode);
        get.setSslConfiguration(configuration);
        const NetworkReply reply = NetworkManager::blockingGet(get);
        EXPECT_EQ(reply.statusCode, 200) << mode;
        EXPECT_EQ(reply.body, "hello");
    }
    QNetworkRequest strict = untrustedRequest();
    QSslConfiguration configuration = strict.sslConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    strict.setSslConfiguration(configuration);
    EXPECT_EQ(NetworkManager::blockingGet(strict).networkError, QNetworkReply::SslHandshakeFailedError);
}

TEST_F(NetworkReplyWrapperTlsTest, APeerCertificateInTheRequestsCaListIsAccepted)
{
    QNetworkRequest get = untrustedRequest();
    QSslConfiguration configuration = get.sslConfiguration();
    configuration.setCaCertificates({ untrusted.serverCertificate() });
    get.setSslConfiguration(configuration);
    const NetworkReply reply = NetworkManager::blockingGet(get);
    EXPECT_EQ(reply.statusCode, 200);
    EXPECT_EQ(reply.peerCertificate, untrusted.serverCertificate());
}

} // namespace
