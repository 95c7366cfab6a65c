// The deployment-status records, and the enums of the carried server records: each reads only
// its own server values, exactly, and stores server values, not enumerator numbers.

#include "records/BVIAndroidClient.h"
#include "records/BVIAssociationStatus.h"
#include "records/BVIBooster.h"
#include "records/BVIChromebookClient.h"
#include "records/BVIClient.h"
#include "records/BVIClientCertificate.h"
#include "records/BVIDiscoveryScanRun.h"
#include "records/BVIFileset.h"
#include "records/BVIFilesetDeploymentStatus.h"
#include "records/BVIGoogleServiceAccount.h"
#include "records/BVIStatusMessage.h"
#include "tests/records/RecordTestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using recordtest::checkStoredEnum;
using recordtest::jsonObject;

using Status = BVIAssociationStatus::EStatus;

constexpr int kStatusCount = 73;

// The enumerators keep the server's table order; that order puts the "about to close" row
// after "Failed CRC validation", out of the order of the texts.
static_assert(static_cast<int>(Status::Activating) == 0);
static_assert(static_cast<int>(Status::Failed_CRC_validation) == 17);
static_assert(static_cast<int>(Status::Brevane_client_is_about_to_close) == 18);
static_assert(static_cast<int>(Status::Unknown_error) == 60);
static_assert(static_cast<int>(Status::Winget_application_outdated) == kStatusCount - 1);

TEST(AssociationStatusRecord, EveryStatusGoesThroughItsServerValueAndBack)
{
    std::set<long long> serverValues;
    std::set<std::string> texts;
    for (int number = 0; number < kStatusCount; ++number) {
        SCOPED_TRACE(testing::Message() << "enumerator " << number);
        const auto status = static_cast<Status>(number);
        BVIAssociationStatus record;
        record.setStatus(status);
        EXPECT_EQ(record.getStatus(), status);
        const QVariant stored = record.value(QStringLiteral("status"));
        EXPECT_EQ(stored.typeId(), QMetaType::LongLong);
        serverValues.insert(stored.toLongLong());
        ASSERT_NE(BVIAssociationStatus::textFromEnumStatus(status), nullptr);
        texts.insert(BVIAssociationStatus::textFromEnumStatus(status));
    }
    EXPECT_EQ(serverValues.size(), std::size_t(kStatusCount));
    EXPECT_EQ(texts.size(), std::size_t(kStatusCount));
    EXPECT_EQ(*serverValues.begin(), -149);
    EXPECT_EQ(*serverValues.rbegin(), 3601);

    const QVariant absent;
    checkStoredEnum<BVIAssociationStatus, Status>(
        QStringLiteral("status"), &BVIAssociationStatus::getStatus, &BVIAssociationStatus::textFromEnumStatus,
        { { -149, 17, "Failed CRC validation" },
          { 0, 60, "Unknown error" },
          { 666, 46, "Remote wipe executed" },
          { 3601, 56, "Software update outdated" },
          { 30, 18, "Brevane client is about to close" },
          { -51, 68, "Waiting for user to log out" },
          { -32, 33, "Network error" },
          { 106, 36, "No VPP user for this application's VPP token associated to the device" },
          { 12, kStatusCount, nullptr },
          { 20, kStatusCount, nullptr },
          { -1, kStatusCount, nullptr },
          { absent, 60, "Unknown error" },
          { QVariant::fromValue(nullptr), 60, "Unknown error" },
          { QStringLiteral("-5"), 65, "Waiting for booster" },
          { QStringLiteral("idle"), 60, "Unknown error" } });

    BVIAssociationStatus record;
    record.setStatus(Status::Idle);
    EXPECT_EQ(record.value(QStringLiteral("status")), QVariant(qlonglong(1)));
    record.setStatus(Status::Waiting_for_user_to_log_out);
    EXPECT_EQ(record.value(QStringLiteral("status")), QVariant(qlonglong(-51)));
    record.setStatus(static_cast<Status>(kStatusCount));
    EXPECT_EQ(record.value(QStringLiteral("status")), QVariant(qlonglong(0)));
    EXPECT_EQ(record.getStatus(), Status::Unknown_error);
    EXPECT_EQ(BVIAssociationStatus::textFromEnumStatus(static_cast<Status>(kStatusCount)), nullptr);
    EXPECT_EQ(BVIAssociationStatus::textFromEnumStatus(static_cast<Status>(255)), nullptr);
}

TEST(CarriedRecordEnums, ServerValuesMatchExactlyAndTheRestReadAsTheCount)
{
    const QVariant absent;
    checkStoredEnum<BVIAssociationStatus, BVIAssociationStatus::EDeployment_status>(
        QStringLiteral("deployment_status"), &BVIAssociationStatus::getDeployment_status,
        &BVIAssociationStatus::textFromEnumDeployment_status,
        { { QStringLiteral("COMPLETED"), 0, "completed" },
          { QStringLiteral("WARNING"), 4, "warning" },
          { QStringLiteral("completed"), 5, nullptr },
          { QStringLiteral("Completed"), 5, nullptr },
          { QStringLiteral(" COMPLETED"), 5, nullptr },
          { 3, 5, nullptr }, // the integer turns into the text "3"
          { absent, 5, nullptr } });
    checkStoredEnum<BVIFilesetDeploymentStatus, BVIFilesetDeploymentStatus::EInstallation_status>(
        QStringLiteral("installation_status"), &BVIFilesetDeploymentStatus::getInstallation_status,
        &BVIFilesetDeploymentStatus::textFromEnumInstallation_status,
        { { QStringLiteral("Completed"), 0, "Completed" },
          { QStringLiteral("Remaining"), 2, "Remaining" },
          { QStringLiteral("COMPLETED"), 4, nullptr },
          { absent, 4, nullptr } });
    checkStoredEnum<BVIStatusMessage, BVIStatusMessage::EContext>(
        QStringLiteral("context"), &BVIStatusMessage::getContext, &BVIStatusMessage::textFromEnumContext,
        { { 0, 0, "VPP App Assignment" }, { 7, 1, nullptr }, { absent, 0, "VPP App Assignment" } });
    checkStoredEnum<BVIStatusMessage, BVIStatusMessage::ESeverity>(
        QStringLiteral("severity"), &BVIStatusMessage::getSeverity, &BVIStatusMessage::textFromEnumSeverity,
        { { QStringLiteral("3"), 1, "Error" }, // the text turns into the integer 3
          { 1, 3, "Info" },
          { 4, 2, "Fatal" },
          { 5, 5, nullptr },
          { -1, 5, nullptr },
          { absent, 0, "Debug" } });
    checkStoredEnum<BVIGoogleServiceAccount, BVIGoogleServiceAccount::EStatus>(
        QStringLiteral("status"), &BVIGoogleServiceAccount::getStatus, &BVIGoogleServiceAccount::textFromEnumStatus,
        { { 2, 0, "Authentication Error" },
          { 3, 2, "SynchronizationError" },
          { 1, 1, "Success" },
          { absent, 3, "Unknown" },
          { 4, 4, nullptr },
          { -2, 4, nullptr } });
    checkStoredEnum<BVIChromebookClient, BVIChromebookClient::EStatus>(
        QStringLiteral("status"), &BVIChromebookClient::getStatus, &BVIChromebookClient::textFromEnumStatus,
        { { QStringLiteral("RETURN_REQUESTED"), 6, "RETURN_REQUESTED" },
          { QStringLiteral("UNKNOWN"), 8, "UNKNOWN" },
          { QStringLiteral("active"), 9, nullptr },
          { QStringLiteral("Active"), 9, nullptr },
          { QStringLiteral(""), 9, nullptr },
          { absent, 9, nullptr } });
    checkStoredEnum<BVIChromebookClient, BVIChromebookClient::EBootMode>(
        QStringLiteral("bootMode"), &BVIChromebookClient::getBootMode, &BVIChromebookClient::textFromEnumBootMode,
        { { QStringLiteral("unknown"), 1, "unknown" },
          { QStringLiteral("UNKNOWN"), 3, nullptr },
          { QStringLiteral("Validated"), 3, nullptr },
          { absent, 3, nullptr } });
    checkStoredEnum<BVIClientCertificate, BVIClientCertificate::EUsage>(
        QStringLiteral("usage"), &BVIClientCertificate::getUsage, &BVIClientCertificate::textFromEnumUsage,
        { { absent, 1, "Native" }, { 1, 0, "MDM" }, { 0, 1, "Native" }, { 2, 2, nullptr } });
    checkStoredEnum<BVIBooster, BVIBooster::EUpgrade_status>(
        QStringLiteral("upgrade_status"), &BVIBooster::getUpgrade_status, &BVIBooster::textFromEnumUpgrade_status,
        { { 0, 2, "No upgrade in progress" },
          { 3, 3, "Upgrade failure" },
          { 4, 4, nullptr },
          { -1, 4, nullptr },
          { QStringLiteral("two"), 2, "No upgrade in progress" } });
    checkStoredEnum<BVIDiscoveryScanRun, BVIDiscoveryScanRun::EStatus>(
        QStringLiteral("status"), &BVIDiscoveryScanRun::getStatus, &BVIDiscoveryScanRun::textFromEnumStatus,
        { { 1, 3, "Network Scanner Failed" },
          { 5, 1, "Failed" },
          { 0, 5, "Succeeded" },
          { 6, 6, nullptr },
          { -1, 6, nullptr },
          { absent, 5, "Succeeded" } });
    checkStoredEnum<BVIAndroidClient, BVIAndroidClient::EDevice_state>(
        QStringLiteral("device_state"), &BVIAndroidClient::getDevice_state, &BVIAndroidClient::textFromEnumDevice_state,
        { { 2, 3, "Provisioning" }, { 3, 2, "Lost" }, { 4, 4, nullptr }, { -1, 4, nullptr }, { absent, 0, "Active" } });
    checkStoredEnum<BVIAndroidClient, BVIAndroidClient::ELost_mode_status>(
        QStringLiteral("lost_mode_status"), &BVIAndroidClient::getLost_mode_status,
        &BVIAndroidClient::textFromEnumLost_mode_status,
        { { 1, 0, "Disabled by admin" }, { 3, 3, nullptr }, { absent, 2, "Enabled" } });
}

// What a setter leaves under its key.
struct StoredCase {
    const char* what;
    std::function<BVIBaseClass()> set;
    const char* key;
    QVariant stored;
};

TEST(CarriedRecordEnums, SettersStoreServerValues)
{
    const std::vector<StoredCase> cases {
        { "setUsage(MDM)", [] { BVIClientCertificate r; r.setUsage(BVIClientCertificate::EUsage::MDM); return r; },
          "usage", QVariant(qlonglong(1)) },
        { "setUsage(Native)", [] { BVIClientCertificate r; r.setUsage(BVIClientCertificate::EUsage::Native); return r; },
          "usage", QVariant(qlonglong(0)) },
        { "setUsage(count)", [] { BVIClientCertificate r; r.setUsage(static_cast<BVIClientCertificate::EUsage>(2)); return r; },
          "usage", QVariant(qlonglong(0)) },
        { "setDeployment_status(excluded)",
          [] { BVIAssociationStatus r; r.setDeployment_status(BVIAssociationStatus::EDeployment_status::excluded); return r; },
          "deployment_status", QVariant(QStringLiteral("EXCLUDED")) },
        { "setDeployment_status(count)",
          [] { BVIAssociationStatus r; r.setDeployment_status(static_cast<BVIAssociationStatus::EDeployment_status>(5)); return r; },
          "deployment_status", QVariant(QString()) },
        { "setInstallation_status(Warning)",
          [] {
              BVIFilesetDeploymentStatus r;
              r.setInstallation_status(BVIFilesetDeploymentStatus::EInstallation_status::Warning);
              return r;
          },
          "installation_status", QVariant(QStringLiteral("Warning")) },
        { "setContext(count)", [] { BVIStatusMessage r; r.setContext(static_cast<BVIStatusMessage::EContext>(1)); return r; },
          "context", QVariant(qlonglong(0)) },
        { "setSeverity(Error)", [] { BVIStatusMessage r; r.setSeverity(BVIStatusMessage::ESeverity::Error); return r; },
          "severity", QVariant(qlonglong(3)) },
        { "Chromebook setStatus(count)",
          [] { BVIChromebookClient r; r.setStatus(static_cast<BVIChromebookClient::EStatus>(9)); return r; },
          "status", QVariant(QString()) },
        { "setBootMode(validated)", [] { BVIChromebookClient r; r.setBootMode(BVIChromebookClient::EBootMode::validated); return r; },
          "bootMode", QVariant(QStringLiteral("validated")) },
        { "Google setStatus(count)",
          [] { BVIGoogleServiceAccount r; r.setStatus(static_cast<BVIGoogleServiceAccount::EStatus>(4)); return r; },
          "status", QVariant(qlonglong(0)) },
        { "setUpgrade_status(Downloading_upgrade_package)",
          [] { BVIBooster r; r.setUpgrade_status(BVIBooster::EUpgrade_status::Downloading_upgrade_package); return r; },
          "upgrade_status", QVariant(qlonglong(1)) },
        { "run setStatus(Discovery_Crashed)",
          [] { BVIDiscoveryScanRun r; r.setStatus(BVIDiscoveryScanRun::EStatus::Discovery_Crashed); return r; },
          "status", QVariant(qlonglong(3)) },
        { "setDevice_state(Lost)", [] { BVIAndroidClient r; r.setDevice_state(BVIAndroidClient::EDevice_state::Lost); return r; },
          "device_state", QVariant(qlonglong(3)) },
        { "setLost_mode_status(Enabled)",
          [] { BVIAndroidClient r; r.setLost_mode_status(BVIAndroidClient::ELost_mode_status::Enabled); return r; },
          "lost_mode_status", QVariant(qlonglong(0)) },
    };
    for (const StoredCase& c : cases) {
        SCOPED_TRACE(c.what);
        const BVIBaseClass record = c.set();
        const QString key = QString::fromLatin1(c.key);
        ASSERT_TRUE(record.contains(key));
        const QVariant stored = record.value(key);
        // A text enumerator outside the table is stored as a null text, a text all the same.
        EXPECT_EQ(stored.typeId(), c.stored.typeId());
        EXPECT_EQ(stored, c.stored);
    }

    // Out-of-range writes read back as the count, or as the enumerator of server value 0.
    BVIChromebookClient chromebook;
    chromebook.setStatus(static_cast<BVIChromebookClient::EStatus>(9));
    EXPECT_EQ(static_cast<int>(chromebook.getStatus()), 9);
    BVIGoogleServiceAccount account;
    account.setStatus(static_cast<BVIGoogleServiceAccount::EStatus>(4));
    EXPECT_EQ(account.getStatus(), BVIGoogleServiceAccount::EStatus::Unknown);
    BVIAndroidClient android;
    EXPECT_FALSE(android.hasLost_mode_status());
    android.setLost_mode_status(BVIAndroidClient::ELost_mode_status::Enabled);
    EXPECT_TRUE(android.hasLost_mode_status());
}

TEST(FilesetDeploymentStatusRecord, HoldsTheWholeMapOfTheDeviceAndFileset)
{
    BVIFilesetDeploymentStatus status = BVIFilesetDeploymentStatus::fromVariant(jsonObject(R"({"last_status": "Installed"})"));
    EXPECT_TRUE(status.getDevice().isEmpty());
    EXPECT_TRUE(status.getFileset().isEmpty());

    BVIAndroidClient device;
    device.setDevice_id(QStringLiteral("DEV-7"));
    device.setImei(QStringLiteral("490154203237518"));
    status.setDevice(device);
    status.setFileset(BVIFileset::fromVariant(jsonObject(R"({"id": 12, "name": "Office"})")));

    // The device reads back as a client over the stored map, the Android keys included.
    const BVIClient read = status.getDevice();
    EXPECT_EQ(read.getDevice_id(), QStringLiteral("DEV-7"));
    EXPECT_EQ(read.value(QStringLiteral("imei")), QVariant(QStringLiteral("490154203237518")));
    EXPECT_EQ(read, BVIClient::fromVariant(device.fieldMap()));
    BVIClient plain;
    plain.setDevice_id(QStringLiteral("DEV-7"));
    EXPECT_NE(read, plain);
    EXPECT_EQ(status.getFileset().value(QStringLiteral("name")), QVariant(QStringLiteral("Office")));

    // Date-times at another offset are stored in UTC, whole seconds, with a final "Z".
    const QDateTime local(QDate(2024, 3, 1), QTime(10, 0, 0, 750), QTimeZone(3600));
    status.setStatus_date(local);
    EXPECT_EQ(status.value(QStringLiteral("status_date")), QVariant(QStringLiteral("2024-03-01T09:00:00Z")));
    BVIStatusMessage message;
    message.setDate(local);
    EXPECT_EQ(message.value(QStringLiteral("date")), QVariant(QStringLiteral("2024-03-01T09:00:00Z")));
    EXPECT_EQ(message.getDate(), QDateTime(QDate(2024, 3, 1), QTime(9, 0), Qt::UTC));
}

} // namespace
