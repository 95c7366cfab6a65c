#include "QtClient/kiosk/Policy.h"
#include "QtClient/kiosk/PolicyManager.h"

#include "core/plist/PListDocument.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// A payload type of the test's own; the daemon registers none yet.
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

QString policyPath(const QString& name)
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
    ASSERT_TRUE(states.save(policyPath("policy.states"), true));

    PolicyManager manager;
    // The start applied the (missing) stored policy before the states were read.
    EXPECT_TRUE(QFile::exists(policyPath("policy.data")));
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
    EXPECT_EQ(PListDocument::fromPath(policyPath("policy.data"), false).value("payloads").toList(),
              QVariantList({ testPayload("kept") }));
    const PListDocument saved = PListDocument::fromPath(policyPath("policy.state"), false);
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
