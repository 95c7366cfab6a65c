// The fake MDM service: the daemon's own REST clients read the demonstration's answers for a
// device the service knows; requests without the shared secret, for another device or another
// path are refused as the real service refuses them.

#include "tests/support/FakeMdmService.h"

#include "core/http/BVOneRestClient.h"
#include "core/http/VPPRestClient.h"
#include "tests/core/http/RestTestFixture.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

using bvtest::FakeMdmService;
using bvtest::ReplySlot;

const QString kDevice = QStringLiteral("0123456789abcdef0123456789ABCDEF");

QJsonObject bodyOf(const NetworkReply& reply)
{
    return QJsonDocument::fromJson(reply.body).object();
}

class FakeMdmServiceTest : public bvtest::RestTest {
protected:
    FakeMdmService mdm { server, [](const QString& device) { return device == kDevice; } };
};

TEST_F(FakeMdmServiceTest, TheDaemonsClientsReadTheDemonstrationForTheKnownDevice)
{
    const QString secret = QString::fromLatin1(mdm.sharedSecret());
    BVOneRestClient* client = BVOneRestClient::instance();
    client->configure(QStringLiteral("127.0.0.1"), mdm.port(), secret, false);
    VPPRestClient* vpp = VPPRestClient::instance();
    vpp->configure(QStringLiteral("127.0.0.1"), mdm.port(), secret, false);

    const NetworkReply information = bvtest::awaitReply(
        [&](QObject* receiver, ReplySlot slot) { client->getKioskInformation(kDevice, receiver, slot); });
    ASSERT_EQ(information.statusCode, 200) << information.errorMessage().toStdString();
    EXPECT_EQ(bodyOf(information), mdm.information());
    const QJsonObject organisation = bodyOf(information);
    EXPECT_EQ(organisation.value("organization_name").toString(), FakeMdmService::organizationName());
    EXPECT_TRUE(QDateTime::fromString(organisation.value("last_verified").toString(), Qt::ISODate).isValid());

    const NetworkReply invitations = bvtest::awaitReply(
        [&](QObject* receiver, ReplySlot slot) { client->getKioskUsersToInvite(kDevice, receiver, slot); });
    ASSERT_EQ(invitations.statusCode, 200);
    EXPECT_EQ(bodyOf(invitations), FakeMdmService::usersToInvite());
    EXPECT_TRUE(bodyOf(invitations).value("users").toArray().isEmpty());

    const NetworkReply lostMode = bvtest::awaitReply(
        [&](QObject* receiver, ReplySlot slot) { client->getOrganizationInformation(receiver, slot); });
    ASSERT_EQ(lostMode.statusCode, 200);
    EXPECT_EQ(bodyOf(lostMode), FakeMdmService::organizationInformation());

    const NetworkReply licences
        = bvtest::awaitReply([&](QObject* receiver, ReplySlot slot) { vpp->licenseReport(kDevice, receiver, slot); });
    ASSERT_EQ(licences.statusCode, 200);
    EXPECT_EQ(bodyOf(licences), QJsonObject());
}

TEST_F(FakeMdmServiceTest, RequestsWithoutTheSecretOrForAnotherDeviceOrPathAreRefused)
{
    const QByteArray secret = mdm.sharedSecret().toBase64();
    const QByteArray device = kDevice.toUtf8();
    const struct {
        const char* name;
        QByteArray authorization; // null: none sent
        QByteArray path;
        int status;
    } cases[] = {
        { "the known device", secret, "/kiosk/v2/desktop/" + device + "/information", 200 },
        { "no secret", {}, "/kiosk/v2/desktop/" + device + "/information", 403 },
        { "no secret for the organisation", {}, "/api/organization_info", 403 },
        { "another secret", QByteArray("another").toBase64(), "/kiosk/v2/desktop/" + device + "/users-to-invite", 403 },
        { "the secret not encoded", mdm.sharedSecret(), "/api/organization_info", 403 },
        { "another device", secret, "/kiosk/v2/desktop/FEDCBA9876543210/information", 404 },
        { "another device's invitations", secret, "/kiosk/v2/desktop/FEDCBA9876543210/users-to-invite", 404 },
        { "another device's licences", secret, "/api/vppv2/license_report/FEDCBA9876543210", 404 },
        { "no device", secret, "/kiosk/v2/desktop//information", 404 },
        { "another read", secret, "/kiosk/v2/desktop/" + device + "/passwords", 404 },
        { "a longer path", secret, "/kiosk/v2/desktop/" + device + "/information/more", 404 },
        { "the device only", secret, "/kiosk/v2/desktop/" + device, 404 },
    };
    for (const auto& c : cases) {
        QNetworkRequest sent = request(QString::fromUtf8(c.path));
        if (!c.authorization.isNull())
            sent.setRawHeader("Authorization", c.authorization);
        const NetworkReply reply = NetworkManager::blockingGet(sent);
        EXPECT_EQ(reply.statusCode, c.status) << c.name;
    }
}

} // namespace
