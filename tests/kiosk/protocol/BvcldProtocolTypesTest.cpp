// The kiosk's protocol types: the reading rules (defaults, required members, unknown members,
// wrong types, enum names) and the writer's member order and compact form.

#include "kiosk/protocol/BvcldProtocolTypes.h"
#include "kiosk/protocol/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kiosk::protocol;

namespace {

QJsonObject json(const QByteArray& text)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text.toStdString();
    return document.object();
}

MsgWrapper envelope(const QByteArray& text)
{
    return MsgWrapper::fromJson(json(text));
}

// A state envelope with one item whose JSON members are given.
QByteArray stateWithItem(const QByteArray& itemMembers)
{
    return R"({"msgType":"controllerState","controllerState":{"fileset":[{)" + itemMembers + "}]}}";
}

KioskFileset itemOf(const QByteArray& itemMembers)
{
    const MsgWrapper read = envelope(stateWithItem(itemMembers));
    EXPECT_TRUE(read.controllerState.has_value());
    EXPECT_EQ(read.controllerState->fileset.size(), 1);
    return read.controllerState->fileset.value(0);
}

// An item with every member set, as the writer writes it.
KioskFileset fullItem()
{
    return KioskFileset {
        .filesetId = 12,
        .filesetRevisionId = 4711,
        .status = KioskFilesetStatus::installFailed,
        .statusTime = 1700000000,
        .progress = 0.5,
        .version = 3,
        .downloadCount = 9,
        .package = true,
        .update = false,
        .updateAvailable = true,
        .isVpp = false,
        .kioskInfo =
            KioskInfo {
                .categoryId = 2,
                .title = QStringLiteral("Editor \"Pro\"\n\u00e9"),
                .iconData = QStringLiteral("iVBORw0KGgo="),
                .description = QStringLiteral("Edits text"),
                .rating = 4.0,
                .itunesStoreUrl = QStringLiteral("https://store.example/app"),
                .filesetType = KioskInfoFilesetType::appStoreMacApp,
                .mdmIconId = 77,
                .publisher = QStringLiteral("Example"),
                .releaseDate = QStringLiteral("2024-01-31"),
                .version = QStringLiteral("2.1"),
                .size = KioskInfoSize { 1048576, QStringLiteral("1 MB") },
            },
        .errorMessage = QStringLiteral("disk full"),
        .packageUninstallable = true,
        .installability = KioskFilesetInstallability::installable,
        .uninstallability = KioskFilesetInstallability::notUninstallable,
        .reinstallability = KioskFilesetInstallability::vppIsNotReinstallable,
        .rebootMode = KioskFilesetRebootMode::soft,
        .dependencies = { KioskFilesetDependency { 4000, 2, 40 }, KioskFilesetDependency { 4001, 0, std::nullopt } },
        .dependentFilesetInstalled = false,
        .licenseAssignment = LicenseAssignmentType::assignLicenseToDeviceIfPossible,
        .rebootDeadlineDate = 1700003600,
        .triggerAssociationId = 5,
        .distance = 1,
    };
}

const QByteArray fullItemJson = R"({"filesetId":12,"filesetRevisionId":4711,"status":"INSTALL_FAILED",)"
                                R"("statusTime":1700000000,"progress":0.5,"version":3,"downloadCount":9,"package":true,)"
                                R"("update":false,"updateAvailable":true,"isVpp":false,"kioskInfo":{"categoryId":2,)"
                                R"("title":"Editor \"Pro\"\n)"
                                "\xc3\xa9"
                                R"(","iconData":"iVBORw0KGgo=","description":"Edits text","rating":4.0,)"
                                R"("itunesStoreUrl":"https://store.example/app","filesetType":"TypeAppStoreMacApp",)"
                                R"("mdmIconId":77,"publisher":"Example","releaseDate":"2024-01-31","version":"2.1",)"
                                R"("size":{"value":1048576,"displayValue":"1 MB"}},"errorMessage":"disk full",)"
                                R"("packageUninstallable":true,"installability":"Installable",)"
                                R"("uninstallability":"NotUninstallable","reinstallability":"VPPNotReinstallable",)"
                                R"("rebootMode":"Soft","dependencies":[{"filesetRevisionId":4000,"version":2,"filesetId":40},)"
                                R"({"filesetRevisionId":4001,"version":0,"filesetId":null}],"dependentFilesetInstalled":false,)"
                                R"("licenseAssignment":"kAssignLicenseToDeviceIfPossible","rebootDeadlineDate":1700003600,)"
                                R"("triggerAssociationId":5,"distance":1})";

const QByteArray defaultItemJson = R"({"filesetId":null,"filesetRevisionId":null,"status":"INVALID","statusTime":null,)"
                                   R"("progress":null,"version":null,"downloadCount":null,"package":null,"update":null,)"
                                   R"("updateAvailable":null,"isVpp":null,"kioskInfo":{"categoryId":null,"title":null,)"
                                   R"("iconData":null,"description":null,"rating":null,"itunesStoreUrl":null,)"
                                   R"("filesetType":null,"mdmIconId":null,"publisher":null,"releaseDate":null,)"
                                   R"("version":null,"size":null},"errorMessage":null,"packageUninstallable":null,)"
                                   R"("installability":null,"uninstallability":null,"reinstallability":null,)"
                                   R"("rebootMode":null,"dependencies":[],"dependentFilesetInstalled":null,)"
                                   R"("licenseAssignment":"kAssignLicenseToUser","rebootDeadlineDate":null,)"
                                   R"("triggerAssociationId":null,"distance":null})";

TEST(BvcldProtocolTypesTest, TheWriterWritesEveryMemberInOrderCompactly)
{
    const MsgWrapper install { .msgType = MsgType::installReq, .installReq = InstallRequest { { fullItem(), KioskFileset {} } } };
    EXPECT_EQ(install.toJsonText(),
              R"({"msgType":"installReq","controllerState":null,"installReq":{"filesets":[)" + fullItemJson + ","
                  + defaultItemJson
                  + R"(]},"uninstallReq":null,"reinstallReq":null,"getUserNotificationsReq":null,)"
                    R"("ackUserNotificationReq":null,"clientStatusReq":null,"httpGetReq":null})");

    const MsgWrapper verify { .msgType = MsgType::verifyReq };
    EXPECT_EQ(verify.toJsonText(),
              R"({"msgType":"verifyReq","controllerState":null,"installReq":null,"uninstallReq":null,)"
              R"("reinstallReq":null,"getUserNotificationsReq":null,"ackUserNotificationReq":null,)"
              R"("clientStatusReq":null,"httpGetReq":null})");

    const MsgWrapper requests[] = {
        { .msgType = MsgType::getUserNotificationsReq, .getUserNotificationsReq = GetUserNotificationsRequest { 3, "ann" } },
        { .msgType = MsgType::ackUserNotificationReq, .ackUserNotificationReq = AckUserNotificationRequest { "ann", 17 } },
        { .msgType = MsgType::clientStatusReq, .clientStatusReq = ClientStatusRequest { 4 } },
        { .msgType = MsgType::httpGetReq, .httpGetReq = HttpGetRequest { 5, "get_general_information" } },
        { .msgType = MsgType::uninstallReq, .uninstallReq = UninstallRequest {} },
    };
    const QByteArray payloads[] = {
        R"("getUserNotificationsReq":{"requestId":3,"username":"ann"})",
        R"("ackUserNotificationReq":{"username":"ann","messageId":17})",
        R"("clientStatusReq":{"requestId":4})",
        R"("httpGetReq":{"requestId":5,"kind":"get_general_information"})",
        R"("uninstallReq":{"filesets":[]})",
    };
    for (int index = 0; index < 5; ++index) {
        const QByteArray text = requests[index].toJsonText();
        EXPECT_TRUE(text.contains(payloads[index])) << text.toStdString();
        EXPECT_EQ(text.count("null"), 7) << text.toStdString();
    }
}

TEST(BvcldProtocolTypesTest, WhatIsReadIsWrittenBackUnderTheSameNames)
{
    const KioskFileset read = itemOf(fullItemJson.mid(1, fullItemJson.size() - 2));
    EXPECT_EQ(read, fullItem());
    JsonWriter writer;
    read.writeJson(writer);
    EXPECT_EQ(writer.text(), fullItemJson);

    const KioskFileset partial = itemOf(R"("kioskInfo":{},"installability":"Installable","reinstallability":"VPPNotReinstallable")");
    JsonWriter partialWriter;
    partial.writeJson(partialWriter);
    EXPECT_TRUE(partialWriter.text().contains(R"("installability":"Installable","uninstallability":null,)"
                                              R"("reinstallability":"VPPNotReinstallable")"))
        << partialWriter.text().toStdString();
}

TEST(BvcldProtocolTypesTest, AbsentAndNullMembersTakeTheirDefaults)
{
    const KioskFileset defaults {};
    EXPECT_EQ(itemOf(R"("kioskInfo":{})"), defaults);
    EXPECT_EQ(defaults.filesetRevisionId, -1);
    EXPECT_EQ(defaults.status, KioskFilesetStatus::invalid);
    EXPECT_EQ(defaults.licenseAssignment, LicenseAssignmentType::assignLicenseToUser);

    // Every member null but the required one.
    QJsonObject nulls = json(defaultItemJson);
    for (const QString& key : nulls.keys()) {
        if (key != QLatin1String("kioskInfo"))
            nulls.insert(key, QJsonValue::Null);
    }
    EXPECT_EQ(KioskFileset::fromJson(nulls), defaults);

    const ControllerState state = *envelope(R"({"msgType":"controllerState","controllerState":{}})").controllerState;
    EXPECT_EQ(state, ControllerState {});
    EXPECT_EQ(state.trackingState, TrackingState::untracked);
    EXPECT_FALSE(state.connected.has_value());

    const MsgWrapper response = envelope(R"({"msgType":"httpGetResp","httpGetResp":{"requestId":8}})");
    ASSERT_TRUE(response.httpGetResp.has_value());
    EXPECT_EQ(response.httpGetResp->error, QString());
    EXPECT_EQ(response.httpGetResp->body, QJsonObject());

    EXPECT_EQ(KioskInfoSize::fromJson(json(R"({"value":"1048576"})")), (KioskInfoSize { 1048576, QString() }));
    EXPECT_EQ(KioskInfoSize::fromJson(json(R"({"value":1048576,"displayValue":"1 MB"})")),
              (KioskInfoSize { 1048576, QStringLiteral("1 MB") }));
    EXPECT_EQ(KioskInfoSize::fromJson(json(R"({"value":"9223372036854775807"})")).value,
              std::numeric_limits<qint64>::max());
    EXPECT_EQ(KioskFilesetDependency::fromJson(json("{}")), (KioskFilesetDependency { -1, 0, std::nullopt }));
    EXPECT_EQ(KioskCategory::fromJson(json("{}")), (KioskCategory { -1, -1, QString(), std::nullopt, std::nullopt }));
    EXPECT_EQ(ModelProfile::fromJson(json("{}")), (ModelProfile { QString(), -1, 0, std::nullopt, std::nullopt }));
}

TEST(BvcldProtocolTypesTest, EnumNamesThatTheTablesLackTakeEachEnumsRule)
{
    EXPECT_EQ(itemOf(R"("kioskInfo":{},"status":"SOMETHING_NEW")").status, KioskFilesetStatus::invalid);
    EXPECT_EQ(itemOf(R"("kioskInfo":{},"status":"APP_STORE_LICENSE_ASSOCIATED")").status,
              KioskFilesetStatus::appStoreLicenseAssociated);
    EXPECT_EQ(itemOf(R"("kioskInfo":{},"installability":"Maybe")").installability, std::nullopt);
    EXPECT_EQ(itemOf(R"("kioskInfo":{},"rebootMode":"Later")").rebootMode, std::nullopt);
    EXPECT_EQ(itemOf(R"("kioskInfo":{},"licenseAssignment":"kNobody")").licenseAssignment,
              LicenseAssignmentType::assignLicenseToUser);
    EXPECT_EQ(itemOf(R"("kioskInfo":{"filesetType":"TypeHologram"})").kioskInfo.filesetType,
              KioskInfoFilesetType::normalFileset);
    EXPECT_EQ(itemOf(R"("kioskInfo":{})").kioskInfo.filesetType, std::nullopt);
    EXPECT_EQ(itemOf(R"("kioskInfo":{"filesetType":"TypeWinget"})").kioskInfo.filesetType, KioskInfoFilesetType::winget);

    const auto tracking = [](const QByteArray& member) {
        return envelope(R"({"msgType":"controllerState","controllerState":{)" + member + "}}").controllerState->trackingState;
    };
    EXPECT_EQ(tracking(R"("trackingState":"Lost")"), std::nullopt);
    EXPECT_EQ(tracking(R"("trackingState":"Missing")"), TrackingState::missing);
    EXPECT_EQ(tracking(""), TrackingState::untracked);

    // A kind the kiosk does not model reads as controllerState, without a state.
    const MsgWrapper verifyResp = envelope(R"({"msgType":"verifyResp","verifyResp":{"requestId":3}})");
    EXPECT_EQ(verifyResp.msgType, MsgType::controllerState);
    EXPECT_FALSE(verifyResp.controllerState.has_value());

    EXPECT_EQ(toText(KioskFilesetStatus::installed), QStringLiteral("KioskFilesetStatus.installed"));
    EXPECT_EQ(toText(MsgType::httpGetResp), QStringLiteral("MsgType.httpGetResp"));
    EXPECT_EQ(toText(std::optional<KioskFilesetInstallability>()), QStringLiteral("null"));
    EXPECT_EQ(toText(std::optional(KioskFilesetInstallability::vppIsNotReinstallable)),
              QStringLiteral("KioskFilesetInstallability.vppIsNotReinstallable"));
    EXPECT_EQ(filesetInstallabilityToString(KioskFilesetInstallability::vppIsNotReinstallable),
              QStringLiteral("VPPNotReinstallable"));
}

TEST(BvcldProtocolTypesTest, UnknownMembersAreIgnoredAtEveryLevel)
{
    const MsgWrapper read = envelope(
        R"({"msgType":"controllerState","later":1,"filesetReq":{"x":1},"controllerState":{"newMember":[1],)"
        R"("fileset":[{"kioskInfo":{"size":{"value":1,"unit":"B"},"colour":"red"},"filesetRevisionId":5,"extra":{}}],)"
        R"("categoryResponse":{"categories":[{"id":1,"emoji":"x"}],"more":true}}})");
    ASSERT_TRUE(read.controllerState.has_value());
    EXPECT_EQ(read.controllerState->fileset.value(0).filesetRevisionId, 5);
    EXPECT_EQ(read.controllerState->fileset.value(0).kioskInfo.size->value, 1);
    EXPECT_EQ(read.controllerState->categoryResponse->categories.value(0).id, 1);
}

TEST(BvcldProtocolTypesTest, WrongTypesAndMissingRequiredMembersMakeTheEnvelopeUnreadable)
{
    const QByteArray cases[] = {
        // The item's required kioskInfo.
        stateWithItem(R"("filesetRevisionId":3)"),
        stateWithItem(R"("kioskInfo":null)"),
        // Text, a real or a boolean where an integer is expected.
        stateWithItem(R"("kioskInfo":{},"filesetRevisionId":"12")"),
        stateWithItem(R"("kioskInfo":{},"filesetId":1.5)"),
        stateWithItem(R"("kioskInfo":{},"version":true)"),
        stateWithItem(R"("kioskInfo":{},"statusTime":1e30)"),
        // A number where an object, text or enum name is expected.
        stateWithItem(R"("kioskInfo":5)"),
        stateWithItem(R"("kioskInfo":{"title":7})"),
        stateWithItem(R"("kioskInfo":{},"status":4)"),
        stateWithItem(R"("kioskInfo":{},"progress":"0.5")"),
        stateWithItem(R"("kioskInfo":{},"package":"true")"),
        stateWithItem(R"("kioskInfo":{"size":{"value":"12 MB"}})"),
        stateWithItem(R"("kioskInfo":{"size":{"value":1.5}})"),
        stateWithItem(R"("kioskInfo":{},"dependencies":{})"),
        stateWithItem(R"("kioskInfo":{},"dependencies":[1])"),
        R"({"msgType":"controllerState","controllerState":{"fileset":{}}})",
        R"({"msgType":"controllerState","controllerState":[]})",
        R"({"msgType":"controllerState","controllerState":{"trackingState":1}})",
        R"({"msgType":"controllerState","controllerState":{"inventorySettings":{"serverSslPort":"443"}}})",
        // The envelope's required kind, and its type.
        R"({"controllerState":{}})",
        R"({"msgType":null})",
        R"({"msgType":9})",
        R"({"msgType":"newUserNotifications","newUserNotifications":1})",
        // Responses: required members, and the JSON text they carry.
        R"({"msgType":"clientStatusResp","clientStatusResp":{"clientStatusJson":"{}"}})",
        R"({"msgType":"clientStatusResp","clientStatusResp":{"requestId":1}})",
        R"({"msgType":"clientStatusResp","clientStatusResp":{"requestId":1,"clientStatusJson":"not json"}})",
        R"({"msgType":"clientStatusResp","clientStatusResp":{"requestId":1,"clientStatusJson":"[1]"}})",
        R"({"msgType":"httpGetResp","httpGetResp":{"requestId":1,"body":"[]"}})",
        R"({"msgType":"httpGetResp","httpGetResp":{"body":"{}"}})",
        R"({"msgType":"httpGetReq","httpGetReq":{"requestId":1}})",
        R"({"msgType":"getUserNotificationsResp","getUserNotificationsResp":{"notifications":[{"messageId":"1"}]}})",
    };
    for (const QByteArray& text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_THROW(envelope(text), JsonFormatException);
    }
}

TEST(BvcldProtocolTypesTest, ResponsesAndTheNotificationsSignalAreRead)
{
    const MsgWrapper notifications = envelope(
        R"({"msgType":"getUserNotificationsResp","getUserNotificationsResp":{"requestId":4,)"
        R"("notifications":[{"messageId":9,"jsonMessage":"{\"title\":\"Hi\"}"},{}]}})");
    ASSERT_TRUE(notifications.getUserNotificationsResp.has_value());
    EXPECT_EQ(notifications.getUserNotificationsResp->requestId, 4);
    EXPECT_EQ(notifications.getUserNotificationsResp->notifications,
              (QList<UserNotificationMessage> { { 9, QStringLiteral(R"({"title":"Hi"})") }, { 0, QString() } }));

    const MsgWrapper status = envelope(
        R"({"msgType":"clientStatusResp","clientStatusResp":{"requestId":5,)"
        R"("clientStatusJson":"{\"clientName\":\"mac-01\",\"connectedToServer\":true,\"modelNumber\":12}"}})");
    ASSERT_TRUE(status.clientStatusResp.has_value());
    EXPECT_EQ(status.clientStatusResp->requestId, 5);
    EXPECT_EQ(status.clientStatusResp->clientStatusJson.value(QStringLiteral("clientName")).toString(), QStringLiteral("mac-01"));
    EXPECT_EQ(status.clientStatusResp->clientStatusJson.value(QStringLiteral("modelNumber")).toInteger(), 12);

    const MsgWrapper http = envelope(R"({"msgType":"httpGetResp","httpGetResp":{"requestId":6,"error":"Timeout","body":"{\"a\":[]}"}})");
    EXPECT_EQ(http.httpGetResp->error, QStringLiteral("Timeout"));
    EXPECT_EQ(http.httpGetResp->body, json(R"({"a":[]})"));

    EXPECT_EQ(envelope(R"({"msgType":"newUserNotifications","newUserNotifications":{}})").msgType,
              MsgType::newUserNotifications);
    EXPECT_EQ(envelope(R"({"msgType":"newUserNotifications","newUserNotifications":null})").msgType,
              MsgType::newUserNotifications);
    // A real accepts any number.
    EXPECT_EQ(itemOf(R"("kioskInfo":{"rating":5},"progress":1)").progress, 1.0);
}

TEST(BvcldProtocolTypesTest, TheLogFormOfAStateLeavesOutTheSharedSecrets)
{
    const ControllerState state {
        .connected = true,
        .inventorySettings = DjangoServerData { .host = QStringLiteral("inventory.example"), .serverSslPort = 443,
                                                .sharedSecret = QStringLiteral("s3cr3t-inventory") },
        .mdmSettings = DjangoServerData { .sharedSecret = QStringLiteral("s3cr3t-mdm"), .uuid = QStringLiteral("u-1") },
        .trackingState = TrackingState::tracked,
    };
    const QString text = state.toLogText();
    EXPECT_FALSE(text.contains(QStringLiteral("s3cr3t"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("sharedSecret"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(R"("inventorySettings":{"host":"inventory.example","serverSslPort":443,)"
                                             R"("enableServer":null,)")))
        << text.toStdString();
    EXPECT_TRUE(text.endsWith(QStringLiteral(R"("deviceId":null,"trackingState":"Tracked"})"))) << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral(R"({"fileset":[],"shouldReboot":null,)"))) << text.toStdString();

    // The full writer keeps them, for a reading back of the same state.
    JsonWriter writer;
    state.writeJson(writer);
    EXPECT_EQ(ControllerState::fromJson(json(writer.text())), state);
}

TEST(BvcldProtocolTypesTest, RealsAndTextsAreWrittenAsTheKioskWritesThem)
{
    const struct {
        double value;
        const char* text;
    } reals[] = {
        { 0.5, "0.5" },       { 1.0, "1.0" },         { -2.5, "-2.5" },       { 0.1, "0.1" },
        { 0.0, "0.0" },       { 1e21, "1e+21" },      { 1e20, "100000000000000000000.0" },
        { 1e-7, "1e-7" },     { 1.5e-6, "0.0000015" }, { 123456789.125, "123456789.125" },
        { 2.5e-300, "2.5e-300" }, { 1.7976931348623157e308, "1.7976931348623157e+308" },
    };
    for (const auto& r : reals) {
        EXPECT_EQ(formatJsonReal(r.value), QByteArray(r.text)) << r.text;
        EXPECT_EQ(QJsonDocument::fromJson("[" + formatJsonReal(r.value) + "]").array().at(0).toDouble(), r.value) << r.text;
    }

    JsonWriter writer;
    writer.beginArray();
    writer.value(QStringLiteral("q\"b\\s/\b\f\n\r\t\x01\x1f\u00fc\U0001F600"));
    writer.value(std::nan(""));
    writer.value(qint64(-9007199254740993));
    writer.beginObject();
    writer.endObject();
    writer.beginArray();
    writer.endArray();
    writer.endArray();
    EXPECT_EQ(writer.text(), QByteArray(R"(["q\"b\\s/\b\f\n\r\t\u0001\u001f)") + "\xc3\xbc\xf0\x9f\x98\x80"
                                 + R"(",null,-9007199254740993,{},[]])");
}

} // namespace
