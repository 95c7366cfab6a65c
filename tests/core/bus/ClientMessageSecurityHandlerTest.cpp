#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/crypto/BusCryptography.h"
#include "core/crypto/KeysAndRequests.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/ClientSecurity.h"
#include "tests/core/bus/BusTestSupport.h"

#include <QObject>

#include <future>

using namespace bustest;
using namespace std::chrono_literals;
using msg::nats::ClientMessageSecurityHandler;

namespace {

// The client identity of these tests: records the signing requests it is asked for.
class RecordingClientSecurity : public ClientSecurity {
public:
    bool sendCertificateSigningRequest() override
    {
        ++signingRequests;
        return false;
    }
    std::atomic<int> signingRequests { 0 };
};

const QString kKeyLine
    = QStringLiteral("ClientMessageSecurityHandler successfully generated an AES KEY (256 bits) for request/reply.");

msg::Message requestOf(const QByteArray& data)
{
    return msg::Message(msg::kTopicServerClientRequest, data);
}

// A received message as the library would deliver it: subject, reply subject, data, headers.
msg::Message receivedMessage(const char* reply, const QByteArray& data, const bvtest::HeaderMap& headers)
{
    nats_Open(-1); // messages are freed through the library, open or not
    natsMsg* native = nullptr;
    natsMsg_Create(&native, "client.42.command", reply, data.constData(), static_cast<int>(data.size()));
    for (const auto& [name, value] : headers)
        natsMsgHeader_Set(native, name.c_str(), value.c_str());
    return MessagingController::fromNatsMessage(native);
}

class ClientMessageSecurity : public BusTest {
protected:
    ClientMessageSecurity() { BV::BVSingleton<ClientSecurity>::setTestInstance(&identity); }
    ~ClientMessageSecurity() override
    {
        controller.reset();
        BV::BVSingleton<ClientSecurity>::setTestInstance(nullptr);
    }

    // The daemon's start-up order: controller, encrypted subjects, handler, then the identity's
    // settings signal to the controller.
    void startController()
    {
        controller = std::make_unique<MessagingController>();
        controller->addEncryptedSubject(msg::kTopicServerClientRequest);
        controller->addEncryptedSubject(msg::kTopicHttpsFilesetMetadataRequest);
        auto owned = std::make_unique<ClientMessageSecurityHandler>(controller.get());
        handler = owned.get();
        controller->setClientMessageSecurityHandler(std::move(owned));
        QObject::connect(&identity, &Security::onMessagingConfigurationChanged, controller.get(),
                         &MessagingController::configureClientConnection);
    }

    // A server with the fake on it, and the controller connected through the identity's signal.
    void connect(const bvtest::CertFiles& certificate)
    {
        server = &startServer();
        fake = std::make_unique<bvtest::FakeBusServer>(*server, certificate, certificate.certPem());
        ASSERT_TRUE(fake->isReady());
        startController();
        gpb_server::NatsConfiguration configuration = configurationFor({ server });
        configuration.set_client_certificate(certificate.certPem().toStdString());
        configuration.set_client_private_key(certificate.keyPem().toStdString());
        emit identity.onMessagingConfigurationChanged(configuration);
        ASSERT_TRUE(controller->isUp());
        // The signer comes with the settings (the serial's line only when it is not 0).
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
            try {
                handler->encryptRequest(requestOf("probe"));
                return true;
            } catch (const std::logic_error&) {
                return false;
            }
        }));
        const qint64 serial = BV::serialFromCertificate(QSslCertificate(certificate.certPem()));
        EXPECT_EQ(countLog("INFO", QStringLiteral("ClientMessageSecurityHandler::updateEncryption setup encryption "
                                                  "with cert %1")
                                       .arg(serial)),
                  serial == 0 ? 0 : 1);
    }

    void connectWithKey()
    {
        connect(clientCertificate);
        ASSERT_TRUE(fake->publishPublicKey());
        ASSERT_TRUE(waitForLog("INFO", kKeyLine));
    }

    msg::Message request(const QByteArray& data) { return controller->request(requestOf(data), 3000ms, {}); }

    std::string requestError(const QByteArray& data, std::chrono::milliseconds timeout = 3000ms)
    {
        try {
            controller->request(requestOf(data), timeout, {});
        } catch (const std::logic_error& error) {
            return error.what();
        }
        return "no error";
    }

    RecordingClientSecurity identity;
    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<bvtest::FakeBusServer> fake;
    std::unique_ptr<MessagingController> controller;
    ClientMessageSecurityHandler* handler = nullptr;
};

TEST_F(ClientMessageSecurity, WithoutAPrivateKeyNothingCanBeSent)
{
    startController();
    try {
        handler->encryptRequest(requestOf("hello"));
        FAIL() << "a request went without signer";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "ClientMessageSecurityHandler::prepareClientRequest: signer is not initialized.");
    }
}

TEST_F(ClientMessageSecurity, WithoutTheServerKeyRequestsGoSignedAndRepliesAsTheyCome)
{
    connect(clientCertificate);
    const msg::Message reply = request("hello");
    EXPECT_EQ(reply.data, QByteArray("answer to client.server.client_request: hello"));
    // The body is the caller's own, not the library message's, which goes with the reply.
    const QByteArray body = request("again").data;
    EXPECT_TRUE(body.isDetached());
    EXPECT_EQ(body, QByteArray("answer to client.server.client_request: again"));

    const std::vector<bvtest::FakeBusServer::Recorded> received = fake->received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_TRUE(received[0].verified) << received[0].error.toStdString();
    EXPECT_FALSE(received[0].encrypted);
    EXPECT_EQ(received[0].data, QByteArray("hello"));
    EXPECT_EQ(received[0].headers.count("Signature"), 1u);
    EXPECT_EQ(received[0].headers.at("Origin-SerialNumber"),
              std::to_string(BV::serialFromCertificate(QSslCertificate(clientCertificate.certPem()))));
    for (const char* name : { "Request-IV", "Reply-IV", "Auth-Tag" })
        EXPECT_EQ(received[0].headers.count(name), 0u) << name;
    EXPECT_TRUE(log.has("INFO", QStringLiteral("ClientMessageSecurityHandler: no key-value reader for encryption, "
                                               "fallback to signature mode.")));
}

TEST_F(ClientMessageSecurity, KeyLineOnlyForANewServerKey)
{
    connectWithKey();
    EXPECT_EQ(countLog("INFO", kKeyLine), 1);
    // The same key again, then a new one: the watch delivers both in order.
    ASSERT_TRUE(fake->publishPublicKey());
    ASSERT_TRUE(fake->rotateKey());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return countLog("INFO", kKeyLine) == 2; }));
    bvtest::runEventLoop(200);
    EXPECT_EQ(countLog("INFO", kKeyLine), 2);
    EXPECT_EQ(request("after rotation").data, QByteArray("answer to client.server.client_request: after rotation"));
}

TEST_F(ClientMessageSecurity, EncryptedRequestCarriesFreshVectorsAndItsReplyUsesItsOwnReplyVector)
{
    connectWithKey();
    // A stray vector in the reply must not be used.
    fake->setExtraReplyHeaders({ { "Reply-IV", generateRandomIV().toBase64().toStdString() } });
    const QByteArray plaintext(1000, 'p');
    EXPECT_EQ(controller->request(msg::Message(msg::kTopicHttpsFilesetMetadataRequest, plaintext), 3000ms, {}).data,
              "answer to client.server.https_filesets.metadata: " + plaintext);

    const std::vector<bvtest::FakeBusServer::Recorded> received = fake->received();
    ASSERT_EQ(received.size(), 1u);
    const bvtest::FakeBusServer::Recorded& sent = received[0];
    EXPECT_TRUE(sent.encrypted);
    EXPECT_TRUE(sent.verified) << sent.error.toStdString();
    EXPECT_EQ(sent.plaintext, plaintext);
    EXPECT_EQ(sent.data.size(), plaintext.size());
    EXPECT_NE(sent.data, plaintext);
    const QByteArray requestIV = QByteArray::fromBase64(QByteArray::fromStdString(sent.headers.at("Request-IV")));
    const QByteArray replyIV = QByteArray::fromBase64(QByteArray::fromStdString(sent.headers.at("Reply-IV")));
    EXPECT_EQ(requestIV.size(), 12);
    EXPECT_EQ(replyIV.size(), 12);
    EXPECT_NE(requestIV, replyIV);
    EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(sent.headers.at("Auth-Tag"))).size(), 16);
    EXPECT_EQ(sent.headers.at("Origin-SerialNumber"),
              std::to_string(BV::serialFromCertificate(QSslCertificate(clientCertificate.certPem()))));
    EXPECT_EQ(sent.headers.count("Signature"), 0u);
}

TEST_F(ClientMessageSecurity, ErrorStatusOfTheServerFailsTheRequest)
{
    connectWithKey();
    fake->setAnswer(bvtest::FakeBusServer::Answer::Revoked);
    EXPECT_EQ(requestError("one"), "[NATS] decryptReply: The client certificate is revoked. Sending a new CSR...");
    EXPECT_EQ(identity.signingRequests.load(), 1);

    fake->setAnswer(bvtest::FakeBusServer::Answer::UnknownError);
    EXPECT_EQ(requestError("two"), "unknown error reported by the server: 2");
    EXPECT_EQ(identity.signingRequests.load(), 1);

    fake->setAnswer(bvtest::FakeBusServer::Answer::Silent);
    EXPECT_EQ(requestError("three", 300ms), "Timeout");
}

TEST_F(ClientMessageSecurity, MissingSecurityHeadersAreRefused)
{
    startController();
    const std::string tag = QByteArray(16, 't').toBase64().toStdString();
    const std::string iv = QByteArray(12, 'i').toBase64().toStdString();
    struct Case {
        const char* what;
        bvtest::HeaderMap headers;
        std::function<void(const msg::Message&)> call;
        const char* error;
    };
    const std::vector<Case> cases {
        { "request without Request-IV", { { "Auth-Tag", tag } },
          [&](const msg::Message& m) { handler->decryptRequest(m); },
          "decryptRequest failed because Request-IV or the auth tag is missing from the request" },
        { "request without Auth-Tag", { { "Request-IV", iv } },
          [&](const msg::Message& m) { handler->decryptRequest(m); },
          "decryptRequest failed because Request-IV or the auth tag is missing from the request" },
        { "request to answer without Reply-IV", { { "Request-IV", iv }, { "Auth-Tag", tag } },
          [&](const msg::Message& m) { handler->encryptReply(m, "answer"); },
          "encryptReply failed because Reply-IV is missing from the request" },
        { "encrypted reply without Auth-Tag", {}, [&](const msg::Message& m) { handler->decryptReply(m, "vector-bytes"); },
          "decryptReply failed because no auth tag was set" },
    };
    for (const Case& c : cases) {
        try {
            c.call(receivedMessage("_INBOX.reply", "data", c.headers));
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), c.error) << c.what;
        }
    }
}

TEST_F(ClientMessageSecurity, SerialBeyondTheSignedRangeIsSentAsZero)
{
    bvtest::IssueOptions options;
    options.commonName = bvtest::kTestClientFingerprint;
    options.dnsNames = { msg::kValidClientHostNames().at(1) };
    options.serialHex = QStringLiteral("8000000000000001");
    const bvtest::CertFiles bigSerial = certificates.issue(certificates.clientCa(), options);
    ASSERT_FALSE(bigSerial.isNull());

    connect(bigSerial);
    EXPECT_EQ(request("hello").data, QByteArray("answer to client.server.client_request: hello"));
    const std::vector<bvtest::FakeBusServer::Recorded> received = fake->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].headers.at("Origin-SerialNumber"), "0");
    EXPECT_TRUE(received[0].verified) << received[0].error.toStdString();
}

// The server's command on a subject of the client: decrypted before the subscriber sees it,
// answered encrypted.
class CommandReceiver : public QObject {
public:
    void onCommand(const msg::Message& message)
    {
        commands.push_back(message.data);
        controller->reply(message, "done: " + message.data, {});
    }
    MessagingController* controller = nullptr;
    std::vector<QByteArray> commands;
};

TEST_F(ClientMessageSecurity, EncryptedCommandIsDecryptedAndItsReplyReachesTheServerEncrypted)
{
    connectWithKey();
    CommandReceiver receiver;
    receiver.controller = controller.get();
    controller->addEncryptedSubject("client\\.42\\.run_script");
    controller->subscribe(msg::clientSubject(42), &receiver, &CommandReceiver::onCommand);
    syncWithServer(*controller);

    auto answer = std::async(std::launch::async, [&] { return fake->sendCommand(42, "run_script", "script 7"); });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return answer.wait_for(0s) == std::future_status::ready; }));
    const bvtest::FakeBusServer::CommandResult result = answer.get();
    ASSERT_EQ(result.status, NATS_OK) << result.error.toStdString();
    EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(result.plaintext, QByteArray("done: script 7"));
    EXPECT_NE(result.data, result.plaintext);
    EXPECT_EQ(result.headers.count("Auth-Tag"), 1u);
    ASSERT_EQ(receiver.commands.size(), 1u);
    EXPECT_EQ(receiver.commands[0], QByteArray("script 7"));
}

} // namespace
