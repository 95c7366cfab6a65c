// The MDM information report: what it holds as the MDM service receives it, when it is sent,
// the wait after a failed send and the licence statuses of the answer; the Windows list.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/ClockTimer.h"
#include "core/http/DjangoService.h"
#include "core/http/NetworkReply.h"
#include "platform/ConsoleUser.h"
#include "tests/QtClient/catalog/ManifestPassFixtures.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestCertificates.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <chrono>

namespace {

using bvtest::ScriptedReply;
using std::chrono::seconds;

const QByteArray kRoute = "/api/osx_mdm_information/*";

class CatalogMdmInformation : public bvtest::ManifestPassTest {
protected:
    CatalogMdmInformation()
    {
        bvtest::trustInDefaultConfiguration(https.caCertificates());
        EXPECT_TRUE(https.start());
        BV::DjangoService* service = BV::BVSingleton<BV::DjangoService>::instance();
        service->setHost(QStringLiteral("127.0.0.1"));
        service->setPort(https.port());
        EXPECT_TRUE(bvtest::installEnrolmentProfile(QStringLiteral("Configuration")));
        catalog._manifestFilesetRevisionRecordsFilled = true;
        answer(ScriptedReply::json(200, "[]"));
    }

    void answer(const QList<ScriptedReply>& replies) { https.route("POST", kRoute, replies); }
    void answer(const ScriptedReply& reply) { https.route("POST", kRoute, reply); }

    static ScriptedReply failure(int status, const QByteArray& retryAfter = QByteArray())
    {
        ScriptedReply reply = ScriptedReply::json(status, R"({"detail":"no"})");
        if (!retryAfter.isNull())
            reply.header("Retry-After", retryAfter);
        return reply;
    }

    int sent() const { return https.requestCount(); }
    QByteArray lastQuery() const { return https.requests().last().query; }
    QVariantMap lastReport() const { return QJsonDocument::fromJson(https.requests().last().body).toVariant().toMap(); }

    // The longest wait of the catalog's pending timers.
    std::chrono::milliseconds pendingWait() const
    {
        std::chrono::milliseconds longest { 0 };
        for (const BV::ClockTimer* timer : catalog.findChildren<BV::ClockTimer*>()) {
            if (timer->isActive())
                longest = std::max(longest, timer->remainingTime());
        }
        return longest;
    }
    void elapse(seconds step)
    {
        clock.advance(step);
        BV::ClockTimer::fireDue();
    }

    // A revision of the inventory whose properties are read.
    QSharedPointer<BV::FilesetContainer> fileset(quint32 revision, FilesetStatusValue status,
                                                 std::initializer_list<std::pair<QString, QVariant>> properties = {})
    {
        auto container = bvtest::makeContainer(catalog, revision, 1, revision + 9000, status);
        container->setProcessed(true);
        for (const auto& [key, value] : properties)
            container->properties().insert(key, value);
        catalog._inventory.insert(revision, container);
        return container;
    }
    QSharedPointer<BV::FilesetContainer> profile(quint32 revision, FilesetStatusValue status, const QString& id)
    {
        auto container = fileset(revision, status, { { filesetSubTypeKey, 22 } });
        bv_rest_server::ProfileAttributes attributes;
        attributes.set_system(true);
        attributes.set_users(true);
        attributes.set_profile_id(id.toStdString());
        FilesetPropertyTools::setProfileSettings(attributes, container->properties());
        return container;
    }
    QSharedPointer<BV::FilesetContainer> appStoreApp(quint32 revision, FilesetStatusValue status)
    {
        return fileset(revision, status, { { filesetSubTypeKey, 25 }, { iosApplicationType, 3 } });
    }
    QSharedPointer<BV::FilesetContainer> activeDdm(quint32 revision)
    {
        return fileset(revision, 4, { { filesetSubTypeKey, int(BVObjectType::DDM_CONFIG_FILESET) } });
    }
    gpb_client::UserManifestFileset& record(quint32 revision)
    {
        gpb_client::UserManifestFileset& entry = catalog._manifestFilesetRevisionRecords[revision];
        entry.set_revision_id(revision);
        return entry;
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::HttpsTestServer https { certificates };
    bvtest::LogCapture log;
};

// ---- When it is sent ------------------------------------------------------------------------

TEST_F(CatalogMdmInformation, AnUnchangedReportIsSentOnceUnlessVerifyOrAChangeAsksAgain)
{
    catalog._manifestFilesetRevisionRecordsFilled = false;
    catalog.updateMacMDMInformation(true, false);
    EXPECT_EQ(sent(), 0) << "nothing before the first manifest pass";
    EXPECT_FALSE(log.messagesOf("DEBUG").filter("_manifestFilesetRevisionRecords has not been populated yet").isEmpty());

    catalog._manifestFilesetRevisionRecordsFilled = true;
    activeDdm(10);
    catalog.updateMacMDMInformation(false, false);
    catalog.updateMacMDMInformation(false, false);
    ASSERT_EQ(sent(), 1);
    EXPECT_EQ(lastQuery(), "request_inv_info=0&priority=1");
    EXPECT_TRUE(catalog.mdmInformationUpdated);

    catalog.updateMacMDMInformation(true, false);
    ASSERT_EQ(sent(), 2);
    EXPECT_EQ(lastQuery(), "request_inv_info=1&priority=1");
    EXPECT_TRUE(log.has("DEBUG", "List of profiles/OS updates/iTunes apps and request for inventory information "
                                 "successfully sent to MDM, parsing report about creation of license associations"));

    catalog.updateMacMDMInformation(false, true);
    EXPECT_EQ(sent(), 2) << "the priority alone is no change";
    activeDdm(11);
    catalog.updateMacMDMInformation(false, true);
    ASSERT_EQ(sent(), 3);
    EXPECT_EQ(lastQuery(), "request_inv_info=0&priority=0");
    EXPECT_EQ(lastReport().value("ddm_configurations"), QVariantList({ 9010, 9011 }));

    // A verification run always asks for the inventory.
    BV::BVSingleton<BV::PrefManager>::instance()->verifyOnly = true;
    catalog.updateMacMDMInformation(false, false);
    BV::BVSingleton<BV::PrefManager>::instance()->verifyOnly = false;
    ASSERT_EQ(sent(), 4);
    EXPECT_EQ(lastQuery(), "request_inv_info=1&priority=1");
}

TEST_F(CatalogMdmInformation, TheWorklistPassAndTheVerificationSendOnlyOnAnEnrolledMachine)
{
    catalog.serverConnection()->setLastAllowed(true);
    activeDdm(10);
    ASSERT_TRUE(bvtest::installEnrolmentProfile(QString()));
    catalog.processWorklist();
    EXPECT_EQ(sent(), 0);

    ASSERT_TRUE(bvtest::installEnrolmentProfile(QStringLiteral("Configuration")));
    catalog.processWorklist();
    ASSERT_EQ(sent(), 1);
    EXPECT_EQ(lastQuery(), "request_inv_info=0&priority=1");

    // The verification finds the container file in place.
    ASSERT_TRUE(bvtest::FilesetContainerWriter(10, 1, 9010).writeTo(BV::PathTool::getFilesetContainerPathFor(10, 1)));
    BV::BVSingleton<BV::StatusServer>::instance()->clientLock = false;
    catalog.checkAllFilesets(false, true, true);
    ASSERT_EQ(sent(), 2);
    EXPECT_EQ(lastQuery(), "request_inv_info=1&priority=0");
}

// ---- What it holds ----------------------------------------------------------------------------

TEST_F(CatalogMdmInformation, TheServerReceivesProfilesUpdatesAppsAndConfigurations)
{
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), "alice"));
    profile(20, 4, QStringLiteral("com.example.wifi"));
    profile(21, 2, QStringLiteral("com.example.vpn")); // not active yet
    catalog.setInstalledByProfilesCommand(QStringLiteral("com.example.wifi"), 1);
    catalog.setInstalledByProfilesCommand(QStringLiteral("com.example.wifi"), 2);

    fileset(30, 2, { { filesetSubTypeKey, 40 } });
    gpb_client::UserManifestFileset& update = record(30);
    update.set_activate_time(1'760'000'000);
    update.set_kiosk(true);
    update.set_version(3);
    update.set_distance_to_target(2);
    update.set_association_id(77);
    update.set_fileset_name("OS 15.2");

    fileset(40, 110, { { filesetSubTypeKey, 25 }, { iosApplicationType, 3 }, { iosApplicationId, 555 } });
    gpb_client::UserManifestFileset& app = record(40);
    app.set_delete_time(1'770'000'000);
    app.set_license_assignment(gpb_server::kAssignLicenseToDevice);
    app.set_version(5);
    app.set_association_id(88);
    app.set_fileset_name("Pages");

    activeDdm(50);
    fileset(51, 5, { { filesetSubTypeKey, int(BVObjectType::DDM_CONFIG_FILESET) } }); // passive
    fileset(60, 2, { { filesetSubTypeKey, 40 } });                                      // no manifest record

    catalog.updateMacMDMInformation(false, false);
    ASSERT_EQ(sent(), 1);
    const QVariantMap report = lastReport();
    EXPECT_EQ(report.keys(), QStringList({ "ddm_configurations", "iTunes_apps", "profiles", "software_updates" }));
    EXPECT_EQ(report.value("profiles").toMap(),
              QVariantMap({ { "com.example.wifi", QVariantList({ "alice", "system" }) } }));
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("Profile from fileset %1 is not added to MDM information, because "
                                                "fileset is not active yet")
                                     .arg(catalog._inventory.value(21)->getNameOrIdOrBoth(true))));

    const QVariantList updates = report.value("software_updates").toList();
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0].toMap(), QVariantMap({ { "type", "OS_UPDATE" },
                                                { "item_pk", 30 },
                                                { "active_date", 1'760'000'000 },
                                                { "is_kiosk", true },
                                                { "version", 3 },
                                                { "distance_to_target", 2 },
                                                { "association_id", 77 } }))
        << "a download date of 0 is left out";
    EXPECT_EQ(updates[1].toMap(), QVariantMap({ { "type", "OS_UPDATE" },
                                                { "item_pk", 60 },
                                                { "is_kiosk", false },
                                                { "version", 0 },
                                                { "distance_to_target", 0 },
                                                { "association_id", 0 } }));
    EXPECT_TRUE(catalog._manifestFilesetRevisionRecords.contains(60)) << "the default entry is kept";
    EXPECT_FALSE(log.messagesOf("FATAL").filter("Update (fileset ").filter("not in manifests but in _inventory").isEmpty());

    EXPECT_EQ(report.value("iTunes_apps").toList(),
              QVariantList({ QVariantMap({ { "type", "ITUNES_APP" },
                                           { "item_pk", 555 },
                                           { "delete_date", 1'770'000'000 },
                                           { "is_kiosk", false },
                                           { "license_assignment", "kAssignLicenseToDevice" },
                                           { "version", 5 },
                                           { "distance_to_target", 0 },
                                           { "association_id", 88 } }) }));
    EXPECT_EQ(report.value("ddm_configurations").toList(), QVariantList({ 9050 }));
    EXPECT_TRUE(log.has("DEBUG", "Send com.example.wifi profile(s), OS 15.2,  OS update(s), Pages iTunes app(s) to MDM "
                                 "[update]"));
}

// ---- The wait after a failure ---------------------------------------------------------------

TEST_F(CatalogMdmInformation, AnErrorWaitsRetryAfterTimesTheFailuresAndLeavesTheResendToTheNextCall)
{
    activeDdm(10);
    answer({ failure(500, "60"), failure(500, "60"), failure(500, "60"), ScriptedReply::json(200, "[]") });
    for (int failures = 1; failures <= 3; ++failures) {
        catalog.updateMacMDMInformation(false, false);
        ASSERT_EQ(sent(), failures);
        EXPECT_EQ(pendingWait(), seconds(60 * failures));
        elapse(seconds(60 * failures));
    }
    EXPECT_TRUE(log.has("FATAL", "Error 500 while sending MDM Information ; waiting 180 seconds before allowing "
                                 "sending mdm info via MDM."));
    EXPECT_EQ(sent(), 3) << "no resend by itself after a 500";
    EXPECT_FALSE(catalog._mdmReportWaiting);
    EXPECT_FALSE(catalog.mdmInformationUpdated);

    catalog.updateMacMDMInformation(false, false);
    EXPECT_EQ(sent(), 4);
    EXPECT_EQ(catalog._mdmReportFailures, 0);
    EXPECT_TRUE(catalog.mdmInformationUpdated);
}

TEST_F(CatalogMdmInformation, WhileWaitingNothingIsSent)
{
    activeDdm(10);
    answer({ failure(404) });
    catalog.updateMacMDMInformation(false, false);
    EXPECT_TRUE(log.has("FATAL", "Error 404 while sending MDM Information (It could be that MDM profile is still on "
                                 "device while it has been unenrolled on the server side); waiting 60 seconds before "
                                 "allowing sending mdm info via MDM."));
    elapse(seconds(59));
    catalog.updateMacMDMInformation(true, true);
    EXPECT_EQ(sent(), 1);
    EXPECT_TRUE(log.has("DEBUG", "void BV::Catalog::updateMacMDMInformation(bool, bool) : Waiting retry time to send "
                                 "profiles/OS updates to MDM"));
    elapse(seconds(1));
    catalog.updateMacMDMInformation(true, true);
    EXPECT_EQ(sent(), 2);
}

TEST_F(CatalogMdmInformation, A503WaitsTheRetryAfterAndResendsWithTheSameFlags)
{
    activeDdm(10);
    answer({ failure(500, "30"), failure(503, "30"), ScriptedReply::json(200, "[]") });
    catalog.updateMacMDMInformation(false, false);
    elapse(seconds(60));
    catalog.updateMacMDMInformation(true, true);
    ASSERT_EQ(sent(), 2);
    EXPECT_EQ(pendingWait(), seconds(30)) << "a 503 is not scaled by the failures";
    EXPECT_TRUE(log.has("INFO", "Error 503 while sending MDM Information; will retry sending list of profiles/OS "
                                "updates/iTunes apps to be installed and request for inventory information via MDM "
                                "in 30 seconds."));
    elapse(seconds(29));
    EXPECT_EQ(sent(), 2);
    elapse(seconds(1));
    ASSERT_EQ(sent(), 3);
    EXPECT_EQ(lastQuery(), "request_inv_info=1&priority=0");
    EXPECT_TRUE(catalog.mdmInformationUpdated);
}

TEST_F(CatalogMdmInformation, TheFactorStopsAtTenAndASuccessClearsTheCountAndTheForce)
{
    activeDdm(10);
    answer({ failure(500, "5") });
    QList<qint64> waits;
    for (int i = 0; i < 12; ++i) {
        catalog.updateMacMDMInformation(false, false);
        waits.append(std::chrono::duration_cast<seconds>(pendingWait()).count());
        elapse(pendingWait() > seconds(0) ? std::chrono::duration_cast<seconds>(pendingWait()) : seconds(1));
    }
    EXPECT_EQ(waits, QList<qint64>({ 5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 50, 50 }));
    EXPECT_EQ(sent(), 12);

    answer({ ScriptedReply::json(200, "[]"), failure(500, "5") });
    catalog._mdmForceSend = true;
    catalog.updateMacMDMInformation(false, false);
    EXPECT_EQ(catalog._mdmReportFailures, 0);
    EXPECT_FALSE(catalog._mdmForceSend);
    catalog.updateMacMDMInformation(false, false);
    EXPECT_EQ(sent(), 13) << "unchanged and no longer forced";

    activeDdm(11);
    catalog.updateMacMDMInformation(false, false);
    EXPECT_EQ(pendingWait(), seconds(5)) << "counted from one again";
}

// ---- The answer -----------------------------------------------------------------------------

TEST_F(CatalogMdmInformation, TheAnswerSetsTheLicenceStatusesItCanRead)
{
    activeDdm(10);
    auto differs = appStoreApp(601, 110);
    auto same = appStoreApp(602, 109);
    auto absent = appStoreApp(603, 110);
    auto null = appStoreApp(604, 110);
    answer(ScriptedReply::json(200, R"([
        {"fileset_revision_id": 601, "fileset_status_code": 102},
        {"fileset_revision_id": 602, "fileset_status_code": 109},
        {"fileset_revision_id": 999, "fileset_status_code": 104},
        {"fileset_revision_id": 603},
        {"fileset_revision_id": 604, "fileset_status_code": null},
        {"fileset_revision_id": 4294967295, "fileset_status_code": 105},
        "601", 7, null, [601],
        {"fileset_status_code": 102},
        {"fileset_revision_id": -1, "fileset_status_code": 102},
        {"fileset_revision_id": 4294967296, "fileset_status_code": 102},
        {"fileset_revision_id": "605", "fileset_status_code": 102},
        {"fileset_revision_id": 606.5, "fileset_status_code": 102},
        {"fileset_revision_id": true, "fileset_status_code": 102},
        {"fileset_revision_id": 607, "fileset_status_code": "102"},
        {"fileset_revision_id": 608, "fileset_status_code": 3000000000},
        {"fileset_revision_id": 609, "fileset_status_code": 1.5}
    ])"));
    const qsizetype inventory = catalog._inventory.size();

    catalog.updateMacMDMInformation(false, false);

    EXPECT_EQ(differs->status(), 102);
    EXPECT_EQ(same->status(), 109);
    EXPECT_EQ(absent->status(), 21);
    EXPECT_EQ(null->status(), 21);
    EXPECT_EQ(bvtest::sentStatuses(server), QStringList({ "601:102", "603:21", "604:21" }));
    EXPECT_TRUE(log.has("INFO", "Fileset revision ID 601 status set to " + convertStatusToString(102, 0, false)));
    EXPECT_EQ(catalog._inventory.size(), inventory) << "an unknown revision adds nothing";
    EXPECT_EQ(catalog._vppInfo.keys(), QList<quint32>({ 601, 602, 603, 604, 999, 4294967295u }));
    EXPECT_EQ(catalog._vppInfo.value(999).status, 104);
    EXPECT_EQ(catalog._vppInfo.value(603).status, 21);
    EXPECT_EQ(log.messagesOf("WARN").filter("MDM information answer").size(), 13);
    EXPECT_TRUE(catalog.mdmInformationUpdated);
}

TEST_F(CatalogMdmInformation, TheAnswerLeavesTheStatusOfRevisionsThatAreNoAppStoreFilesets)
{
    activeDdm(10);
    auto plain = fileset(701, 4);
    auto book = fileset(702, 4, { { filesetSubTypeKey, 25 }, { iosApplicationType, 2 } });
    auto app = appStoreApp(703, 110);
    answer(ScriptedReply::json(200, R"([
        {"fileset_revision_id": 701, "fileset_status_code": 210},
        {"fileset_revision_id": 702, "fileset_status_code": 210},
        {"fileset_revision_id": 703, "fileset_status_code": 102}
    ])"));

    catalog.updateMacMDMInformation(false, false);

    EXPECT_EQ(plain->status(), 4);
    EXPECT_EQ(book->status(), 4);
    EXPECT_EQ(app->status(), 102);
    EXPECT_EQ(bvtest::sentStatuses(server), QStringList({ "703:102" }));
    EXPECT_FALSE(log.has("INFO", "Fileset revision ID 701 status set to " + convertStatusToString(210, 0, false)));
    EXPECT_EQ(catalog._vppInfo.keys(), QList<quint32>({ 703 })) << "no volume-purchase record for the others";
}

TEST_F(CatalogMdmInformation, AnEmptyAnswerStillMarksTheReportAnswered)
{
    activeDdm(10);
    for (const QByteArray& body : { QByteArray("[]"), QByteArray(""), QByteArray(R"({"fileset_revision_id":1})") }) {
        SCOPED_TRACE(body.toStdString());
        catalog.mdmInformationUpdated = false;
        catalog._mdmForceSend = true;
        answer(ScriptedReply::json(200, body));
        catalog.updateMacMDMInformation(false, false);
        EXPECT_TRUE(catalog.mdmInformationUpdated);
        EXPECT_TRUE(catalog._vppInfo.isEmpty());
    }
}

TEST_F(CatalogMdmInformation, TooFewLicencesForceAResendOneTickleIntervalLater)
{
    BV::BVSingleton<BV::PrefManager>::instance()->tickleInterval = 300;
    fileset(40, 110, { { filesetSubTypeKey, 25 }, { iosApplicationType, 3 }, { iosApplicationId, 555 } });
    record(40);
    answer({ ScriptedReply::json(200, R"([{"fileset_revision_id": 40, "fileset_status_code": 103}])"),
             ScriptedReply::json(200, "[]") });
    catalog.updateMacMDMInformation(false, false);
    ASSERT_EQ(sent(), 1);
    EXPECT_EQ(catalog._inventory.value(40)->status(), 103);
    EXPECT_EQ(pendingWait(), seconds(300));

    elapse(seconds(299));
    EXPECT_EQ(sent(), 1);
    elapse(seconds(1));
    ASSERT_EQ(sent(), 2) << "the unchanged report is forced out";
    EXPECT_EQ(lastQuery(), "request_inv_info=0&priority=1");
    EXPECT_FALSE(catalog._mdmForceSend);
    EXPECT_EQ(pendingWait(), seconds(0));
}

// ---- Windows --------------------------------------------------------------------------------

TEST_F(CatalogMdmInformation, TheWindowsListAndItsWait)
{
    struct Profile {
        quint32 revision;
        quint32 distance;
        quint32 association;
        quint32 xmlFile;
    };
    for (const Profile& p : { Profile { 70, 1, 9, 701 }, Profile { 71, 5, 7, 711 }, Profile { 72, 5, 3, 721 } }) {
        auto container = fileset(p.revision, 4, { { filesetSubTypeKey, int(BVObjectType::WINDOWS_PROFILE_FILESET) } });
        container->setDistanceToTarget(p.distance);
        container->setAssociationId(p.association);
        container->files().insert(p.xmlFile, QSharedPointer<BV::File>::create(p.revision, p.xmlFile, 200,
                                                                              QStringLiteral("p.xml"), 0, 0, 0, 0, 0,
                                                                              0, 0, 0, 0, accessRecord {}, 0,
                                                                              QByteArray()));
    }
    activeDdm(73);
    EXPECT_EQ(catalog.winMDMInformation(),
              QVariantMap({ { "profile_revision_ids",
                              QVariantList({ QVariantList({ 72u, 721u }), QVariantList({ 71u, 711u }),
                                             QVariantList({ 70u, 701u }) }) } }));

    NetworkReply unavailable;
    unavailable.statusCode = 503;
    unavailable.errorString = QStringLiteral("Service Unavailable");
    unavailable.rawHeaders.append(QNetworkReply::RawHeaderPair("Retry-After", "20"));
    catalog.slotSetWinMDMProfileListReceived({}, unavailable, true);
    EXPECT_TRUE(log.has("INFO", "Error 503 while sending MDM Information; will retry sending list of profiles to be "
                                "installed via MDM in 20 seconds."));
    catalog.updateWinMDMInformation(true);
    EXPECT_TRUE(log.has("DEBUG", "Waiting retry time to send profiles to MDM"));
    elapse(seconds(20));
    EXPECT_TRUE(log.has("DEBUG", "Send 3 profile(s) revision ids to MDM")) << "the 503 calls again with verify";
    EXPECT_EQ(sent(), 0) << "this platform sends nothing";

    NetworkReply failed = unavailable;
    failed.statusCode = 500;
    catalog.slotSetWinMDMProfileListReceived({}, failed, false);
    EXPECT_TRUE(log.has("FATAL", "Error 500 while sending MDM Information; waiting 40 seconds before allowing sending "
                                 "mdm info via MDM."));
    elapse(seconds(40));

    catalog.slotSetWinMDMProfileListReceived(catalog.winMDMInformation(), NetworkReply(), false);
    EXPECT_EQ(catalog._mdmReportFailures, 0);
    EXPECT_TRUE(catalog.mdmInformationUpdated);
    const int sends = int(log.messages().filter("Send 3 profile(s) revision ids to MDM").size());
    catalog.updateWinMDMInformation(false);
    EXPECT_EQ(log.messages().filter("Send 3 profile(s) revision ids to MDM").size(), sends) << "unchanged";
}

} // namespace
