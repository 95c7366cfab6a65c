#include "QtClient/policies/Policy.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/policies/PolicyPayloads.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <stdexcept>

#include <gtest/gtest.h>

namespace {

// A payload type of the test's own, beside the daemon's.
class TestPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return QStringLiteral("com.example.test-payload"); }
    QString bundleId() const override { return _bundleId(); }
    bool isUnique() const override { return false; }
};

const PolicyPayloadFactoryRegister<TestPayload> registerTestPayload;

QVariantMap testPayload(const QString& marker)
{
    return { { "bundle_id", TestPayload::_bundleId() }, { "marker", marker }, { "fsId", 12 } };
}

TEST(Policy, KnownPayloadsAreKeptInOrderAndTheRestHandedBack)
{
    const QVariantMap withoutType { { "name", "no type" } };
    const QVariantMap unknownType { { "bundle_id", "com.example.nobody" } };
    QList<QVariant> rest;
    const Policy policy = Policy::fromVariant({ testPayload("first"), withoutType, unknownType, testPayload("second") }, rest);

    EXPECT_EQ(policy.size(), 2u);
    EXPECT_EQ(rest, QList<QVariant>({ withoutType, unknownType }));
    const QList<const TestPayload*> payloads = policy.payloads<TestPayload>();
    ASSERT_EQ(payloads.size(), 2);
    EXPECT_EQ(payloads[0]->value("marker"), "first");
    EXPECT_EQ(policy.payload<TestPayload>(), payloads[0]);
    // Every key survives, "bundle_id" included.
    EXPECT_EQ(policy.toVariant(), QList<QVariant>({ testPayload("first"), testPayload("second") }));
    EXPECT_EQ(Policy::fromVariant({ withoutType }).size(), 0u);
}

TEST(Policy, FilesetIdOfAPayload)
{
    TestPayload payload(QVariantMap { { "fsId", "not a number" } });
    EXPECT_EQ(payload.fsId(), 0u);
    payload.remove("fsId");
    EXPECT_EQ(payload.fsId(), 0u);
    payload.set_fsId(42);
    EXPECT_EQ(payload.fsId(), 42u);
    EXPECT_EQ(payload.toVariant().value("bundle_id"), TestPayload::_bundleId());
    EXPECT_FALSE(payload.isUserScopeOnlyPayload());
    EXPECT_FALSE(payload.isSystemScopeOnlyPayload());
}

TEST(Policy, TheDaemonsPayloadTypesAreRegistered)
{
    const QVariantMap update1 { { "bundle_id", PolicyPayloadTypes::kSoftwareUpdate }, { "fsId", 1 }, { "catalog", "a" } };
    const QVariantMap update2 { { "bundle_id", PolicyPayloadTypes::kSoftwareUpdate }, { "fsId", 2 } };
    const QVariantMap kiosk1 { { "bundle_id", PolicyPayloadTypes::kKiosk }, { "app_name", "first" } };
    const QVariantMap kiosk2 { { "bundle_id", PolicyPayloadTypes::kKiosk }, { "app_name", "second" } };
    const QVariantMap missing { { "app_name", "no type" } };
    const QVariantMap geofence { { "bundle_id", PolicyPayloadTypes::kGeofence }, { "radius", 30 } };
    QList<QVariant> rest;
    const Policy policy = Policy::fromVariant({ update1, kiosk1, missing, update2, kiosk2, geofence }, rest);

    EXPECT_EQ(policy.size(), 5u);
    EXPECT_EQ(rest, QList<QVariant>({ missing }));
    const QList<const SoftwareUpdatePayload*> updates = policy.payloads<SoftwareUpdatePayload>();
    ASSERT_EQ(updates.size(), 2);
    EXPECT_EQ(updates[0]->fsId(), 1u);
    EXPECT_EQ(updates[1]->fsId(), 2u);
    ASSERT_NE(policy.payload<KioskPayload>(), nullptr);
    EXPECT_EQ(policy.payload<KioskPayload>()->app_name(), "first");
    EXPECT_EQ(policy.payload<BlockerScriptPayload>(), nullptr);
    // Keys that no class reads survive.
    EXPECT_EQ(policy.toVariant(), QList<QVariant>({ update1, kiosk1, update2, kiosk2, geofence }));
    EXPECT_EQ(policy.name(), "Unnamed");

    const QList<QPair<QString, bool>> configured = Policy::configuredPayloads({ update1, missing, kiosk1 });
    EXPECT_EQ(configured, (QList<QPair<QString, bool>> { { PolicyPayloadTypes::kSoftwareUpdate, false },
                                                         { PolicyPayloadTypes::kKiosk, true } }));
    const QList<QVariant> byType = Policy::getPayloadByBundleID({ update1, kiosk1, update2 }, PolicyPayloadTypes::kSoftwareUpdate, 9);
    ASSERT_EQ(byType.size(), 2);
    EXPECT_EQ(byType[0].toMap().value("fsId").toUInt(), 9u);
    EXPECT_EQ(byType[0].toMap().value("catalog"), "a");
    EXPECT_EQ(byType[1].toMap().value("bundle_id"), PolicyPayloadTypes::kSoftwareUpdate);
}

TEST(Policy, NameComesFromTheFirstGeneralPayloadOfAnyKind)
{
    const QVariantMap ddm { { "bundle_id", PolicyPayloadTypes::kDDMGeneral }, { "name", "declarative" } };
    const QVariantMap asset { { "bundle_id", PolicyPayloadTypes::kDDMAssetGeneral }, { "name", "asset" } };
    const QVariantMap general { { "bundle_id", PolicyPayloadTypes::kPolicyGeneral }, { "name", "general" } };
    const QVariantMap kiosk { { "bundle_id", PolicyPayloadTypes::kKiosk }, { "name", "not a general payload" } };
    EXPECT_EQ(Policy::fromVariant({ kiosk, ddm, general }).name(), "declarative");
    EXPECT_EQ(Policy::fromVariant({ kiosk, asset, ddm }).name(), "asset");
    EXPECT_EQ(Policy::fromVariant({ general, asset }).name(), "general");
    EXPECT_EQ(Policy::fromVariant({ kiosk }).name(), "Unnamed");
}

TEST(Policy, PayloadAccessors)
{
    const KioskPayload kiosk(QVariantMap { { "app_name", "" }, { "use_color_tray_icon", "true" }, { "theme_color", 12 } });
    EXPECT_TRUE(kiosk.has_app_name());
    EXPECT_EQ(kiosk.app_name(), "");
    EXPECT_TRUE(kiosk.use_color_tray_icon());
    EXPECT_EQ(kiosk.theme_color(), "12");
    EXPECT_FALSE(kiosk.has_app_logo());
    EXPECT_TRUE(kiosk.app_logo().isEmpty());
    EXPECT_FALSE(kiosk.has_win_shortcut_icon_filename());
    EXPECT_EQ(kiosk.fsId(), 0u);

    const BlockerScriptPayload blocker(QVariantMap { { "script", "#!/bin/sh" },
                                                     { "arguments", QStringList { "b", "a" } },
                                                     { "environment", QVariantMap { { "Z", 1 }, { "A", true } } } });
    EXPECT_EQ(blocker.arguments(), QStringList({ "b", "a" }));
    EXPECT_EQ(blocker.environment(), (QMap<QString, QString> { { "A", "true" }, { "Z", "1" } }));
    EXPECT_EQ(blocker.scriptExtension(), "");
    EXPECT_TRUE(blocker.isUnique());
    EXPECT_FALSE(SoftwareUpdatePayload().isUnique());

    const QList<PolicyPayload*> made = createKioskPolicy("Branded", "Store");
    ASSERT_EQ(made.size(), 2);
    EXPECT_EQ(made[0]->toVariant(), (QVariantMap { { "bundle_id", PolicyPayloadTypes::kPolicyGeneral }, { "name", "Branded" } }));
    EXPECT_EQ(made[1]->toVariant(), (QVariantMap { { "bundle_id", PolicyPayloadTypes::kKiosk }, { "app_name", "Store" } }));
    EXPECT_FALSE(made[0]->contains("bundle_id"));
    qDeleteAll(made);
    const QList<PolicyPayload*> unnamed = createKioskPolicy("Plain", "");
    EXPECT_TRUE(unnamed[1]->isEmpty());
    qDeleteAll(unnamed);
}

struct UnregistrablePayload : PolicyPayload {
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { throw std::runtime_error("no identifier"); }
    QString bundleId() const override { return {}; }
};

TEST(PolicyDeathTest, AFailedRegistrationEndsTheProcess)
{
    EXPECT_EXIT({ const PolicyPayloadFactoryRegister<UnregistrablePayload> failing; }, testing::ExitedWithCode(1),
                "FAILED TO REGISTER bundleId");
}

QString storedPolicyPath(const QString& name)
{
    return QDir(PolicyManager::policyFolder()).filePath(name);
}

BVIPolicy stateRecord(BVIPolicy::EPayload kind, quint32 filesetId)
{
    BVIPolicy record;
    record.setPayload(kind);
    record.setFileset_id(filesetId);
    record.setIs_active(true);
    return record;
}

TEST(PolicyManager, AnEmptyPolicyRemovesEveryKindOfStateAndTheKioskSettings)
{
    bvtest::LogCapture log;
    const QString kioskSettings = bvtest::testPath("kiosk/settings.json");
    qputenv("BVCLD_KIOSK_SETTINGS_PATH", kioskSettings.toUtf8());
    ASSERT_TRUE(bvtest::writeFile(kioskSettings, "{}"));
    // One kind as a list of records, two as a single record.
    PListDocument states;
    states.insert("states",
                  QVariantMap {
                      { "Blocker script", QVariantList { stateRecord(BVIPolicy::EPayload::Blocker_script, 3).fieldMap() } },
                      { "Kiosk policy", stateRecord(BVIPolicy::EPayload::Kiosk_policy, 4).fieldMap() },
                      { "Software Update policy", stateRecord(BVIPolicy::EPayload::Software_Update_Policy, 5).fieldMap() },
                  });
    QDir().mkpath(PolicyManager::policyFolder());
    ASSERT_TRUE(states.save(storedPolicyPath("policy.states"), true));

    PolicyManager manager;
    // The start applied the (missing) stored policy before the states were read.
    EXPECT_TRUE(QFile::exists(storedPolicyPath("policy.data")));
    EXPECT_FALSE(QFile::exists(kioskSettings));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[applyKioskPolicy] No Kiosk policy associated. Deleting %1").arg(kioskSettings)));
    const QList<BVIPolicy> info = manager.policyInfo();
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0].getPayload(), BVIPolicy::EPayload::Blocker_script);
    EXPECT_EQ(info[0].getFileset_id(), 3);
    EXPECT_EQ(info[2].getPayload(), BVIPolicy::EPayload::Software_Update_Policy);

    int changes = 0;
    QObject::connect(&manager, &PolicyManager::policyChanged, [&changes] { ++changes; });
    manager.newPolicy(Policy::fromVariant({ testPayload("kept") }));
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(manager.policyInfo().isEmpty());
    EXPECT_EQ(PListDocument::fromPath(storedPolicyPath("policy.data"), false).value("payloads").toList(),
              QVariantList({ testPayload("kept") }));
    const PListDocument saved = PListDocument::fromPath(storedPolicyPath("policy.state"), false);
    EXPECT_TRUE(saved.contains("states"));
    EXPECT_TRUE(saved.value("states").toMap().isEmpty());

    // Nothing left to remove: no further change.
    manager.newPolicy(Policy());
    EXPECT_EQ(changes, 3);
    qunsetenv("BVCLD_KIOSK_SETTINGS_PATH");
}

TEST(PolicyManager, WithoutABlockerScriptNothingBlocks)
{
    bvtest::LogCapture log;
    PolicyManager manager;
    EXPECT_FALSE(manager.executeBlockerScript(false));
    EXPECT_FALSE(manager.executeBlockerScript(true));
    EXPECT_FALSE(log.has("FATAL", "PolicyManager::executeBlockerScript: Provided script is empty"));
}

TEST(PolicyManager, KioskSettingsPath)
{
    const QString fallback = BV::Platform::path(
        "/usr/local/sbin/Brevane.app/Contents/MacOS/Brevane Kiosk.app/Contents/custom/settings.json");
    qputenv("BVCLD_KIOSK_SETTINGS_PATH", "");
    EXPECT_EQ(PolicyManager::kioskSettingsPath(), fallback);
    qputenv("BVCLD_KIOSK_SETTINGS_PATH", "/somewhere/settings.json");
    EXPECT_EQ(PolicyManager::kioskSettingsPath(), "/somewhere/settings.json");
    qunsetenv("BVCLD_KIOSK_SETTINGS_PATH");
}

} // namespace
