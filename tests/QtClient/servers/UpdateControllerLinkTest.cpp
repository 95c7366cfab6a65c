#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/UpdateControllerListener.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeStatusMonitor.h"
#include "tests/support/FakeUpdateController.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using bvtest::FakeStatusMonitor;
using bvtest::FakeUpdateController;

BV::StatusServer* linkedStatusServer()
{
    return BV::BVSingleton<BV::StatusServer>::instance();
}

class UpdateControllerLinkTest : public ::testing::Test {
protected:
    UpdateControllerLinkTest()
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->clientName = QStringLiteral("lab-07");
    }

    // The root CA in the trust-store folder, as administrators provision it.
    void trustRootCa()
    {
        const QString folder = bvtest::testPath(QStringLiteral("data/trust_store"));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString file = QDir(folder).filePath(QStringLiteral("root.pem"));
        ASSERT_TRUE(bvtest::writeFile(file, certificates.rootCa()->files.certPem()));
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
        trustStore = std::make_unique<SSLCertificateTrustStore>(nullptr, folder);
        ASSERT_FALSE(SSLCertificateTrustStore::folderCertificates().isEmpty());
    }

    // The link the daemon opens to the controller after a connect command.
    QSslSocket* connectTo(FakeUpdateController& controller)
    {
        linkedStatusServer()->connectToUpdateController(QStringLiteral("localhost"), controller.port());
        return controller.waitForLink();
    }

    static void expectIntroduction(QSslSocket& link, quint64 clientId)
    {
        MonitorReply reply;
        QByteArray payload;
        ASSERT_TRUE(FakeUpdateController::readReply(link, reply, payload));
        EXPECT_EQ(reply.magic, BV::kMonitorMagic);
        EXPECT_EQ(reply.code, BV::kMonitorClientIdCode);
        EXPECT_EQ(reply.format, 1u);
        EXPECT_EQ(reply.payloadLength, quint32(payload.size()));
        EXPECT_EQ(reply.platform, 0);
        EXPECT_EQ(reply.echoWord, 0u);
        EXPECT_EQ(payload, QByteArray("{\"clientId\":") + QByteArray::number(clientId) + "}");
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    std::unique_ptr<SSLCertificateTrustStore> trustStore;
};

TEST_F(UpdateControllerLinkTest, IntroducesItselfThenAnswersSplitAndPairedRequests)
{
    BV::Catalog catalog(false);
    catalog.serverConnection()->setUserId(ucgid_t(4242));
    trustRootCa();
    FakeUpdateController controller(certificates);
    ASSERT_TRUE(controller.listen());
    linkedStatusServer()->initWithPort(0);

    QSslSocket* link = connectTo(controller);
    ASSERT_NE(link, nullptr);
    expectIntroduction(*link, 4242);

    // One request in pieces.
    const QByteArray status = FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 1, 0x55);
    ASSERT_TRUE(FakeUpdateController::send(*link, status.left(30)));
    QThread::msleep(100);
    ASSERT_TRUE(FakeUpdateController::send(*link, status.mid(30)));
    MonitorReply reply;
    QByteArray payload;
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_EQ(reply.code, BV::kMonitorGetStatus);
    EXPECT_EQ(reply.echoWord, 0x55u);
    EXPECT_EQ(QJsonDocument::fromJson(payload).object().value("clientName").toString(), "lab-07");

    // Two requests in one write, and one of the largest payload: all answered in order.
    const QByteArray paired = FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 0, 1)
        + FakeStatusMonitor::request(BV::kMonitorGetPreferences, {}, 0, 1, 2)
        + FakeStatusMonitor::request(fourCharCode("Zzzz"), QByteArray(int(BV::kMaxMonitorPayload), 'p'), 0, 0, 3);
    ASSERT_TRUE(FakeUpdateController::send(*link, paired));
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_EQ(reply.echoWord, 1u);
    EXPECT_TRUE(payload.startsWith("<miniXML "));
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_EQ(reply.echoWord, 2u);
    EXPECT_EQ(QJsonDocument::fromJson(payload).object().value("password").toString("absent"), QString());
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_EQ(reply.echoWord, 3u);
    EXPECT_EQ(reply.code, fourCharCode("Zzzz"));

    // A wrong magic is dropped without a reply; the next request is answered.
    FakeStatusMonitor::Record wrong { .magic = fourCharCode("XXXX"), .code = BV::kMonitorGetStatus };
    ASSERT_TRUE(FakeUpdateController::send(
        *link, FakeStatusMonitor::record(wrong) + FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 0, 4)));
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_EQ(reply.echoWord, 4u);

    // The link may change settings: the controller is verified.
    BV::BVSingleton<BV::PrefManager>::instance()->verifyRequested = false;
    ASSERT_TRUE(FakeUpdateController::send(
        *link, FakeStatusMonitor::request(BV::kMonitorExecute, {}, BV::kMonitorVerifyParameter, 0, 5)));
    ASSERT_TRUE(FakeUpdateController::readReply(*link, reply, payload));
    EXPECT_TRUE(BV::BVSingleton<BV::PrefManager>::instance()->verifyRequested.load());
}

TEST_F(UpdateControllerLinkTest, ANewConnectReplacesTheLink)
{
    trustRootCa();
    FakeUpdateController first(certificates);
    FakeUpdateController second(certificates);
    ASSERT_TRUE(first.listen());
    ASSERT_TRUE(second.listen());
    linkedStatusServer()->initWithPort(0);

    QSslSocket* old = connectTo(first);
    ASSERT_NE(old, nullptr);
    expectIntroduction(*old, 0);
    QSslSocket* link = connectTo(second);
    ASSERT_NE(link, nullptr);
    expectIntroduction(*link, 0);
    EXPECT_TRUE(bvtest::runEventLoopUntil([old] { return old->state() == QAbstractSocket::UnconnectedState; }))
        << "the old link is closed";
}

TEST_F(UpdateControllerLinkTest, TooLargeAPayloadClosesTheLink)
{
    trustRootCa();
    FakeUpdateController controller(certificates);
    ASSERT_TRUE(controller.listen());
    linkedStatusServer()->initWithPort(0);
    QSslSocket* link = connectTo(controller);
    ASSERT_NE(link, nullptr);
    expectIntroduction(*link, 0);
    ASSERT_TRUE(FakeUpdateController::send(
        *link, FakeStatusMonitor::record({ .code = BV::kMonitorGetStatus, .payloadLength = BV::kMaxMonitorPayload + 1 })));
    EXPECT_FALSE(link->waitForReadyRead(5000)) << "no reply";
    EXPECT_TRUE(bvtest::runEventLoopUntil([link] { return link->state() == QAbstractSocket::UnconnectedState; }));
}

TEST_F(UpdateControllerLinkTest, AControllerOutsideTheTrustStoreGetsNoData)
{
    trustRootCa();
    bvtest::LogCapture log(INFO);
    struct Case {
        const char* name;
        bvtest::CertFiles server;
        QString host;
    };
    const Case cases[] = {
        { "an untrusted CA", certificates.untrustedServer(), QStringLiteral("localhost") },
        { "another host name", certificates.otherNameServer(), QStringLiteral("localhost") },
    };
    linkedStatusServer()->initWithPort(0);
    for (const Case& c : cases) {
        FakeUpdateController controller(certificates, c.server);
        ASSERT_TRUE(controller.listen()) << c.name;
        linkedStatusServer()->connectToUpdateController(c.host, controller.port());
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
            return log.text().contains("INFO|CLIENT|StatusConnectionHandler socket error: ");
        })) << c.name;
        EXPECT_GE(controller.handshakes(), 1) << c.name;
        // The controller may see its side of the handshake complete; the daemon then leaves
        // without sending a byte.
        if (QSslSocket* link = controller.waitForLink(500)) {
            EXPECT_TRUE(bvtest::runEventLoopUntil([link] { return link->state() == QAbstractSocket::UnconnectedState; }))
                << c.name;
            EXPECT_EQ(link->readAll(), QByteArray()) << c.name;
        }
        log = bvtest::LogCapture(INFO);
    }
    EXPECT_FALSE(log.text().contains("onConnected"));
}

TEST_F(UpdateControllerLinkTest, AConnectBeforeTheListenerExistsDoesNothing)
{
    BV::StatusServer status;
    status.connectToUpdateController(QStringLiteral("localhost"), 1);
    EXPECT_FALSE(status.hasUpdateControllerListener());
}

} // namespace
