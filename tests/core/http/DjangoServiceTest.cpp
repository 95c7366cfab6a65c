// The MDM web service: configuration from the MDM settings, the heartbeat, the health record and
// its change test, and the service's calls.

#include "core/http/DjangoService.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"

#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using bv_rest_server::HealthCheck;
using bvtest::ScriptedReply;

class DjangoServiceTest : public bvtest::RestTest {
protected:
    QString localHost() const { return QStringLiteral("127.0.0.1"); }

    // A reply as the heartbeat receives it.
    static NetworkReply reply(const HealthCheck& health, bool failed = false)
    {
        NetworkReply result;
        result.body = BV::DjangoService::getBytes(health);
        if (failed) {
            result.statusCode = 503;
            result.errorString = QStringLiteral("Service unavailable");
        }
        return result;
    }

    // Runs what the heartbeat thread has been handed so far.
    void syncWithHeartBeat()
    {
        QMetaObject::invokeMethod(service.heartBeatWorker(), [] {}, Qt::BlockingQueuedConnection);
    }

    BV::DjangoService service { QStringLiteral("localhost"), 20443 };
};

TEST_F(DjangoServiceTest, OnlyAChangedConfigurationIsAnnounced)
{
    QSignalSpy changed(&service, &BV::DjangoService::configurationChanged);
    gpb_server::MdmServerConfiguration configuration;
    configuration.set_host("mdm.example");
    configuration.set_admin_ssl_port(30445);
    configuration.set_server_ssl_port(1); // not the one used
    configuration.set_shared_secret("s");
    service.setConfiguration(configuration);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(service.host(), QStringLiteral("mdm.example"));
    EXPECT_EQ(service.port(), 30445);
    EXPECT_EQ(service.sharedSecret(), QStringLiteral("s"));

    service.setConfiguration(configuration);
    EXPECT_EQ(changed.count(), 1);
    configuration.set_admin_ssl_port(30446);
    service.setConfiguration(configuration);
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(service.port(), 30446);

    gpb_server::DjangoServerData data;
    service.setConfiguration(data);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(service.host(), QStringLiteral("localhost"));
    EXPECT_EQ(service.port(), 20445);
    EXPECT_TRUE(service.sharedSecret().isEmpty());
    EXPECT_TRUE(service.pathPrefix().isEmpty());

    service.setConfiguration(gpb_server::Preferences());
    EXPECT_EQ(changed.count(), 3); // all defaults: the same
}

TEST_F(DjangoServiceTest, TheHeartBeatAsksOnlyOnceStarted)
{
    server.route("GET", "/api/health_check", ScriptedReply::text(200, ""));
    QSignalSpy status(&service, &BV::DjangoService::serviceStatusChanged);
    bvtest::CountingNetworkManager manager;
    gpb_server::DjangoServerData data;
    data.set_host(localHost().toStdString());
    data.set_server_ssl_port(server.port());
    service.setConfiguration(data);
    syncWithHeartBeat();
    EXPECT_EQ(manager.handed.load(), 0);

    service.startHeartBeatTimer();
    ASSERT_TRUE(server.waitForRequestCount(1));
    EXPECT_EQ(server.requests()[0].path, "/api/health_check");
    EXPECT_TRUE(server.requests()[0].query.isEmpty());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return status.count() == 1; }));
    EXPECT_TRUE(status[0][0].toBool());
    EXPECT_TRUE(service.isUp());

    // A configuration change asks at once, with the version.
    service.setVersion(QStringLiteral("1.2.3"));
    data.set_shared_secret("s");
    service.setConfiguration(data);
    ASSERT_TRUE(server.waitForRequestCount(2));
    EXPECT_EQ(server.requests()[1].query, "version=1.2.3");
    EXPECT_EQ(server.requests()[1].header("Authorization"), QByteArray("s").toBase64());
}

TEST_F(DjangoServiceTest, TheFirstReplyAndEveryChangeAreAnnounced)
{
    QSignalSpy status(&service, &BV::DjangoService::serviceStatusChanged);
    HealthCheck healthy;
    healthy.set_apn_cert_uploaded(true);
    healthy.set_apn_cert_expiration_date(300);
    HealthCheck later = healthy;
    later.set_apn_cert_expiration_date(301);
    HealthCheck rootFalse = later;
    rootFalse.set_root_cert_configured(false);

    struct Step {
        const char* name;
        NetworkReply reply;
        bool announced;
    };
    const Step steps[] = {
        { "first, empty and failed", reply(HealthCheck(), true), true },
        { "the same again", reply(HealthCheck(), true), false },
        { "up with the same empty record", reply(HealthCheck()), true },
        { "a record", reply(healthy), true },
        { "the same record", reply(healthy), false },
        { "only the expiration date", reply(later), true },
        { "root_cert_configured false instead of absent", reply(rootFalse), true },
        { "the same, down", reply(rootFalse, true), true },
    };
    int expected = 0;
    for (const Step& step : steps) {
        service.setServiceHealthStatus(step.reply);
        expected += step.announced ? 1 : 0;
        ASSERT_EQ(status.count(), expected) << step.name;
        if (step.announced) {
            EXPECT_EQ(status.last()[0].toBool(), step.reply.errorString.isEmpty()) << step.name;
            EXPECT_EQ(status.last()[1].value<HealthCheck>().SerializeAsString(), step.reply.body.toStdString())
                << step.name;
        }
    }
    EXPECT_EQ(service.serviceHealthStatus().SerializeAsString(), rootFalse.SerializeAsString());
}

TEST_F(DjangoServiceTest, ConfiguredNeedsCertificatesAndFcm)
{
    EXPECT_FALSE(service.serviceConfigured());
    HealthCheck health;
    health.set_apn_cert_uploaded(true);
    health.set_root_cert_configured(true);
    health.set_fcm_status(HealthCheck::FCM_STATUS_NO_API_KEY);
    service.setServiceHealthStatus(reply(health));
    EXPECT_FALSE(service.serviceConfigured());
    health.set_fcm_status(HealthCheck::FCM_STATUS_OK);
    service.setServiceHealthStatus(reply(health));
    EXPECT_TRUE(service.serviceConfigured());
    health.clear_fcm_status();
    service.setServiceHealthStatus(reply(health));
    EXPECT_TRUE(service.serviceConfigured());
}

TEST_F(DjangoServiceTest, MdmInformationAndPackageHashes)
{
    server.route("POST", "/api/osx_mdm_information/FP-1", ScriptedReply::json(200, "{}"));
    server.route("GET", "/api/get-package-hashes", ScriptedReply::json(200, R"({"hashes":[]})"));
    service.setHost(localHost());
    service.setPort(server.port());
    const QVariantMap body { { QStringLiteral("serial"), QStringLiteral("C02") }, { QStringLiteral("n"), 2 } };

    EXPECT_EQ(service.setMDMInformation(QStringLiteral("FP-1"), body, true, 0).statusCode, 200);
    service.setMDMInformation(QStringLiteral("FP-1"), body, false, 5);
    const NetworkReply hashes = service.blockingGetPackageHashes(QStringLiteral("OSX"), QStringLiteral("Tool & Co"));
    EXPECT_EQ(hashes.json.toMap().value(QStringLiteral("hashes")), QVariantList());

    const QList<bvtest::RecordedRequest> sent = server.requests();
    ASSERT_EQ(sent.size(), 3);
    EXPECT_EQ(sent[0].query, "request_inv_info=1&priority=0");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(QJsonDocument::fromJson(sent[0].body).toVariant(), QVariant(body));
    EXPECT_EQ(sent[1].query, "request_inv_info=0&priority=5");
    EXPECT_EQ(sent[2].method, "GET");
    EXPECT_EQ(sent[2].query, "platform=OSX&app=Tool%20%26%20Co");
    EXPECT_TRUE(sent[2].clientCertificate.isNull());
}

TEST(HealthCheckMessage, WireFormAndParsing)
{
    HealthCheck health;
    health.set_apn_cert_uploaded(true);
    health.set_apn_cert_expiration_date(300);
    health.set_version_match(true);
    EXPECT_EQ(BV::DjangoService::getBytes(health).toHex(' '), "08 01 18 ac 02 38 01");
    HealthCheck fcm;
    fcm.set_fcm_status(HealthCheck::FCM_STATUS_NO_API_KEY);
    EXPECT_EQ(BV::DjangoService::getBytes(fcm).toHex(' '), "20 02");

    NetworkReply reply;
    reply.body = QByteArray::fromHex("080118ac023801");
    HealthCheck parsed;
    EXPECT_TRUE(BV::DjangoService::readAndParseGPB(reply, parsed));
    EXPECT_EQ(parsed.apn_cert_expiration_date(), 300u);
    EXPECT_FALSE(parsed.has_root_cert_configured());
    reply.body.clear();
    HealthCheck empty;
    EXPECT_TRUE(BV::DjangoService::readAndParseGPB(reply, empty));
    EXPECT_EQ(empty.fcm_status(), HealthCheck::FCM_STATUS_OK);
}

} // namespace
