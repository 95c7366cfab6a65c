// Volume-purchase licences on the catalog and the container: associations made and reported,
// App Store filesets handed to the MDM service, the invitation, the licence report of the
// verification, and the container's licence check and watch until the app is installed.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/servers/KioskServerController.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/ClockTimer.h"
#include "core/http/DjangoService.h"
#include "core/http/VPPRestClient.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/ManifestPassFixtures.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManifestWriter.h"
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using bvtest::ScriptedReply;
using std::chrono::seconds;

class CatalogLicences : public bvtest::ManifestPassTest {
protected:
    CatalogLicences()
    {
        bvtest::trustInDefaultConfiguration(https.caCertificates());
        EXPECT_TRUE(https.start());
        VPPRestClient::instance()->setHost(QStringLiteral("127.0.0.1"));
        VPPRestClient::instance()->setPort(https.port());
        BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
        service->setHost(QStringLiteral("127.0.0.1"));
        service->setPort(https.port());
        enrol(true);
        https.route("PATCH", "/api/vppv2/license_association/*", ScriptedReply::json(200, "{}"));
        https.route("PUT", "/api/vppv2/license_association/*", ScriptedReply::json(200, "{}"));
        https.route("DELETE", "/api/vppv2/license_association/*", ScriptedReply::json(204, ""));
    }

    void enrol(bool enrolled)
    {
        ASSERT_TRUE(bvtest::installEnrolmentProfile(enrolled ? QStringLiteral("Configuration") : QString()));
    }

    // An App Store fileset of the inventory with its licence information.
    QSharedPointer<BV::FilesetContainer> appStore(quint32 revision, int linkType, FilesetStatusValue status,
                                                  std::optional<FilesetStatusValue> licence, bool kiosk = false)
    {
        auto container = bvtest::makeContainer(catalog, revision, 1, revision + 9000, status);
        container->setProcessed(true);
        container->properties().insert(filesetSubTypeKey, 25);
        container->properties().insert(iosApplicationType, linkType);
        container->properties().insert(iosApplicationId, int(revision + 500));
        catalog._inventory.insert(revision, container);
        if (licence) {
            BV::Catalog::VppInfo& info = catalog._vppInfo[revision];
            info.appLinkId = revision + 500;
            info.status = *licence;
            info.kiosk = kiosk;
            info.licenseAssignment = 2;
        }
        if (kiosk) {
            gpb_kiosk::KioskFileset offered;
            offered.set_fileset_revision_id(revision);
            catalog._kioskFilesets.insert(revision, offered);
        }
        return container;
    }

    QStringList requests() const
    {
        QStringList texts;
        for (const bvtest::RecordedRequest& request : https.requests())
            texts.append(QString::fromLatin1(request.method + ' ' + request.path));
        return texts;
    }
    QString device() const { return BV::Catalog::machineFingerprint(); }
    QString association(quint32 appLink) const
    {
        return QStringLiteral("/api/vppv2/license_association/%1/%2/").arg(device()).arg(appLink);
    }

    void elapse(seconds step)
    {
        clock.advance(step);
        BV::ClockTimer::fireDue();
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::HttpsTestServer https { certificates };
    bvtest::LogCapture log;
};

// ---- Handing App Store filesets over ------------------------------------------------------

TEST_F(CatalogLicences, ABookGoesAtOnceAndAnAppWaitsForTheFirstMdmAnswer)
{
    auto book = appStore(10, 2, 0, 102);
    auto app = appStore(11, 3, 0, 102);
    ASSERT_FALSE(catalog.mdmInformationUpdated);

    EXPECT_TRUE(catalog.installVPPFileset(book, bv_rest_server::IOSAppLink_Type_BOOK));
    EXPECT_EQ(requests(), QStringList({ "PUT " + association(510).chopped(1) + "/0", "PATCH " + association(510) }))
        << "a book is licensed to the device and installed";
    EXPECT_FALSE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[installVPPFileset] Activating of VPP fileset %1 is postponed, because "
                                                "MDM information on server is not updated yet")
                                     .arg(app->getNameOrIdOrBoth(true))));
    EXPECT_EQ(app->status(), 0);

    catalog.mdmInformationUpdated = true;
    EXPECT_TRUE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
    EXPECT_EQ(app->status(), 110) << "the licence check runs on";
    EXPECT_EQ(bvtest::sentStatuses(server).last(), "11:110");
    EXPECT_EQ(https.requestCount(), 2) << "an app on an enrolled machine is the MDM service's";
}

TEST_F(CatalogLicences, ALicenceErrorOfAMachineWithoutMdmGetsANewAssociation)
{
    enrol(false);
    struct Case {
        const char* name;
        ScriptedReply reply;
        FilesetStatusValue licence;
        FilesetStatusValue status;
    };
    const Case cases[] = {
        { "associated", ScriptedReply::json(200, "{}"), 102, 0 },
        { "too few licences", ScriptedReply::json(409, R"({"code": 103})"), 103, 103 },
        { "a code that is no number", ScriptedReply::json(500, R"({"code": "103"})"), 101, 101 },
        { "no code", ScriptedReply::json(500, "{}"), 101, 101 },
    };
    quint32 revision = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        https.route("PUT", "/api/vppv2/license_association/*", c.reply);
        auto app = appStore(revision, 3, 0, 105);
        EXPECT_TRUE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
        EXPECT_EQ(catalog._vppInfo.value(revision).status, c.licence);
        EXPECT_EQ(app->status(), c.status);
        EXPECT_EQ(https.requests().last().method, "PUT");
        EXPECT_EQ(https.requests().last().query, "license_assignment=2");
        ++revision;
    }
    EXPECT_TRUE(log.has("INFO", "Fileset revision ID 21 status set to " + convertStatusToString(103, 0, false)));
}

TEST_F(CatalogLicences, TheInvitationReachesTheKioskWithoutItsLinkInTheLog)
{
    const QByteArray secret = "token=SECRET-7731";
    https.route("GET", "/api/vppv2/invite_url/*",
                ScriptedReply::json(200, R"({"url": "https://invite.example/join/ABC?)" + secret
                                             + R"(", "organization": "Example School"})"));
    catalog.mdmInformationUpdated = true;
    auto app = appStore(30, 3, 0, 104);

    EXPECT_TRUE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
    EXPECT_EQ(app->status(), 104);
    const gpb_kiosk::ControllerState& state = catalog.kioskController().currentState();
    EXPECT_EQ(state.itunes_vpp_url(), "https://invite.example/join/ABC?" + secret.toStdString());
    EXPECT_EQ(state.vpp_organization_name(), "Example School");
    EXPECT_FALSE(log.text().contains(secret));
    EXPECT_FALSE(log.text().contains("/join/ABC"));
    EXPECT_TRUE(log.text().contains("Example School is not associated. Sending invite url to bvGUI: invite.example\n"));

    https.route("GET", "/api/vppv2/invite_url/*", ScriptedReply::json(500, "{}"));
    EXPECT_TRUE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
    EXPECT_TRUE(catalog.kioskController().currentState().itunes_vpp_url().empty());
    EXPECT_TRUE(catalog.kioskController().currentState().vpp_organization_name().empty());
    EXPECT_FALSE(log.messagesOf("FATAL").filter("Error while fetching user invite url").isEmpty());
}

// ---- The licence report -----------------------------------------------------------------------

TEST_F(CatalogLicences, TheLicenceReportRemovesLostKioskAppsAndReassociatesOthers)
{
    catalog.mdmInformationUpdated = true;
    auto lostKiosk = appStore(40, 3, 110, 102, true);
    lostKiosk->setActiveFlag(true);
    auto stays = appStore(41, 3, 102, 102);
    auto lost = appStore(42, 3, 102, 102);
    auto tooFew = appStore(43, 3, 103, 103);
    auto waiting = appStore(44, 3, 21, 102);
    https.route("GET", "/api/vppv2/license_status/*", ScriptedReply::json(200, R"({"status": 21})"));

    NetworkReply unreadable;
    unreadable.json = QVariantList { QVariantMap { { "541", 102 } } };
    catalog.slotLicenseReportComplete(unreadable);
    EXPECT_TRUE(lostKiosk->activeFlag()) << "a report that is no object changes nothing";
    EXPECT_EQ(lost->status(), 102);

    NetworkReply reply;
    reply.json = QVariantMap { { "541", 102 }, { "542", 105 }, { "543", 5 }, { "544", 102 },
                               { "x541", 102 }, { "", 102 }, { "-1", 102 }, { "545", "102" }, { "546", 1.5 } };
    catalog.slotLicenseReportComplete(reply);

    EXPECT_FALSE(lostKiosk->activeFlag()) << "made passive";
    EXPECT_TRUE(log.has("TRACE", "App Store Kiosk Fileset has been forcefully removed from the client: "
                                     + lostKiosk->getNameOrIdOrBoth(true)));
    EXPECT_EQ(stays->status(), 102);
    EXPECT_EQ(lost->status(), 110) << "reassociated";
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Verification found App Store fileset %1 to be not associated. "
                                               "Attempting to reassociate...")
                                    .arg(lost->getNameOrIdOrBoth(true))));
    EXPECT_EQ(tooFew->status(), 103) << "not looked at";
    EXPECT_EQ(log.messagesOf("WARN").filter("Licence report").size(), 5);
    // The waiting app's licence is checked again.
    ASSERT_TRUE(https.waitForRequestCount(2));
    QStringList checked;
    for (const bvtest::RecordedRequest& request : https.requests())
        checked.append(QString::fromLatin1(request.path));
    checked.sort();
    EXPECT_EQ(checked, QStringList({ QStringLiteral("/api/vppv2/license_status/%1/542").arg(device()),
                                     QStringLiteral("/api/vppv2/license_status/%1/544").arg(device()) }))
        << "the reassociated app's and the waiting app's licences are checked";
}

// ---- The container's licence check ------------------------------------------------------------

TEST_F(CatalogLicences, ActivationByTheStoredLicence)
{
    auto none = appStore(50, 3, 0, std::nullopt);
    const QVariant missing = none->activateVPPFileset(3);
    EXPECT_EQ(missing, QVariant(101));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[activateVPPFileset] Fileset %1 status set to %2")
                                     .arg(none->getNameOrIdOrBoth(true), convertStatusToString(101, 0, false))));

    auto stored = appStore(51, 3, 0, 102);
    https.route("GET", "/api/vppv2/license_status/*", ScriptedReply::json(200, R"({"status": 108})"));
    EXPECT_FALSE(stored->activateVPPFileset(3).isValid());
    EXPECT_FALSE(stored->activateVPPFileset(1).isValid()) << "an iOS app is not this path";
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return stored->status() == 108; }));
    EXPECT_EQ(https.requests().first().query, "extended=1");
    EXPECT_EQ(bvtest::sentStatuses(server).last(), "51:108");
}

TEST_F(CatalogLicences, TheAnswerOfTheLicenceService)
{
    struct Case {
        const char* name;
        bool enrolled;
        int linkType;
        bool installed;
        ScriptedReply reply;
        FilesetStatusValue status;
    };
    const QByteArray associated = R"({"status": 102, "bundle_identifier": "com.example.keynote"})";
    const Case cases[] = {
        { "app already installed", true, 3, true, ScriptedReply::json(200, associated), 109 },
        { "book", true, 2, false, ScriptedReply::json(200, associated), 109 },
        { "not enrolled", false, 3, false, ScriptedReply::json(200, associated), 102 },
        { "no status", true, 3, false, ScriptedReply::json(200, "{}"), 0 },
        { "failed", true, 3, false, ScriptedReply::json(500, "{}"), 101 },
    };
    quint32 revision = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        enrol(c.enrolled);
        const QString bundle = BV::Platform::path(QStringLiteral("/Applications/Keynote.app"));
        if (c.installed)
            bvtest::makeBundle(bundle, { { "CFBundleIdentifier", "com.example.keynote" } });
        else
            QDir(bundle).removeRecursively();
        https.route("GET", "/api/vppv2/license_status/*", c.reply);
        auto app = appStore(revision, c.linkType, 110, 102);
        app->slotVerifyVPPLicense();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return app->status() != 110; }));
        EXPECT_EQ(app->status(), c.status);
        EXPECT_EQ(bvtest::sentStatuses(server).last(), QStringLiteral("%1:%2").arg(revision).arg(c.status));
        ++revision;
    }
}

TEST_F(CatalogLicences, AnAppThatAppearsLaterGoesFromActivatingToInstalled)
{
    https.route("GET", "/api/vppv2/license_status/*",
                ScriptedReply::json(200, R"({"status": 102, "bundle_identifier": "com.example.keynote"})"));
    auto app = appStore(70, 3, 110, 102);
    app->slotVerifyVPPLicense();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return https.requestCount() == 1 && app->activeFlag(); }));
    EXPECT_EQ(app->status(), 110) << "21 waits without a report";
    for (int i = 0; i < 2; ++i)
        elapse(seconds(3));
    EXPECT_EQ(app->status(), 110);
    bvtest::makeBundle(BV::Platform::path(QStringLiteral("/Applications/Keynote.app")),
                       { { "CFBundleIdentifier", "com.example.keynote" } });
    elapse(seconds(1));
    EXPECT_EQ(app->status(), 110) << "checked every 3 s";
    elapse(seconds(2));
    EXPECT_EQ(app->status(), 109);
    EXPECT_EQ(bvtest::sentStatuses(server), QStringList({ "70:109" }));
    EXPECT_TRUE(log.has("INFO", "VPP Application for Fileset " + app->getNameOrIdOrBoth(true) + " status was installed"));
}

// The whole road of an app on an enrolled machine: the catalog hands it to the MDM service, the
// licence check finds it associated, the bundle turns up, and the server has 110, then 109.
TEST_F(CatalogLicences, AnAppsWholeRoadOnAnEnrolledMachine)
{
    https.route("GET", "/api/vppv2/license_status/*",
                ScriptedReply::json(200, R"({"status": 102, "bundle_identifier": "com.example.keynote"})"));
    catalog.mdmInformationUpdated = true;
    auto app = appStore(80, 3, 0, 102);
    ASSERT_TRUE(catalog.installVPPFileset(app, bv_rest_server::IOSAppLink_Type_OSX_APP));
    EXPECT_EQ(app->status(), 110);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
        return requests().contains(QStringLiteral("GET /api/vppv2/license_status/%1/%2").arg(device()).arg(580))
            && app->activeFlag();
    })) << requests().join(", ").toStdString();
    EXPECT_EQ(app->status(), 110) << "associated: the bundle is awaited";
    bvtest::makeBundle(BV::Platform::path(QStringLiteral("/Applications/Keynote.app")),
                       { { "CFBundleIdentifier", "com.example.keynote" } });
    elapse(seconds(3));
    EXPECT_EQ(app->status(), 109);
    EXPECT_EQ(bvtest::sentStatuses(server), QStringList({ "80:110", "80:109" }));
}

// ---- The manifest pass and withdrawal ---------------------------------------------------------

TEST_F(CatalogLicences, WithoutMdmTheManifestPassAssociatesAndGivesLicencesBack)
{
    enrol(false);
    catalog._userId = ucgid_t(4242);
    BV::PathTool::getBasePath();
    https.route("PUT", "/api/vppv2/license_association/*", ScriptedReply::json(409, R"({"code": 108})"));
    bvtest::ManifestWriter user(5, 4242);
    gpb_client::UserManifestFileset& app = user.addEntry(80, 1, 180);
    app.set_applink_id(580);
    app.set_applink_type(3);
    app.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    const QString path = BV::PathTool::existingManifestPathForModelNumber(5);
    ASSERT_TRUE(user.writeTo(path));
    ASSERT_TRUE(catalog.processManifestFiles({ path }));
    EXPECT_EQ(catalog._vppInfo.value(80).status, 108);
    ASSERT_EQ(https.requestCount(), 1);
    EXPECT_EQ(https.requests().first().path, association(580).chopped(1).toLatin1() + "/0");
    EXPECT_EQ(https.requests().first().query, "license_assignment=2");

    // Assigned no longer: the licence goes back.
    appStore(80, 3, 108, 108);
    bvtest::ManifestWriter empty(5, 4242);
    ASSERT_TRUE(empty.writeTo(path));
    ASSERT_TRUE(catalog.processManifestFiles({ path }));
    EXPECT_FALSE(catalog._vppInfo.contains(80));
    EXPECT_EQ(requests().last(), "DELETE " + association(580));
}

TEST_F(CatalogLicences, AWithdrawnBookOfAnEnrolledMachineIsMarkedNotInstalled)
{
    auto book = appStore(90, 2, 109, 109);
    book->setActiveFlag(true);
    ASSERT_TRUE(bvtest::FilesetContainerWriter(90, 1, 9090).writeTo(BV::PathTool::getFilesetContainerPathFor(90, 1)));
    EXPECT_EQ(catalog.actionMakeFilesetPassive(90, 1, 9090), 0);
    ASSERT_EQ(https.requestCount(), 1);
    EXPECT_EQ(requests().first(), "PATCH " + association(590));
    EXPECT_EQ(https.requests().first().body, "false");

    enrol(false);
    auto other = appStore(91, 2, 109, 109);
    other->setActiveFlag(true);
    ASSERT_TRUE(bvtest::FilesetContainerWriter(91, 1, 9091).writeTo(BV::PathTool::getFilesetContainerPathFor(91, 1)));
    EXPECT_EQ(catalog.actionMakeFilesetPassive(91, 1, 9091), 0);
    EXPECT_EQ(https.requestCount(), 1) << "without MDM the licence stays until the book leaves the manifests";
}

} // namespace
