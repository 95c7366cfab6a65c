// The MDM web service's administration calls against the HTTPS test server: every request as it
// goes out, and how the replies are read.

#include "core/http/DjangoService.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/LogCapture.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace {

using bvtest::EndpointCase;
using bvtest::ScriptedReply;

class DjangoServiceAdministrationTest : public bvtest::RestTest {
protected:
    void SetUp() override
    {
        RestTest::SetUp();
        service.setHost(QStringLiteral("127.0.0.1"));
        service.setPort(server.port());
        service.setSharedSecret(QStringLiteral("s3cret"));
    }

    // The one request a call made, answered by the reply.
    bvtest::RecordedRequest sentBy(const QByteArray& method, const QByteArray& path, const ScriptedReply& reply,
                                   const std::function<void()>& call)
    {
        server.clearRequests();
        server.route(method, path, reply);
        call();
        EXPECT_EQ(server.requestCount(), 1) << path.toStdString();
        return server.requests().value(0);
    }

    BV::DjangoService service { QStringLiteral("localhost"), 20443 };
};

TEST_F(DjangoServiceAdministrationTest, EveryCallSendsItsRequest)
{
    bv_rest_server::IOSIcon icon;
    icon.set_name_and_ext("i.png");
    icon.set_data("PNG");
    bv_rest_server::EMMBVAutoEnrolledDevices devices;
    devices.set_enterprise_name("Corp");
    const QByteArray iconBytes = QByteArray::fromStdString(icon.SerializeAsString());
    const QByteArray devicesBytes = QByteArray::fromStdString(devices.SerializeAsString());
    const QVariantMap map { { QStringLiteral("k"), 1 } };
    EmailInvitationTemplatePreferences invitation(QStringLiteral("Body"), QStringLiteral("Subject"));
    OrganizationInfo organization;
    organization.setOrganizationName(QStringLiteral("Org"));
    const QList<QVariant> chromebooks { QStringLiteral("c1"), 2 };
    bool failed = false;
    const QByteArray json = "application/json";
    const QByteArray protobuf = "application/x-protobuf";

    const QList<EndpointCase> cases = {
        { "activation lock", [&] { service.supportActivationLock(QStringLiteral("D1")); }, "GET",
          "/apple/support_activation_lock/D1", {}, {}, "" },
        { "windows MDM information", [&] { service.setWINMDMInformation(QStringLiteral("W1"), map); }, "POST",
          "/windows/management/mdm_information/W1", {}, json, R"({"k":1})" },
        { "icon", [&] { service.putIOSIcon(icon); }, "POST", "/api/ios_icon/upload", {}, protobuf, iconBytes },
        { "send fingerprint", [&] { service.sendFingerprint(QStringLiteral("FP")); }, "PUT", "/api/fingerprint", {}, json,
          R"("FP")" },
        { "valid fingerprint", [&] { service.hasValidFingerprint(); }, "GET", "/api/valid_fingerprint", {}, {}, "" },
        { "validate fingerprint", [&] { service.validateFingerprint(); }, "POST", "/api/valid_fingerprint", {}, json, "" },
        { "auto-enrol", [&] { service.blockingAutoEnrollEMMDevices(devices, 9); }, "POST",
          "/android/emm/auto_enroll_devices/9", {}, protobuf, devicesBytes },
        { "vpp tokens", [&] { service.getVPPServiceTokens(); }, "GET", "/api/fetch_vpp_service_tokens", {}, {}, "" },
        { "device assignables", [&] { service.blockingGetDeviceAssignables({ 4, 2 }); }, "POST",
          "/api/vppv2/device_assignables", {}, json, "[4,2]" },
        { "sync LDAP", [&] { service.triggerSyncLDAP(); }, "POST", "/api/vppv2/trigger_sync_ldap", {}, json, "" },
        { "LDAP interval", [&] { service.setLDAPSyncInterval(60); }, "PUT", "/api/ldap_sync_interval", {}, json, "60" },
        { "key-value preferences", [&] { service.setKeyValuePrefs(map); }, "PUT", "/api/key_value_preferences", {}, json,
          R"({"k":1})" },
        { "MDM host and port", [&] { service.setMDMServerHostPort(QStringLiteral("mdm.example"), 443); }, "PUT",
          "/api/set_mdm_host_and_port", {}, json, R"({"mdm_server_host":"mdm.example","mdm_server_port":443})" },
        { "ignore notification", [&] { service.setIgnoreNotification(true); }, "POST", "/api/set_ignore_notification", {},
          json, R"({"mdm_apn":true})" },
        { "get lock-out", [&] { service.blockingGetAdminLockoutParams(); }, "GET", "/auth/admin-lockout-params", {}, {}, "" },
        { "set lock-out", [&] { service.blockingSetAdminLockoutParams(map); }, "PUT", "/auth/admin-lockout-params", {}, json,
          R"({"k":1})" },
        { "set default group", [&] { service.setDefaultGroupForAutomaticSoftwareUpdateFilesets(7, QStringLiteral("G")); },
          "PUT", "/api/default_group_for_software_update_filesets_automation", {}, json,
          R"({"default_group_id":7,"default_group_name":"G"})" },
        { "get default group", [&] { service.getBlockingDefaultSoftwareUpdateAutomationGroup(); }, "GET",
          "/api/default_group_for_software_update_filesets_automation", {}, {}, "" },
        { "automation groups", [&] { service.getFilesetSoftwareUpdateAutomationGroups({ 3 }, failed); }, "GET",
          "/api/fileset-groups-for-software-update-automation", "group_ids=3", {}, "" },
        { "retarget", [&] { service.retargetSoftwareUpdateAutomationToDefaultGroup(map, failed); }, "PUT",
          "/api/fileset-groups-for-software-update-automation", {}, json, R"({"k":1})" },
        { "set invitation", [&] { service.setInviteEmailAttributes(invitation); }, "PUT", "/api/invite_email_attributes", {},
          json, QJsonDocument::fromVariant(invitation.toVariant()).toJson(QJsonDocument::Compact) },
        { "get invitation", [&] { service.getBlockingInviteEmailAttributes(); }, "GET", "/api/invite_email_attributes", {},
          {}, "" },
        { "set FRP template", [&] { service.setEMMFRPEmailAttributes(invitation); }, "PUT",
          "/android/emm/frp_verification_email_attributes", {}, json,
          QJsonDocument::fromVariant(invitation.toVariant()).toJson(QJsonDocument::Compact) },
        { "get FRP template", [&] { service.getBlockingEMMFRPEmailAttributes(); }, "GET",
          "/android/emm/frp_verification_email_attributes", {}, {}, "" },
        { "delete FRP e-mail", [&] { service.deleteBlockingEMMFRPVerificationEmail(QStringLiteral("a@x.example")); },
          "DELETE", "/android/emm/frp_emails/a%40x.example", {}, {}, "" },
        { "put FRP e-mails", [&] { service.putBlockingEMMFRPVerificationEmails({ QStringLiteral("a@x"), QStringLiteral("b") }); },
          "PUT", "/android/emm/frp_emails", {}, json, R"({"emails_to_verify":["a@x","b"]})" },
        { "set organisation", [&] { service.setOrganizationInfo(organization); }, "PUT", "/api/organization_info", {}, json,
          R"({"OrganizationName":"Org"})" },
        { "get organisation", [&] { service.getOrganizationInfo(); }, "GET", "/api/organization_info", {}, {}, "" },
        { "organisation phone", [&] { service.getBlockingOrganizationPhone(); }, "GET", "/api/organization_info", {}, {}, "" },
        { "one-to-one mapping", [&] { service.classroomCreateOneToOneMapping(ucgid_t(12), QStringLiteral("S1")); }, "POST",
          "/apple/classroom/create_one_to_one_mapping/", {}, json, R"({"brevane_id":12,"sis_id":"S1"})" },
        { "cart mappings", [&] { service.classroomCreateCartClassMappings({ QStringLiteral("c") }, { QStringLiteral("k") }); },
          "POST", "/apple/classroom/create_cart_class_mapping/", {}, json, R"({"carts":["c"],"classes":["k"]})" },
        { "classroom settings", [&] { service.setClassroomSettings(map); }, "PUT", "/apple/classroom/settings", {}, json,
          R"({"k":1})" },
        { "google enterprise", [&] { service.checkGoogleEnterpriseAvailable(); }, "GET", "/android/emm/enterprise", {}, {}, "" },
        { "service account", [&] { service.checkEMMServiceAccountEnabled(); }, "GET", "/android/emm/serviceAccount", {}, {},
          "" },
        { "chromebook account", [&] { service.checkChromebookAccountAvailable(); }, "GET", "/chrome/service_account", {}, {},
          "" },
        { "move chromebooks", [&] { service.queueMoveChromebooks(&chromebooks, QStringLiteral("/OU")); }, "PUT",
          "/chrome/move", {}, json, R"({"chromebooks":["c1",2],"newParent":"/OU"})" },
        { "pending moves", [&] { service.listPendingChromebookMoves(); }, "GET", "/chrome/move", {}, {}, "" },
        { "GSuite OU", [&] { service.blockingUpdateGSuiteOU(map); }, "PATCH", "/chrome/manage_ous/pending", {}, json,
          R"({"k":1})" },
        { "chromebook interval", [&] { service.setChromebooksSyncInterval(30); }, "PUT", "/chrome/sync-interval", {}, json,
          "30" },
        { "start operation", [&] { service.blockingStartOperation(ObjectKey(ObjectKey::kFileset, 42), QStringLiteral("edit")); },
          "POST", "/restrictions/operations/", {}, json, R"({"action":"edit","resource":"fileset:42"})" },
        { "stop operation", [&] { service.blockingStopOperation(18446744073709551615ULL); }, "DELETE",
          "/restrictions/operations/18446744073709551615/", {}, {}, "" },
        { "dashboard create",
          [&] { service.blockingCreateDashboardSingleAnnotation({ QStringLiteral("t") }, QStringLiteral("d"), 1700000000123); },
          "POST", "/dashboard_datasource/create_single_annotation", {}, json,
          R"({"description":"d","tags":["t"],"time":1700000000123})" },
        { "dashboard update",
          [&] { service.blockingUpdateDashboardAnnotationToRegion({}, QStringLiteral("d"), 1700000000999, 12); }, "POST",
          "/dashboard_datasource/update_annotation", {}, json,
          R"({"annotation_id":12,"description":"d","tags":[],"timeEnd":1700000000999})" },
    };
    bvtest::expectEndpoints(server, cases, ScriptedReply::json(200, "[]"), "s3cret");
}

TEST_F(DjangoServiceAdministrationTest, TheAsynchronousCallsSendTheirRequests)
{
    const struct {
        const char* name;
        std::function<void()> call;
        QByteArray method;
        QByteArray path;
        QByteArray body;
    } cases[] = {
        { "education profiles", [&] { service.classroomGenerateEducationProfiles(); }, "POST", "/apple/classroom/assign_profile",
          "" },
        { "licence data", [&] { service.sisSetLicenseData({ { QStringLiteral("n"), 3 } }); }, "PUT",
          "/sis/preferences/license_data", R"({"n":3})" },
        { "dashboard associations", [&] { service.refreshDashboardAssociations(QStringLiteral("m")); }, "POST",
          "/dashboard_datasource/refresh_dashboard_association", R"({"msg":"m"})" },
    };
    for (const auto& entry : cases) {
        server.clearRequests();
        server.route(entry.method, entry.path, ScriptedReply::json(200, "{}"));
        entry.call();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return server.requestCount() == 1; })) << entry.name;
        const bvtest::RecordedRequest sent = server.requests()[0];
        EXPECT_EQ(sent.method, entry.method) << entry.name;
        EXPECT_EQ(sent.path, entry.path) << entry.name;
        EXPECT_EQ(sent.header("Content-Type"), "application/json") << entry.name;
        EXPECT_EQ(sent.body, entry.body) << entry.name;
    }

    // The licence flag reaches its receiver; a failed one is logged.
    server.clearRequests();
    server.route("PUT", "/api/license_allow_user_data_collection", ScriptedReply::json(500, R"({"detail":"no"})"));
    bvtest::LogCapture log;
    struct Receiver : QObject {
        void onReply(const NetworkReply& reply) { replies.append(reply); }
        QList<NetworkReply> replies;
    } receiver;
    service.setLicenseAllowUserDataCollection(false, &receiver, &Receiver::onReply);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return receiver.replies.size() == 1; }));
    EXPECT_EQ(receiver.replies[0].statusCode, 500);
    EXPECT_EQ(server.requests()[0].body, "false");
    BV::UpdateLicenseAllowUserDataCollection update;
    update.onReply(receiver.replies[0]);
    EXPECT_EQ(log.text().count("|FATAL|"), 1) << log.text().toStdString();
}

TEST_F(DjangoServiceAdministrationTest, ResultReadings)
{
    // The ids joined by ", " after group_ids=, unencoded.
    bool failed = false;
    QSet<unsigned> groups;
    bvtest::RecordedRequest sent = sentBy("GET", "/api/fileset-groups-for-software-update-automation",
                                          ScriptedReply::json(200, R"([3, "x", 7])"),
                                          [&] { groups = service.getFilesetSoftwareUpdateAutomationGroups({ 3, 7 }, failed); });
    EXPECT_TRUE(sent.query == "group_ids=3,%207" || sent.query == "group_ids=7,%203" || sent.query == "group_ids=3, 7"
                || sent.query == "group_ids=7, 3")
        << sent.query.toStdString();
    EXPECT_EQ(groups, (QSet<unsigned> { 3, 7 }));
    EXPECT_FALSE(failed);
    // A success leaves a set flag set; a failure sets it and gives nothing.
    failed = true;
    sentBy("GET", "/api/fileset-groups-for-software-update-automation", ScriptedReply::json(200, "[1]"),
           [&] { groups = service.getFilesetSoftwareUpdateAutomationGroups({}, failed); });
    EXPECT_TRUE(failed);
    failed = false;
    {
        bvtest::LogCapture log;
        sentBy("GET", "/api/fileset-groups-for-software-update-automation", ScriptedReply::json(500, "[1]"),
               [&] { groups = service.getFilesetSoftwareUpdateAutomationGroups({ 1 }, failed); });
        EXPECT_TRUE(failed);
        EXPECT_TRUE(groups.isEmpty());
        EXPECT_EQ(log.text().count("|FATAL|"), 1);
    }

    const struct {
        const char* name;
        QByteArray method;
        QByteArray path;
        ScriptedReply reply;
        std::function<bool()> call;
        bool expected;
    } flags[] = {
        { "fingerprint false", "GET", "/api/valid_fingerprint", ScriptedReply::json(200, "false"),
          [&] { return service.hasValidFingerprint(); }, false },
        { "fingerprint true", "GET", "/api/valid_fingerprint", ScriptedReply::json(200, "true"),
          [&] { return service.hasValidFingerprint(); }, true },
        { "account without disabled", "GET", "/android/emm/serviceAccount", ScriptedReply::json(200, R"([{"id": 1}])"),
          [&] { return service.checkEMMServiceAccountEnabled(); }, true },
        { "account disabled", "GET", "/android/emm/serviceAccount", ScriptedReply::json(200, R"([{"disabled": true}])"),
          [&] { return service.checkEMMServiceAccountEnabled(); }, false },
        { "no account", "GET", "/android/emm/serviceAccount", ScriptedReply::json(200, "[]"),
          [&] { return service.checkEMMServiceAccountEnabled(); }, false },
        { "chromebook 200", "GET", "/chrome/service_account", ScriptedReply::json(200, "{}"),
          [&] { return service.checkChromebookAccountAvailable(); }, true },
        { "chromebook 204", "GET", "/chrome/service_account", ScriptedReply::text(204, ""),
          [&] { return service.checkChromebookAccountAvailable(); }, false },
        { "enterprise listed", "GET", "/android/emm/enterprise", ScriptedReply::json(200, R"([{"e": 1}])"),
          [&] { return service.checkGoogleEnterpriseAvailable(); }, true },
        { "activation lock", "GET", "/apple/support_activation_lock/X", ScriptedReply::json(200, "true"),
          [&] { return service.supportActivationLock(QStringLiteral("X")); }, true },
        { "activation lock failed", "GET", "/apple/support_activation_lock/X", ScriptedReply::json(500, "true"),
          [&] { return service.supportActivationLock(QStringLiteral("X")); }, false },
        { "mapping error status", "POST", "/apple/classroom/create_one_to_one_mapping/", ScriptedReply::json(400, "{}"),
          [&] { return service.classroomCreateOneToOneMapping(ucgid_t(1), QStringLiteral("s")); }, false },
        { "mapping made", "POST", "/apple/classroom/create_one_to_one_mapping/", ScriptedReply::json(201, "{}"),
          [&] { return service.classroomCreateOneToOneMapping(ucgid_t(1), QStringLiteral("s")); }, true },
    };
    for (const auto& entry : flags) {
        bool result = !entry.expected;
        sentBy(entry.method, entry.path, entry.reply, [&] { result = entry.call(); });
        EXPECT_EQ(result, entry.expected) << entry.name;
    }

    // No server at all: the fingerprint counts as valid, and the line says why.
    {
        bvtest::LogCapture log;
        server.stop();
        EXPECT_TRUE(service.hasValidFingerprint());
        EXPECT_EQ(log.text().count("|FATAL|"), 1) << log.text().toStdString();
        EXPECT_TRUE(log.text().contains("Unable to check the fingerprint validity: assuming it is valid. Error was: "));
        ASSERT_TRUE(server.start());
        service.setPort(server.port());
    }

    // These two judge success by the status code alone.
    server.route("GET", "/chrome/move", ScriptedReply::json(200, R"([{"id": 1}, 2])"));
    EXPECT_EQ(service.listPendingChromebookMoves().size(), 2);
    server.route("GET", "/chrome/move", ScriptedReply::json(404, R"([1])"));
    EXPECT_TRUE(service.listPendingChromebookMoves().isEmpty());
    server.route("GET", "/android/emm/frp_verification_email_attributes",
                 ScriptedReply::json(200, R"({"subject": "S", "body": "B"})"));
    EXPECT_FALSE(service.getBlockingEMMFRPEmailAttributes().toVariant().isEmpty());
    server.route("GET", "/android/emm/frp_verification_email_attributes", ScriptedReply::json(503, R"({"subject": "S"})"));
    EXPECT_EQ(service.getBlockingEMMFRPEmailAttributes(), EmailInvitationTemplatePreferencesEMM(QString(), QString()));

    // Other readings.
    server.route("POST", "/api/vppv2/device_assignables", ScriptedReply::json(200, R"([5, "6", "x"])"));
    EXPECT_EQ(service.blockingGetDeviceAssignables({ 5 }), (QSet<unsigned> { 5, 6, 0 }));
    server.route("GET", "/api/default_group_for_software_update_filesets_automation",
                 ScriptedReply::json(200, R"({"default_group_id": 17})"));
    EXPECT_EQ(service.getBlockingDefaultSoftwareUpdateAutomationGroup(), 17u);
    server.route("GET", "/api/organization_info", ScriptedReply::json(200, R"({"OrganizationPhone": "555"})"));
    EXPECT_EQ(service.getBlockingOrganizationPhone(), QStringLiteral("555"));
    server.route("GET", "/api/fetch_vpp_service_tokens", ScriptedReply::json(200, R"([{"a": 1}, {"b": 2}])"));
    EXPECT_EQ(service.getVPPServiceTokens().size(), 2u);
    server.route("GET", "/api/fetch_vpp_service_tokens", ScriptedReply::json(500, R"([{"a": 1}])"));
    EXPECT_TRUE(service.getVPPServiceTokens().empty());
}

TEST_F(DjangoServiceAdministrationTest, AnAddressStaysOnePathSegment)
{
    const bvtest::RecordedRequest sent
        = sentBy("DELETE", "/android/emm/frp_emails/a%2Fb%3Fc%40x.example", ScriptedReply::json(204, ""),
                 [&] { service.deleteBlockingEMMFRPVerificationEmail(QStringLiteral("a/b?c@x.example")); });
    EXPECT_EQ(sent.path, "/android/emm/frp_emails/a%2Fb%3Fc%40x.example");
    EXPECT_TRUE(sent.query.isEmpty());
}

TEST_F(DjangoServiceAdministrationTest, FormBodiesAndLocalHelpers)
{
    // What a multipart body puts on the wire, posted to the test server.
    const auto wireForm = [&](const SharedHttpData& data) {
        server.clearRequests();
        server.route("POST", "/upload", ScriptedReply::json(200, "{}"));
        QNetworkAccessManager manager;
        QNetworkReply* reply = manager.post(request(QStringLiteral("/upload")), data.multiPart.get());
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return reply->isFinished(); }));
        delete reply;
        return server.requests().value(0).body;
    };

    bv_rest_server::IOSFileUpload upload;
    upload.set_kind(bv_rest_server::IOSFileUpload::MEDIA_PDF);
    const QByteArray uploadBytes = QByteArray::fromStdString(upload.SerializeAsString());
    const QString file = bvtest::testPath(QStringLiteral("folder/book.pdf"));
    ASSERT_TRUE(bvtest::writeFile(file, "%PDF-1.7"));
    const QByteArray both = wireForm(BV::DjangoService::prepareSendIOSFile(file, upload));
    const qsizetype gpb = both.indexOf("Content-Disposition: form-data; name=\"gpb\"");
    const qsizetype contents = both.indexOf("Content-Disposition: form-data; name=\"file-contents\"; filename=\"book.pdf\"");
    EXPECT_GE(gpb, 0) << both.toStdString();
    EXPECT_GT(contents, gpb) << both.toStdString();
    EXPECT_TRUE(both.contains(uploadBytes));
    EXPECT_TRUE(both.contains("%PDF-1.7"));
    for (const QString& path : { QString(), bvtest::testPath(QStringLiteral("missing.pdf")) }) {
        const QByteArray single = wireForm(BV::DjangoService::prepareSendIOSFile(path, upload));
        EXPECT_TRUE(single.contains("name=\"gpb\"")) << path.toStdString();
        EXPECT_FALSE(single.contains("file-contents")) << path.toStdString();
    }

    bvtest::LogCapture log;
    const QString key = bvtest::testPath(QStringLiteral("keys/missing.p8"));
    const SharedHttpData account = BV::DjangoService::prepareAxMAPIAccountFormData(QStringLiteral("n"), key,
                                                                                   QStringLiteral("c"), QStringLiteral("k"));
    const QByteArray accountForm = wireForm(account);
    EXPECT_LT(accountForm.indexOf("name=\"name\""), accountForm.indexOf("name=\"client_id\"")) << accountForm.toStdString();
    EXPECT_LT(accountForm.indexOf("name=\"client_id\""), accountForm.indexOf("name=\"key_id\""));
    EXPECT_FALSE(accountForm.contains("private_key"));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Failed to open private key file: ") + key)) << log.text().toStdString();
    ASSERT_TRUE(bvtest::writeFile(key, "KEY"));
    const QByteArray withKey = wireForm(
        BV::DjangoService::prepareAxMAPIAccountFormData(QStringLiteral("n"), key, QStringLiteral("c"), QStringLiteral("k")));
    EXPECT_TRUE(withKey.contains("form-data; name=\"private_key\"; filename=\"missing.p8\"")) << withKey.toStdString();
    EXPECT_TRUE(withKey.contains("KEY"));

    // The classroom imports: the file as a CSV body, or the line and an empty body.
    const QString csv = bvtest::testPath(QStringLiteral("mappings.csv"));
    ASSERT_TRUE(bvtest::writeFile(csv, "student,device\n1,2\n"));
    const SharedHttpData mappings = BV::DjangoService::prepareClassroomImportOneToOneMappings(csv);
    EXPECT_EQ(mappings.contentType, "text/csv");
    ASSERT_TRUE(mappings.bodyBuffer);
    EXPECT_EQ(mappings.bodyBuffer->data(), "student,device\n1,2\n");
    const QString absent = bvtest::testPath(QStringLiteral("absent.csv"));
    const SharedHttpData carts = BV::DjangoService::prepareClassroomImportCartsMappings(absent);
    EXPECT_EQ(carts.contentType, "text/csv");
    EXPECT_FALSE(carts.bodyBuffer);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[prepareClassroomImportCartsMappings] Error opening file ") + absent));

    EXPECT_EQ(BV::DjangoService::getSortedUIntIdentifiers({ 10, 9, 100 }), (QList<QVariant> { 9, 10, 100 }));
    EXPECT_EQ(BV::DjangoService::getSortedUIntIdentifiers({ 4, QStringLiteral("x"), 2 }).first(), QVariant(QStringLiteral("x")));
    EXPECT_EQ(BV::DjangoService::buildQueryParameterString({ { QStringLiteral("b"), QStringLiteral("2") },
                                                             { QStringLiteral("a"), QStringLiteral("x y") } }),
              QStringLiteral("a=x y&b=2"));
}

} // namespace
