// The unique hash of the unique-together records, and merging, pruning and equality of maps.

#include "records/BVIAppleCertificate.h"
#include "records/BVIAppleMedia.h"
#include "records/BVIAppleProfile.h"
#include "records/BVIApplication.h"
#include "records/BVIClient.h"
#include "records/BVIFileset.h"
#include "records/BVIFont.h"
#include "records/BVIIOSSecurity.h"
#include "records/BVIOperatingSystem.h"
#include "records/BVIPolicy.h"
#include "records/BVIUpdate.h"
#include "records/BVIWindowsUpdate.h"
#include "tests/records/RecordTestSupport.h"

#include <QDateTime>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

using recordtest::expectedHash;
using recordtest::jsonObject;

const QString kHash = QStringLiteral("unique_hash");

QVariant hashOf(const BVIBaseClass& record)
{
    return record.value(kHash);
}

TEST(RecordHash, DigestOfTheListedValuesWithBars)
{
    BVIBaseClass record;
    record.insert(QStringLiteral("name"), QStringLiteral("abc"));
    record.updateHash({ QStringLiteral("name"), QStringLiteral("vendor") });
    const QVariant hash = hashOf(record);
    EXPECT_EQ(hash.typeId(), QMetaType::QByteArray);
    EXPECT_EQ(hash.toByteArray(), QByteArray("2-fc57002ce7a7fd256c1ad5b86d6a2efb"));
    EXPECT_EQ(hash.toByteArray().size(), 34);

    record.updateHash({});
    EXPECT_EQ(hashOf(record).toByteArray(), QByteArray("2-d41d8cd98f00b204e9800998ecf8427e"));

    // Booleans, integers and date-times by their text.
    BVIBaseClass typed;
    typed.insert(QStringLiteral("b"), true);
    typed.insert(QStringLiteral("i"), qlonglong(42));
    typed.insert(QStringLiteral("m"), QVariantMap { { QStringLiteral("x"), 1 } });
    typed.updateHash({ QStringLiteral("b"), QStringLiteral("i"), QStringLiteral("m") });
    EXPECT_EQ(hashOf(typed).toByteArray(), expectedHash("|true|42|"));
}

TEST(RecordHash, ProfileExampleAndNonKeyFields)
{
    BVIAppleProfile profile;
    profile.setPayload_version(3);
    profile.setIs_encrypted(true);
    EXPECT_FALSE(profile.contains(kHash));

    profile.setPayload_identifier(QStringLiteral("abc"));
    EXPECT_EQ(hashOf(profile).toByteArray(), QByteArray("2-fc57002ce7a7fd256c1ad5b86d6a2efb"));

    const QVariant before = hashOf(profile);
    profile.setPayload_version(4);
    profile.setSource(QStringLiteral("MDM"));
    EXPECT_EQ(hashOf(profile), before);

    BVIAppleProfile other = profile;
    other.setPayload_version(9);
    EXPECT_EQ(hashOf(other), hashOf(profile));
    EXPECT_NE(other, profile);
}

TEST(RecordHash, EverySetterOfAListedFieldRefreshesTheHash)
{
    BVIApplication application;
    application.setName(QStringLiteral("Safari.app"));
    application.setVendor(QStringLiteral("Apple"));
    application.setVersion(QStringLiteral("17.4"));
    application.setPath(QStringLiteral("/Applications/Safari.app"));
    application.setProduct_id(QStringLiteral("com.apple.Safari"));
    const QByteArray filled = expectedHash("|Safari.app|Apple|17.4||/Applications/Safari.app|com.apple.Safari");
    EXPECT_EQ(hashOf(application).toByteArray(), filled);

    application.setInstall_size(1234);
    application.setBinary_kind(BVIApplication::EBinary_kind::macOS_Universal);
    application.setTimes_launched(5);
    EXPECT_EQ(hashOf(application).toByteArray(), filled);

    application.setVendor(QStringLiteral("Apple Inc."));
    EXPECT_NE(hashOf(application).toByteArray(), filled);

    // The base insert, merge and initFromVariant leave the hash as it was.
    BVIApplication copy = application;
    const QVariant kept = hashOf(copy);
    copy.BVIBaseClass::insert(QStringLiteral("name"), QStringLiteral("Other.app"));
    copy.merge({ { QStringLiteral("vendor"), QStringLiteral("Else") } });
    EXPECT_EQ(hashOf(copy), kept);
    copy.initFromVariant(jsonObject(R"({"name": "x", "unique_hash": "server"})"));
    EXPECT_EQ(hashOf(copy), QVariant(QStringLiteral("server")));
    copy.setSize(1);
    EXPECT_EQ(hashOf(copy), QVariant(QStringLiteral("server")));
    copy.setShort_version(QStringLiteral("1"));
    EXPECT_EQ(hashOf(copy).toByteArray(), expectedHash("|x|||1||"));
}

TEST(RecordHash, OperatingSystemFilledByTheDaemon)
{
    BVIOperatingSystem os;
    os.setVersion(QStringLiteral("14.4.1"));
    os.setBuild(QStringLiteral("23E224"));
    os.setType(BVIOperatingSystem::EType::macOS);
    os.setName(QStringLiteral("macOS Sonoma"));
    os.setEdition(QStringLiteral("Desktop"));
    EXPECT_EQ(os.size(), 6);
    EXPECT_EQ(hashOf(os).toByteArray(), expectedHash("|macOS Sonoma|OSX|14.4.1|23E224|Desktop||"));

    BVIOperatingSystem reordered;
    reordered.setEdition(QStringLiteral("Desktop"));
    reordered.setName(QStringLiteral("macOS Sonoma"));
    reordered.setType(BVIOperatingSystem::EType::macOS);
    reordered.setBuild(QStringLiteral("23E224"));
    reordered.setVersion(QStringLiteral("14.4.1"));
    EXPECT_EQ(reordered, os);

    os.setVersion_major(14);
    EXPECT_EQ(hashOf(os), hashOf(reordered));
    os.setType(static_cast<BVIOperatingSystem::EType>(8));
    EXPECT_EQ(hashOf(os).toByteArray(), expectedHash("|macOS Sonoma||14.4.1|23E224|Desktop||"));
}

TEST(RecordHash, OtherUniqueTogetherRecords)
{
    BVIFileset fileset;
    fileset.setFileset_id(7);
    fileset.setRevision_id(1001);
    fileset.setInstall_date(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), QTimeZone::utc()));
    fileset.setInstall_size(0);
    fileset.setKiosk(false);
    fileset.setName(QStringLiteral("Office"));
    fileset.setVersion(3);
    EXPECT_EQ(fileset.size(), 8);
    EXPECT_EQ(hashOf(fileset).toByteArray(), expectedHash("|1001|3"));
    EXPECT_TRUE(fileset.hasInstall_size());
    EXPECT_FALSE(fileset.hasComment());

    BVIFont font;
    font.setName(QStringLiteral("Helvetica.ttc"));
    const QVariant afterName = hashOf(font);
    font.setPath(QStringLiteral("/System/Library/Fonts/Helvetica.ttc"));
    EXPECT_EQ(hashOf(font), afterName);
    font.setVersion(QStringLiteral("17.0"));
    EXPECT_EQ(hashOf(font).toByteArray(), expectedHash("|Helvetica.ttc||||17.0"));

    BVIPolicy policy;
    policy.setPayload(BVIPolicy::EPayload::Blocker_script);
    EXPECT_EQ(hashOf(policy).toByteArray(), expectedHash("||Blocker script"));
    BVIPolicy later = policy;
    later.setLast_update(QDateTime::currentDateTimeUtc());
    EXPECT_EQ(hashOf(later), hashOf(policy));
    EXPECT_NE(later, policy);

    // The derived update hashes again over its own list, with the same result.
    BVIUpdate update;
    BVIWindowsUpdate windowsUpdate;
    for (BVIUpdate* target : { &update, static_cast<BVIUpdate*>(&windowsUpdate) }) {
        target->setPlatform(QStringLiteral("WIN"));
        target->setName(QStringLiteral("KB1"));
        target->setVersion(QStringLiteral("1"));
        target->setUpdate_id(QStringLiteral("u1"));
    }
    EXPECT_EQ(hashOf(update).toByteArray(), expectedHash("|KB1|u1|1|WIN"));
    EXPECT_EQ(hashOf(windowsUpdate), hashOf(update));
    windowsUpdate.insert(QStringLiteral("name"), QStringLiteral("KB2"));
    EXPECT_EQ(hashOf(windowsUpdate).toByteArray(), expectedHash("|KB2|u1|1|WIN"));
}

TEST(RecordHash, AppleMediaAndCertificateKeys)
{
    BVIAppleMedia media;
    media.setTitle(QStringLiteral("Song"));
    EXPECT_EQ(hashOf(media).toByteArray(), expectedHash("||||||Song"));
    BVIAppleMedia fromServer = BVIAppleMedia::fromVariant(jsonObject(R"({"itunes_media": "im"})"));
    fromServer.setTitle(QStringLiteral("Song"));
    EXPECT_EQ(hashOf(fromServer).toByteArray(), expectedHash("|im|||||Song"));

    BVIAppleCertificate certificate;
    certificate.setUser_name(QStringLiteral("alice"));
    EXPECT_FALSE(certificate.contains(kHash));
    certificate.setCommon_name(QString());
    EXPECT_FALSE(certificate.hasCommon_name());
    EXPECT_EQ(hashOf(certificate).toByteArray(), expectedHash(QByteArray(19, '|')));
    certificate.setIs_ca(true);
    certificate.setNot_valid_after(QDateTime(QDate(2024, 3, 1), QTime(13, 0), QTimeZone(3600)));
    EXPECT_EQ(hashOf(certificate).toByteArray(),
              expectedHash(QByteArray(15, '|') + "|true||" + "|2024-03-01T12:00:00Z"));
}

TEST(RecordHash, RecordsWithoutUniqueKeysNeverHash)
{
    BVIIOSSecurity security;
    security.setFde_enabled(true);
    security.setFde_auth_restart_supported(false);
    EXPECT_EQ(security.size(), 2);
    EXPECT_FALSE(security.contains(kHash));
    EXPECT_FALSE(security.hasPasscode_present());

    // Equal maps compare equal; a hash in one of them only makes them differ.
    BVIIOSSecurity other = security;
    other.updateHash({ QStringLiteral("fde_enabled") });
    EXPECT_NE(other, security);
}

TEST(RecordMergePrune, MergeOverwritesAddsAndKeeps)
{
    BVIClient client = BVIClient::fromVariant(jsonObject(R"({
        "device_id": "a", "cpu_count": 4, "operating_system": {"name": "old", "build": "1"}})"));
    client.merge(jsonObject(R"({"cpu_count": 8, "ram_size": 16, "operating_system": {"name": "new"}})"));
    EXPECT_EQ(client.fieldMap(), jsonObject(R"({
        "device_id": "a", "cpu_count": 8, "ram_size": 16, "operating_system": {"name": "new"}})"));
}

TEST(RecordMergePrune, MergeOfTheRecordsOwnSharedMap)
{
    const QVariantMap fields = jsonObject(R"({"device_id": "a", "cpu_count": 4, "ram_size": 16})");
    BVIClient client = BVIClient::fromVariant(fields);
    const BVIClient sharing = client;  // shares the map, which the first insert detaches
    client.merge(client.fieldMap());
    EXPECT_EQ(client.fieldMap(), fields);
    EXPECT_EQ(sharing.fieldMap(), fields);

    client.merge(sharing.fieldMap());
    EXPECT_EQ(client.fieldMap(), fields);
}

TEST(RecordMergePrune, PruneRemovesOnlyEqualEntriesUnderTheSameKey)
{
    const QVariantMap accepted = jsonObject(R"({
        "device_id": "a", "cpu_count": 4, "device_name": "Mac", "operating_system": {"name": "x", "build": "1"},
        "applications": [{"name": "A"}, {"name": "B"}], "only_there": 1})");
    BVIClient current = BVIClient::fromVariant(jsonObject(R"({
        "device_id": "a", "cpu_count": 8, "device_name": "Mac", "operating_system": {"name": "x", "build": "2"},
        "applications": [{"name": "A"}, {"name": "B"}], "ram_size": 16, "serial_number": null})"));
    current.prune(accepted);
    EXPECT_EQ(current.fieldMap(), jsonObject(R"({
        "cpu_count": 8, "operating_system": {"name": "x", "build": "2"}, "ram_size": 16, "serial_number": null})"));

    // A value of the same number in another numeric type is equal.
    BVIClient numbers;
    numbers.setCpu_count(4);
    numbers.prune({ { QStringLiteral("cpu_count"), 4.0 } });
    EXPECT_TRUE(numbers.isEmpty());
}

TEST(RecordMergePrune, BaseOperations)
{
    BVIClient client;
    client.insert(QStringLiteral("k"), QVariant());
    EXPECT_TRUE(client.contains(QStringLiteral("k")));
    EXPECT_FALSE(client.value(QStringLiteral("k"), 5).isValid());
    EXPECT_EQ(client.value(QStringLiteral("absent"), 5), QVariant(5));
    EXPECT_FALSE(client.value(QStringLiteral("absent")).isValid());
    client.remove(QStringLiteral("absent"));
    client.remove(QStringLiteral("k"));
    EXPECT_TRUE(client.isEmpty());
}

} // namespace
