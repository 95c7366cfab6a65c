// Boosters, discovery scanners and runs, Android devices and client certificates as the service
// sends them: read, changed and written back as JSON, their null forms, and the OAuth data of a
// Google service account kept out of the log.

#include "core/foundation/DLog.h"
#include "records/BVIAndroidBasePolicy.h"
#include "records/BVIAndroidClient.h"
#include "records/BVIAndroidEnterprise.h"
#include "records/BVIAndroidPolicy.h"
#include "records/BVIBooster.h"
#include "records/BVIBoosterIntervalStats.h"
#include "records/BVIChromebookClient.h"
#include "records/BVIClientCertificate.h"
#include "records/BVIClientCertificateSigningRequest.h"
#include "records/BVIDiscoveryScanDeviceResult.h"
#include "records/BVIDiscoveryScanRun.h"
#include "records/BVIDiscoveryScanner.h"
#include "records/BVIDiscoveryScannerConfiguration.h"
#include "records/BVIGoogleServiceAccount.h"
#include "records/JsonObjectList.h"
#include "records/RecordLogText.h"
#include "tests/records/RecordTestSupport.h"
#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using recordtest::jsonObject;

template <class R>
concept TellsGcmPresence = requires(const R& record) { record.hasGcm_registration_id(); };

// The record's map as JSON and back, as it goes to the service and returns.
template <class R>
R throughJson(const R& record)
{
    return R::fromVariant(jsonObject(QJsonDocument::fromVariant(QVariant(record.fieldMap())).toJson()));
}

QStringList keysOf(const QVariant& value)
{
    return value.toMap().keys();
}

const QByteArray kBooster = R"({
    "device_id": "BOOST-1", "device_name": "Relay Paris", "serial_number": "C02XYZ",
    "status": "running", "port": 20443, "version": "7.4", "build": "7.4.0.312",
    "launched": "2024-03-01T08:00:00Z", "active_connections": 3, "files_boosted": 1200,
    "http_data_transferred": null, "files_to_load": 4, "discovery_installed": true,
    "server_certificates": "-----BEGIN CERTIFICATE-----", "upgrade_status": 2,
    "scheduled_for_upgrade": false, "site": "north",
    "booster_interval_stats": [
        {"start_time": "2024-03-01T08:00:00Z", "end_time": "2024-03-01T08:05:00Z", "requests_count": 10,
         "errors_count": 1, "rejects_count": 0, "booster_overload": 0.25, "bytes_count": 4096,
         "latencies": 12, "requests_per_second": 0.5, "errors_per_second": 0.0, "bytes_per_second": 13, "window": "a"},
        {"start_time": "2024-03-01T08:05:00Z", "requests_count": 20, "booster_overload": 1.5},
        {"start_time": "2024-03-01T08:10:00Z", "requests_count": 30, "bytes_count": null, "window": "c"}
    ]
})";

TEST(BoosterRecord, ServiceObjectSurvivesReadChangeAndWriteBack)
{
    BVIBooster booster = BVIBooster::fromVariant(jsonObject(kBooster));
    EXPECT_EQ(booster.getDevice_id(), QStringLiteral("BOOST-1"));
    EXPECT_EQ(booster.getSerial_number(), QStringLiteral("C02XYZ"));
    EXPECT_EQ(booster.getPort(), 20443);
    EXPECT_EQ(booster.getStatus(), QStringLiteral("running"));
    EXPECT_EQ(booster.getUpgrade_status(), BVIBooster::EUpgrade_status::Installing_upgrade);
    EXPECT_TRUE(booster.hasLaunched());
    EXPECT_EQ(booster.getLaunched(), QDateTime(QDate(2024, 3, 1), QTime(8, 0), Qt::UTC));
    EXPECT_FALSE(booster.hasHttp_data_transferred());
    EXPECT_FALSE(booster.hasBytes_to_load());
    EXPECT_TRUE(booster.hasServer_certificates());

    JsonObjectList<BVIBoosterIntervalStats> stats = booster.getBooster_interval_stats();
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0].getRequests_count(), 10);
    EXPECT_EQ(stats[0].getBytes_count(), 4096);
    EXPECT_DOUBLE_EQ(stats[0].getBooster_overload(), 0.25);
    EXPECT_EQ(stats[0].getBytes_per_second(), 13);
    EXPECT_EQ(stats[1].getRequests_count(), 20);
    EXPECT_FALSE(stats[1].hasBytes_count());
    EXPECT_EQ(stats[1].getBytes_count(), 0);
    EXPECT_FALSE(stats[1].hasEnd_time());
    EXPECT_FALSE(stats[2].hasBytes_count());

    stats[1].setBytes_count(2048);
    stats[1].setEnd_time(QDateTime(QDate(2024, 3, 1), QTime(9, 10, 0, 400), QTimeZone(3600)));
    booster.setBooster_interval_stats(stats);
    booster.setUpgrade_status(BVIBooster::EUpgrade_status::Upgrade_failure);
    booster.setDevice_name(QStringLiteral("Relay Lyon"));
    booster.setLaunched(QDateTime());

    const BVIBooster back = throughJson(booster);
    EXPECT_EQ(back.value(QStringLiteral("site")), QVariant(QStringLiteral("north")));
    EXPECT_EQ(back.getDevice_name(), QStringLiteral("Relay Lyon"));
    EXPECT_EQ(back.value(QStringLiteral("upgrade_status")), QVariant(3));
    EXPECT_TRUE(back.contains(QStringLiteral("launched")));
    EXPECT_FALSE(back.hasLaunched());
    const JsonObjectList<BVIBoosterIntervalStats> statsBack = back.getBooster_interval_stats();
    ASSERT_EQ(statsBack.size(), 3u);
    EXPECT_EQ(statsBack[0].value(QStringLiteral("window")), QVariant(QStringLiteral("a")));
    EXPECT_EQ(statsBack[1].getBytes_count(), 2048);
    EXPECT_EQ(statsBack[1].value(QStringLiteral("end_time")), QVariant(QStringLiteral("2024-03-01T08:10:00Z")));
    EXPECT_EQ(statsBack[2].value(QStringLiteral("window")), QVariant(QStringLiteral("c")));
    EXPECT_EQ(statsBack[2].getRequests_count(), 30);
}

TEST(DiscoveryRecords, ScannerAndRunSurviveReadChangeAndWriteBack)
{
    BVIDiscoveryScanner scanner = BVIDiscoveryScanner::fromVariant(jsonObject(R"({
        "id": 5, "label": null,
        "booster": {"device_id": "BOOST-1", "port": 20443, "booster_interval_stats": [{"requests_count": 1}]},
        "configurations": [
            {"name": "office", "schedule": {}, "timeout": 600, "ip_range": "10.0.0.0/24", "enabled": true},
            {"name": "lab", "description": null, "timeout": 60, "aggressiveness": 3, "enabled": false, "owner": 2}
        ]
    })"));
    EXPECT_FALSE(scanner.hasLabel());
    BVIBooster booster = scanner.getBooster();
    EXPECT_EQ(booster.getDevice_id(), QStringLiteral("BOOST-1"));
    EXPECT_EQ(booster.getPort(), 20443);
    EXPECT_EQ(booster.getBooster_interval_stats().size(), 1u);
    JsonObjectList<BVIDiscoveryScannerConfiguration> configurations = scanner.getConfigurations();
    ASSERT_EQ(configurations.size(), 2u);
    EXPECT_TRUE(configurations[0].hasSchedule());
    EXPECT_TRUE(configurations[0].getSchedule().isEmpty());
    EXPECT_FALSE(configurations[1].hasSchedule());
    EXPECT_FALSE(configurations[1].hasDescription());
    EXPECT_EQ(configurations[1].getAggressiveness(), 3);

    booster.setPort(20444);
    scanner.setBooster(booster);
    configurations[1].setEnabled(true);
    scanner.setConfigurations(configurations);
    scanner.setLabel(QStringLiteral("Paris"));
    const BVIDiscoveryScanner scannerBack = throughJson(scanner);
    EXPECT_EQ(scannerBack.value(QStringLiteral("id")), QVariant(5));
    EXPECT_EQ(scannerBack.getLabel(), QStringLiteral("Paris"));
    EXPECT_EQ(scannerBack.getBooster().getPort(), 20444);
    EXPECT_EQ(scannerBack.getBooster().getDevice_id(), QStringLiteral("BOOST-1"));
    EXPECT_EQ(scannerBack.getConfigurations().at(0).getName(), QStringLiteral("office"));
    EXPECT_TRUE(scannerBack.getConfigurations().at(1).getEnabled());
    EXPECT_EQ(scannerBack.getConfigurations().at(1).value(QStringLiteral("owner")), QVariant(2));

    BVIDiscoveryScanRun run = BVIDiscoveryScanRun::fromVariant(jsonObject(R"({
        "configuration_used": {"name": "office", "timeout": 600},
        "start_time": "2024-03-01T08:00:00Z", "end_time": null, "timed_out": false, "run": 44,
        "scan_results": [
            {"mac_address": "00:11:22:33:44:01", "first_time_seen": "2024-02-01T00:00:00Z",
             "device_name": "printer", "is_brevane_installed": false, "seen": 1},
            {"mac_address": "00:11:22:33:44:02", "os_name": "macOS", "is_brevane_installed": true},
            {"mac_address": "00:11:22:33:44:03", "raw_xml": "<host/>"},
            {"mac_address": "00:11:22:33:44:04", "vendor": null}
        ]
    })"));
    // No status: it reads as a succeeded run, and only hasStatus tells the two apart.
    EXPECT_FALSE(run.hasStatus());
    EXPECT_EQ(run.getStatus(), BVIDiscoveryScanRun::EStatus::Succeeded);
    EXPECT_FALSE(run.hasEnd_time());
    EXPECT_EQ(run.getConfiguration_used().getTimeout(), 600);
    JsonObjectList<BVIDiscoveryScanDeviceResult> results = run.getScan_results();
    ASSERT_EQ(results.size(), 4u);
    EXPECT_TRUE(results[0].hasIs_brevane_installed());
    EXPECT_FALSE(results[0].getIs_brevane_installed());
    EXPECT_FALSE(results[2].hasIs_brevane_installed());
    EXPECT_FALSE(results[2].getIs_brevane_installed());
    EXPECT_EQ(results[2].getRaw_xml(), QStringLiteral("<host/>"));
    EXPECT_FALSE(results[3].hasVendor());

    results[3].setDevice_type(QStringLiteral("switch"));
    run.setScan_results(results);
    run.setStatus(BVIDiscoveryScanRun::EStatus::Stopped);
    run.setTimed_out(true);
    const BVIDiscoveryScanRun runBack = throughJson(run);
    EXPECT_TRUE(runBack.hasStatus());
    EXPECT_EQ(runBack.getStatus(), BVIDiscoveryScanRun::EStatus::Stopped);
    EXPECT_TRUE(runBack.getTimed_out());
    EXPECT_EQ(runBack.value(QStringLiteral("run")), QVariant(44));
    const JsonObjectList<BVIDiscoveryScanDeviceResult> resultsBack = runBack.getScan_results();
    ASSERT_EQ(resultsBack.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(resultsBack[i].getMac_address(), QStringLiteral("00:11:22:33:44:0%1").arg(i + 1));
    EXPECT_EQ(resultsBack[0].value(QStringLiteral("seen")), QVariant(1));
    EXPECT_EQ(resultsBack[3].getDevice_type(), QStringLiteral("switch"));
    EXPECT_TRUE(resultsBack[3].contains(QStringLiteral("vendor")));
}

TEST(AndroidClientRecord, PoliciesAndEnterpriseSurviveReadChangeAndWriteBack)
{
    BVIAndroidClient android = BVIAndroidClient::fromVariant(jsonObject(R"({
        "device_id": "AND-1", "device_name": "Pixel", "gcm_registration_id": "gcm-1", "byod": true,
        "device_state": 2, "encrypted": null, "emm_name": "emm-7", "lost_mode_status": 1,
        "applied_policy": {
            "policy_id": "policy-9", "policy_content": {"cameraDisabled": true, "apps": [1, 2]},
            "enterprise": {"display_name": "Example", "enterprise_name": "enterprises/LC01", "disabled": false,
                           "upstream_definition": {"pubsub": "topic"}, "contact": "it@example.com"},
            "revision": 3
        },
        "base_policy": {"policy_id": "base-1", "display_name": "Base", "customization_enabled": true,
                        "synced_with_google": false, "enterprise": {"enterprise_name": "enterprises/LC01"}},
        "kiosk": false
    })"));
    EXPECT_EQ(android.getDevice_id(), QStringLiteral("AND-1"));
    EXPECT_EQ(android.getDevice_state(), BVIAndroidClient::EDevice_state::Provisioning);
    EXPECT_EQ(android.getLost_mode_status(), BVIAndroidClient::ELost_mode_status::Disabled_by_admin);
    EXPECT_FALSE(android.hasEncrypted());
    EXPECT_FALSE(android.hasBrevane_model_number());
    EXPECT_EQ(android.getBrevane_model_number(), 0);
    ASSERT_TRUE(android.hasApplied_policy());
    BVIAndroidPolicy policy = android.getApplied_policy();
    EXPECT_EQ(policy.getPolicy_id(), QStringLiteral("policy-9"));
    EXPECT_EQ(policy.getPolicy_content().value(QStringLiteral("cameraDisabled")), QVariant(true));
    BVIAndroidEnterprise enterprise = policy.getEnterprise();
    EXPECT_EQ(enterprise.getEnterprise_name(), QStringLiteral("enterprises/LC01"));
    EXPECT_EQ(enterprise.getUpstream_definition(), jsonObject(R"({"pubsub": "topic"})"));
    const BVIAndroidBasePolicy base = android.getBase_policy();
    EXPECT_TRUE(base.getCustomization_enabled());
    EXPECT_EQ(base.getDisplay_name(), QStringLiteral("Base"));
    EXPECT_EQ(base.getEnterprise().getEnterprise_name(), QStringLiteral("enterprises/LC01"));

    enterprise.setDisabled(true);
    policy.setEnterprise(enterprise);
    android.setApplied_policy(policy);
    android.setEncrypted(false);
    android.setDevice_state(BVIAndroidClient::EDevice_state::Lost);
    android.setDevice_id(QStringLiteral("AND-2"));

    const BVIAndroidClient back = throughJson(android);
    EXPECT_EQ(back.getDevice_id(), QStringLiteral("AND-2"));
    EXPECT_EQ(back.value(QStringLiteral("kiosk")), QVariant(false));
    EXPECT_EQ(back.value(QStringLiteral("device_state")), QVariant(3));
    EXPECT_TRUE(back.hasEncrypted());
    const BVIAndroidPolicy policyBack = back.getApplied_policy();
    EXPECT_EQ(policyBack.value(QStringLiteral("revision")), QVariant(3));
    EXPECT_EQ(policyBack.getPolicy_content().value(QStringLiteral("apps")), QVariant(QVariantList { 1, 2 }));
    EXPECT_TRUE(policyBack.getEnterprise().getDisabled());
    EXPECT_EQ(policyBack.getEnterprise().value(QStringLiteral("contact")), QVariant(QStringLiteral("it@example.com")));
    EXPECT_EQ(keysOf(back.value(QStringLiteral("base_policy"))),
              (QStringList { "customization_enabled", "display_name", "enterprise", "policy_id", "synced_with_google" }));

    // Without the policy: empty records all the way down, and no has until one is set.
    BVIAndroidClient bare = BVIAndroidClient::fromVariant(jsonObject(R"({"device_id": "AND-3"})"));
    EXPECT_FALSE(bare.hasApplied_policy());
    EXPECT_TRUE(bare.getApplied_policy().isEmpty());
    EXPECT_TRUE(bare.getApplied_policy().getEnterprise().isEmpty());
    EXPECT_TRUE(bare.getApplied_policy().getEnterprise().getDisplay_name().isNull());
    EXPECT_FALSE(bare.hasBase_policy());
    bare.setApplied_policy(BVIAndroidPolicy());
    EXPECT_TRUE(bare.hasApplied_policy());
    EXPECT_EQ(bare.value(QStringLiteral("applied_policy")), QVariant(QVariantMap()));
}

TEST(CarriedDeviceRecords, NullFormsOfTheSetters)
{
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 0, 750), QTimeZone(3600));

    BVIBooster booster;
    booster.setLaunched(QDateTime());
    EXPECT_TRUE(booster.contains(QStringLiteral("launched")));
    EXPECT_FALSE(booster.value(QStringLiteral("launched")).isValid());
    EXPECT_FALSE(booster.hasLaunched());
    booster.setLaunched(local);
    EXPECT_EQ(booster.value(QStringLiteral("launched")), QVariant(QStringLiteral("2024-03-01T09:00:00Z")));

    BVIClientCertificate certificate;
    EXPECT_FALSE(certificate.hasClient());
    EXPECT_TRUE(certificate.getClient().isEmpty());
    certificate.setRevocation_date(QDateTime());
    EXPECT_TRUE(certificate.contains(QStringLiteral("revocation_date")));
    EXPECT_FALSE(certificate.value(QStringLiteral("revocation_date")).isValid());
    EXPECT_FALSE(certificate.hasRevocation_date());
    EXPECT_TRUE(certificate.getRevocation_date().isNull());
    certificate.setPem_data(QString());
    EXPECT_FALSE(certificate.hasPem_data());
    certificate.setPem_data(QStringLiteral(""));
    EXPECT_TRUE(certificate.hasPem_data());
    EXPECT_TRUE(certificate.getPem_data().isEmpty());
    certificate.setClient(BVIClient());
    EXPECT_TRUE(certificate.hasClient());

    BVIClientCertificateSigningRequest request;
    EXPECT_TRUE(request.getClient().isEmpty());
    request.setCsr_data(QString());
    EXPECT_FALSE(request.hasCsr_data());

    // Null "no" in the Android record: a null text is kept as a text. Nullable in the
    // Chromebook record: the key holds the null variant.
    static_assert(!TellsGcmPresence<BVIAndroidClient>);
    static_assert(TellsGcmPresence<BVIChromebookClient>);
    BVIAndroidClient android;
    android.setGcm_registration_id(QString());
    EXPECT_EQ(android.value(QStringLiteral("gcm_registration_id")).typeId(), QMetaType::QString);
    EXPECT_TRUE(android.getGcm_registration_id().isEmpty());
    BVIChromebookClient chromebook;
    chromebook.setGcm_registration_id(QString());
    EXPECT_TRUE(chromebook.contains(QStringLiteral("gcm_registration_id")));
    EXPECT_FALSE(chromebook.value(QStringLiteral("gcm_registration_id")).isValid());
    EXPECT_FALSE(chromebook.hasGcm_registration_id());
    chromebook.setGcm_registration_id(QStringLiteral(""));
    EXPECT_TRUE(chromebook.hasGcm_registration_id());

    // A date-time without a null form stores an empty text for a null one.
    BVIDiscoveryScanRun run;
    run.setStart_time(QDateTime());
    EXPECT_EQ(run.value(QStringLiteral("start_time")), QVariant(QString()));
    EXPECT_TRUE(run.getStart_time().isNull());
}

TEST(GoogleServiceAccountRecord, OAuthDataNeverReachesTheLog)
{
    bvtest::LogCapture log { TRACE };

    BVIGoogleServiceAccount account;
    account.setDelegated(QStringLiteral("admin@example.com"));
    // Keys that are no secret names themselves: the record's key alone must hide them.
    account.setOauth_data(jsonObject(R"({"issued": "s3cret-grant", "scope": ["s3cret-scope"], "nested": {"a": "s3cret-a"}})"));
    account.setStatus(BVIGoogleServiceAccount::EStatus::Success);
    account.setStatus_text(QStringLiteral("synchronised"));
    EXPECT_EQ(account.getOauth_data().value(QStringLiteral("issued")), QVariant(QStringLiteral("s3cret-grant")));

    DLOG(TRACE, "Account %1", account);
    DLOG(TRACE, "Accounts %1", JsonObjectList<BVIGoogleServiceAccount> { account, BVIGoogleServiceAccount() });

    const QString text = QString::fromUtf8(log.text());
    EXPECT_EQ(log.messagesOf(QStringLiteral("TRACE")).size(), 2);
    EXPECT_FALSE(text.contains(QLatin1String("s3cret"))) << text.toStdString();
    for (const char* shownPart : { "[delegated]: admin@example.com", "[oauth_data]: <redacted>",
                                   "[status_text]: synchronised", "[status]: 1" })
        EXPECT_TRUE(text.contains(QLatin1String(shownPart))) << shownPart;
}

} // namespace
