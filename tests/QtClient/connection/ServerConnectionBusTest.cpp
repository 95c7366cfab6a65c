#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/ClientSecurity.h"
#include "core/transport/RequestCodes.h"

#include "tests/core/bus/BusTestSupport.h"
#include "tests/support/FakeManagementServer.h"

#include <QDir>
#include <QFileInfo>

using namespace bustest;
using namespace std::chrono_literals;
using BV::ServerConnection;

namespace {

class TestIdentity : public ClientSecurity {
};

// A tickle over the real bus: the controller encrypts it for the server's side of the bus,
// which answers with the framed reply the socket would have carried.
class ServerConnectionBus : public BusTest {
protected:
    ServerConnectionBus() { BV::BVSingleton<ClientSecurity>::setTestInstance(&identity); }
    ~ServerConnectionBus() override
    {
        controller.reset();
        BV::BVSingleton<ClientSecurity>::setTestInstance(nullptr);
    }

    void SetUp() override
    {
        QDir().mkpath(QFileInfo(identity.certificatePath()).path());
        ASSERT_TRUE(bvtest::writeFile(identity.certificatePath(), clientCertificate.certPem()));
        ASSERT_TRUE(bvtest::writeFile(identity.privateKeyPath(), clientCertificate.keyPem()));
        BV::PrefManager* prefs = BV::BVSingleton<BV::PrefManager>::instance();
        ASSERT_TRUE(prefs->setConfigPath(QString(), true));
        ASSERT_TRUE(prefs->writeConfig());

        server = &startServer();
        fake = std::make_unique<bvtest::FakeBusServer>(*server, clientCertificate, clientCertificate.certPem());
        ASSERT_TRUE(fake->isReady());
        controller = std::make_unique<MessagingController>();
        controller->addEncryptedSubject(msg::kTopicServerClientRequest);
        controller->setClientMessageSecurityHandler(
            std::make_unique<msg::nats::ClientMessageSecurityHandler>(controller.get()));
        QObject::connect(&identity, &Security::onMessagingConfigurationChanged, controller.get(),
                         &MessagingController::configureClientConnection);
        emit identity.onMessagingConfigurationChanged(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());
        ASSERT_TRUE(fake->publishPublicKey());
        ASSERT_TRUE(waitForLog("INFO", QStringLiteral("ClientMessageSecurityHandler successfully generated an AES KEY "
                                                      "(256 bits) for request/reply.")));
    }

    TestIdentity identity;
    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<bvtest::FakeBusServer> fake;
    std::unique_ptr<MessagingController> controller;
};

TEST_F(ServerConnectionBus, TickleTravelsEncryptedOverTheBus)
{
    gpb_client::TickleResponse answer;
    answer.set_last_model_version(31);
    answer.set_user_locked(false);
    fake->setReplyFunction(
        [&answer](const QByteArray&, const QByteArray&) { return bvtest::FakeManagementServer::framed(answer); });
    gpb_client::Tickle tickle;
    tickle.set_user_id(4);
    tickle.set_model_version(30);

    ServerConnection connection(nullptr);
    connection.initServer(false, 0, controller.get());
    gpb_client::TickleResponse reply;
    ASSERT_TRUE(connection.sendRequestWithGpb(BV::BR_SERVER_SEND_TICKLE, tickle, reply, "test"));
    EXPECT_EQ(reply.last_model_version(), 31);

    const std::vector<bvtest::FakeBusServer::Recorded> received = fake->received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].subject, msg::kTopicServerClientRequest);
    EXPECT_TRUE(received[0].verified) << received[0].error.toStdString();
    const QByteArray plaintext = received[0].plaintext;
    ASSERT_EQ(plaintext.size(), BoosterRequest::kSize + qsizetype(tickle.ByteSizeLong()));
    EXPECT_EQ(plaintext.left(8), QByteArray("BrVaBVtk"));
    EXPECT_EQ(plaintext.mid(BoosterRequest::kSize), QByteArray::fromStdString(tickle.SerializeAsString()));
    EXPECT_FALSE(log.text().contains("Continuing with direct connections"));
}

} // namespace
