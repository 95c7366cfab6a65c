#include "QtClient/filesets/ScriptException.h"
#include "QtClient/filesets/TempScriptRunner.h"
#include "QtClient/policies/PolicyManager.h"
#include "QtClient/policies/PolicyPayloads.h"

#include "core/foundation/Registered.h"
#include "core/plist/PListDocument.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Runner = BV::Registered<BV::BlockerScriptRunner>;

QString policyPath(const QString& name)
{
    return QDir(PolicyManager::policyFolder()).filePath(name);
}

int modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

QVariantMap blocker(const QString& script, const QString& extension, quint32 filesetId = 3)
{
    return { { "bundle_id", PolicyPayloadTypes::kBlockerScript },
             { "script", script },
             { "scriptExtension", extension },
             { "fsId", filesetId } };
}

QVariantMap kiosk(const QString& appName, quint32 filesetId)
{
    return { { "bundle_id", PolicyPayloadTypes::kKiosk }, { "app_name", appName }, { "fsId", filesetId } };
}

QVariantMap softwareUpdate(quint32 filesetId)
{
    return { { "bundle_id", PolicyPayloadTypes::kSoftwareUpdate }, { "fsId", filesetId }, { "deferral", 3 } };
}

// Python's reading of a property list as JSON; with write, writes a JSON object as a property
// list in the given format instead.
QByteArray python(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start("python3", QStringList { "-c", program } + arguments);
    process.waitForFinished(30000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

QJsonObject plistlibRead(const QString& path)
{
    return QJsonDocument::fromJson(
               python("import json, plistlib, sys, datetime\n"
                      "print(json.dumps(plistlib.load(open(sys.argv[1], 'rb')), default=str))",
                      { path }))
        .object();
}

void plistlibWrite(const QString& path, const QJsonObject& content, const char* format)
{
    python("import json, plistlib, sys\n"
           "plistlib.dump(json.loads(sys.argv[2]), open(sys.argv[1], 'wb'), fmt=getattr(plistlib, sys.argv[3]))",
           { path, QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact)), format });
}

class PolicyManagerTest : public testing::Test {
protected:
    void SetUp() override
    {
        qputenv("BVCLD_KIOSK_SETTINGS_PATH", bvtest::testPath("kiosk/settings.json").toUtf8());
        BV::TempScriptRunner::registerUnlessRegistered();
    }
    void TearDown() override
    {
        Runner::setRegistered(nullptr);
        qunsetenv("BVCLD_KIOSK_SETTINGS_PATH");
    }

    bvtest::LogCapture log;
};

TEST_F(PolicyManagerTest, RealScriptsBlockUnlessTheyExitWithZero)
{
    struct Case {
        const char* name;
        QString script;
        QString extension;
        bool blocked;
    };
    // Arguments and environment reach the script; its first line picks the interpreter.
    const std::vector<Case> cases {
        { "sh exit 0", "#!/bin/sh\n[ \"$1\" = \"first arg\" ] && [ \"$MODE\" = \"7\" ] && exit 0\nexit 5\n", "sh", false },
        { "sh exit 1", "#!/bin/sh\nexit 1\n", "sh", true },
        { "python exit 0",
          "#!/usr/bin/env python3\nimport os, sys\nsys.exit(0 if sys.argv[1:] == ['first arg', 'second'] and os.environ['MODE'] == '7' else 4)\n",
          "py", false },
        { "perl exit 1", "#!/usr/bin/perl\nexit($ENV{MODE} eq '7' ? 1 : 0);\n", "pl", true },
        { "no interpreter line", "exit 0\n", "sh", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolicyManager manager;
        int runs = 0;
        QObject::connect(&manager, &PolicyManager::qa_blocker_script_run, [&runs] { ++runs; });
        QVariantMap payload = blocker(c.script, c.extension);
        payload.insert("arguments", QStringList { "first arg", "second" });
        payload.insert("environment", QVariantMap { { "MODE", 7 } });
        manager.newPolicy(Policy::fromVariant({ payload }));
        EXPECT_EQ(manager.executeBlockerScript(true), c.blocked);
        EXPECT_EQ(runs, 1);
        const QList<BVIPolicy> info = manager.policyInfo();
        ASSERT_EQ(info.size(), 1);
        EXPECT_EQ(info[0].getPayload(), BVIPolicy::EPayload::Blocker_script);
        EXPECT_EQ(info[0].getIs_active(), c.blocked);
        EXPECT_EQ(info[0].getFileset_id(), 3);
        EXPECT_FALSE(info[0].fieldMap().contains("policy_type"));
    }
}

TEST_F(PolicyManagerTest, ScriptsOfOtherExtensionsOrWithoutTextAreNotRun)
{
    const QString marker = bvtest::testPath("ran");
    const QString script = QStringLiteral("#!/bin/sh\ntouch '%1'\nexit 1\n").arg(marker);
    struct Case {
        QVariantMap payload;
        QString fatal;
    };
    const std::vector<Case> cases {
        { blocker(script, "SH"), "PolicyManager::executeBlockerScript: Provided script is incompatible, extension: SH" },
        { blocker(script, "rb"), "PolicyManager::executeBlockerScript: Provided script is incompatible, extension: rb" },
        { blocker("", "sh"), "PolicyManager::executeBlockerScript: Provided script is empty" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fatal.toStdString());
        PolicyManager manager;
        manager.updateBlockerScriptRestriction(BVIPolicy::EPayload::Blocker_script, true, 3);
        manager.newPolicy(Policy::fromVariant({ c.payload }));
        ASSERT_EQ(manager.policyInfo().size(), 1);
        EXPECT_FALSE(manager.executeBlockerScript(true));
        EXPECT_TRUE(log.has("FATAL", c.fatal));
        EXPECT_TRUE(manager.policyInfo().isEmpty());
        EXPECT_FALSE(QFileInfo::exists(marker));
    }
}

TEST_F(PolicyManagerTest, AScriptStillRunningAfterThirtySecondsBlocks)
{
    PolicyManager manager;
    manager.newPolicy(Policy::fromVariant({ blocker("#!/bin/sh\nsleep 60\nexit 0\n", "sh") }));
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(manager.executeBlockerScript(true));
    EXPECT_GE(timer.elapsed(), 29000);
    EXPECT_LT(timer.elapsed(), 45000);
}

TEST_F(PolicyManagerTest, TheResultIsKeptForFiveMinutesUnlessForcedOrANewPolicyArrives)
{
    bvtest::FakeClock clock;
    const QString counter = bvtest::testPath("runs");
    // Each run adds a line; it blocks while the flag file exists.
    const QString flag = bvtest::testPath("block");
    const QString script = QStringLiteral("#!/bin/sh\necho run >> '%1'\n[ -e '%2' ] && exit 1\nexit 0\n").arg(counter, flag);
    const auto runs = [&counter] { return bvtest::readFile(counter).count('\n'); };
    PolicyManager manager;
    manager.newPolicy(Policy::fromVariant({ blocker(script, "sh") }));

    EXPECT_FALSE(manager.executeBlockerScript(false));
    ASSERT_TRUE(bvtest::writeFile(flag, ""));
    clock.advance(std::chrono::milliseconds(299999));
    EXPECT_FALSE(manager.executeBlockerScript(false));
    EXPECT_EQ(runs(), 1);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(manager.executeBlockerScript(false));
    EXPECT_EQ(runs(), 2);
    QFile::remove(flag);
    EXPECT_TRUE(manager.executeBlockerScript(false));
    EXPECT_FALSE(manager.executeBlockerScript(true));
    EXPECT_EQ(runs(), 3);
    manager.newPolicy(Policy::fromVariant({ blocker(script, "sh") }));
    EXPECT_FALSE(manager.executeBlockerScript(false));
    EXPECT_EQ(runs(), 4);
    manager.clearBlockerScriptCache();
    EXPECT_FALSE(manager.executeBlockerScript(false));
    EXPECT_EQ(runs(), 5);
}

TEST_F(PolicyManagerTest, AnUnchangedBlockerRecordIsNeitherSavedNorSignalled)
{
    bvtest::FakeClock clock;
    PolicyManager manager;
    manager.newPolicy(Policy::fromVariant({ blocker("#!/bin/sh\nexit 1\n", "sh", 8) }));
    int changes = 0;
    QObject::connect(&manager, &PolicyManager::policyChanged, [&changes] { ++changes; });
    EXPECT_TRUE(manager.executeBlockerScript(true));
    EXPECT_EQ(changes, 1);
    const QDateTime first = manager.policyInfo().value(0).getLast_update();
    const QByteArray saved = bvtest::readFile(policyPath("policy.state"));
    ASSERT_FALSE(saved.isEmpty());
    QFile::remove(policyPath("policy.state"));

    clock.advance(std::chrono::minutes(1));
    EXPECT_TRUE(manager.executeBlockerScript(true));
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(QFileInfo::exists(policyPath("policy.state")));
    EXPECT_EQ(manager.policyInfo().value(0).getLast_update(), first);

    // Another fileset with the same result, then another result: each is a change.
    manager.updateBlockerScriptRestriction(BVIPolicy::EPayload::Blocker_script, true, 8);
    EXPECT_EQ(changes, 1);
    manager.updateBlockerScriptRestriction(BVIPolicy::EPayload::Blocker_script, false, 8);
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(manager.policyInfo().value(0).getIs_active());
    EXPECT_EQ(manager.policyInfo().value(0).getLast_update(), clock.now());
}

TEST_F(PolicyManagerTest, ARunThatRaisesBlocksWithOneFatalLineAndNoSignal)
{
    struct Throwing : BV::BlockerScriptRunner {
        std::function<void()> raise;
        int calls = 0;
        int runBlockerScript(const QString&, const gpb_client::FileToExecute&, const QByteArray&) override
        {
            ++calls;
            raise();
            return 0;
        }
    };
    const std::vector<std::pair<std::function<void()>, QString>> cases {
        { [] { throw BV::ScriptException(22, "Failed to write script x."); }, "Failed to write script x." },
        { [] { throw std::runtime_error("out of memory"); }, "out of memory" },
    };
    for (const auto& [raise, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        Throwing runner;
        runner.raise = raise;
        Runner::setRegistered(&runner);
        bvtest::LogCapture capture;
        PolicyManager manager;
        manager.newPolicy(Policy::fromVariant({ blocker("#!/bin/sh\nexit 0\n", "sh") }));
        int emitted = 0;
        QObject::connect(&manager, &PolicyManager::qa_blocker_script_run, [&emitted] { ++emitted; });
        QObject::connect(&manager, &PolicyManager::policyChanged, [&emitted] { ++emitted; });
        EXPECT_TRUE(manager.executeBlockerScript(true));
        EXPECT_EQ(capture.text().count("FATAL"), 1);
        EXPECT_TRUE(capture.has("FATAL", "PolicyManager::executeBlockerScript: Failed to run blocker script: " + text));
        EXPECT_EQ(emitted, 0);
        EXPECT_TRUE(manager.policyInfo().isEmpty());
        // Cached like any result.
        EXPECT_TRUE(manager.executeBlockerScript(false));
        EXPECT_EQ(runner.calls, 1);
    }
}

TEST_F(PolicyManagerTest, PayloadsBecomeStateRecordsThatKeepTheirFirstTime)
{
    bvtest::FakeClock clock;
    PolicyManager manager;
    int changes = 0;
    QObject::connect(&manager, &PolicyManager::policyChanged, [&changes] { ++changes; });
    const QDateTime start = clock.now();
    manager.newPolicy(Policy::fromVariant({ kiosk("Store", 7), softwareUpdate(11), softwareUpdate(12) }));
    // Each new software-update fileset saves and signals.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(manager.softwareUpdatePayloads().keys(), QList<quint32>({ 11, 12 }));
    EXPECT_EQ(manager.softwareUpdatePayloads().value(11).value("deferral"), 3);
    EXPECT_TRUE(QFileInfo::exists(PolicyManager::kioskSettingsPath()));

    clock.advance(std::chrono::hours(1));
    manager.newPolicy(Policy::fromVariant({ kiosk("Store", 7), softwareUpdate(12) }));
    EXPECT_EQ(changes, 2);
    const QList<BVIPolicy> info = manager.policyInfo();
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0].getPayload(), BVIPolicy::EPayload::Kiosk_policy);
    EXPECT_EQ(info[0].getLast_update(), start);
    EXPECT_TRUE(info[0].getIs_active());
    EXPECT_EQ(info[0].getPolicy_type(), BVIPolicy::EPolicy_type::Configuration);
    EXPECT_EQ(info[0].getFileset_id(), 7);
    // A fileset the new policy no longer names keeps its record until its kind goes.
    EXPECT_EQ(info[1].getFileset_id(), 11);
    EXPECT_FALSE(info[1].getIs_active());
    EXPECT_EQ(info[2].getFileset_id(), 12);

    manager.newPolicy(Policy());
    EXPECT_TRUE(manager.policyInfo().isEmpty());
    EXPECT_TRUE(manager.softwareUpdatePayloads().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(PolicyManager::kioskSettingsPath()));
}

TEST_F(PolicyManagerTest, ANewBlockerPayloadIsMergedIntoTheStoredOne)
{
    const QString seen = bvtest::testPath("arguments");
    QVariantMap first = blocker(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(seen), "sh");
    first.insert("arguments", QStringList { "kept", "arguments" });
    PolicyManager manager;
    manager.newPolicy(Policy::fromVariant({ first }));
    QVariantMap second = blocker(QStringLiteral("#!/bin/sh\necho \"$@\" again > '%1'\nexit 1\n").arg(seen), "sh");
    manager.newPolicy(Policy::fromVariant({ second }));
    EXPECT_TRUE(manager.executeBlockerScript(false));
    EXPECT_EQ(bvtest::readFile(seen), "kept arguments again\n");
}

TEST_F(PolicyManagerTest, StatesSurviveARestartAndTheFilesAreRootsOnly)
{
    bvtest::FakeClock clock;
    const QDateTime start = clock.now();
    {
        PolicyManager manager;
        manager.newPolicy(Policy::fromVariant(
            { kiosk("Store", 7), blocker("#!/bin/sh\nexit 1\n", "sh", 4), softwareUpdate(12) }));
        EXPECT_TRUE(manager.executeBlockerScript(true));
        manager.saveState();
    }
    EXPECT_EQ(modeOf(PolicyManager::policyFolder()), 0755);
    EXPECT_EQ(modeOf(policyPath("policy.data")), 0600);
    EXPECT_EQ(modeOf(policyPath("policy.state")), 0600);
    // Another reader sees the shape written: per kind a map from fileset id to record.
    const QJsonObject states = plistlibRead(policyPath("policy.state")).value("states").toObject();
    EXPECT_EQ(states.keys(), QStringList({ "Blocker script", "Kiosk policy", "Software Update policy" }));
    EXPECT_EQ(states.value("Kiosk policy").toObject().value("7").toObject().value("is_active"), true);
    EXPECT_EQ(plistlibRead(policyPath("policy.data")).value("payloads").toArray().size(), 3);

    // Applying the stored policy saves the states it makes; the saved ones are read first.
    clock.advance(std::chrono::hours(2));
    PolicyManager restarted;
    const QList<BVIPolicy> info = restarted.policyInfo();
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0].getPayload(), BVIPolicy::EPayload::Blocker_script);
    EXPECT_TRUE(info[0].getIs_active());
    EXPECT_EQ(info[0].getFileset_id(), 4);
    EXPECT_EQ(info[1].getPayload(), BVIPolicy::EPayload::Kiosk_policy);
    EXPECT_EQ(info[1].getLast_update(), start);
    EXPECT_EQ(info[2].getLast_update(), start);
    EXPECT_TRUE(restarted.executeBlockerScript(false));
}

TEST_F(PolicyManagerTest, PropertyListsOfOtherWritersAreRead)
{
    QDir().mkpath(PolicyManager::policyFolder());
    plistlibWrite(policyPath("policy.data"),
                  QJsonObject { { "payloads", QJsonArray { QJsonObject::fromVariantMap(kiosk("Binary", 5)) } } },
                  "FMT_BINARY");
    ::chmod(QFile::encodeName(policyPath("policy.data")).constData(), 0600);
    // The older states file, with a list for one kind and a single record for another.
    plistlibWrite(policyPath("policy.states"),
                  QJsonObject { { "states",
                                  QJsonObject { { "Blocker script",
                                                  QJsonArray { QJsonObject { { "payload", "Blocker script" },
                                                                             { "fileset_id", 2 },
                                                                             { "is_active", true } } } },
                                                { "Software Update policy",
                                                  QJsonObject { { "payload", "Software Update policy" },
                                                                { "fileset_id", 6 },
                                                                { "is_active", false } } } } } },
                  "FMT_XML");
    PolicyManager manager;
    EXPECT_EQ(QJsonDocument::fromJson(bvtest::readFile(PolicyManager::kioskSettingsPath())).object().value("kiosk_app_name"),
              "Binary");
    const QList<BVIPolicy> info = manager.policyInfo();
    ASSERT_EQ(info.size(), 3);
    EXPECT_EQ(info[0].getFileset_id(), 2);
    EXPECT_EQ(info[1].getFileset_id(), 5);
    EXPECT_EQ(info[2].getFileset_id(), 6);

    // Once "policy.state" is there, the older file is no longer read.
    manager.removePolicy(BVIPolicy::EPayload::Blocker_script);
    PolicyManager restarted;
    EXPECT_EQ(restarted.policyInfo().size(), 2);
}

TEST_F(PolicyManagerTest, APolicyFileOthersCouldWriteIsRefused)
{
    const std::vector<std::pair<const char*, std::function<int(const QByteArray&)>>> cases {
        { "world-writable", [](const QByteArray& path) { return ::chmod(path.constData(), 0606); } },
        { "group-writable", [](const QByteArray& path) { return ::chmod(path.constData(), 0620); } },
        { "another user's", [](const QByteArray& path) { return ::chown(path.constData(), 65534, 65534); } },
    };
    for (const auto& [name, loosen] : cases) {
        SCOPED_TRACE(name);
        {
            PolicyManager manager;
            manager.newPolicy(Policy::fromVariant({ blocker("#!/bin/sh\nexit 1\n", "sh"), kiosk("Planted", 1) }));
        }
        const QByteArray data = QFile::encodeName(policyPath("policy.data"));
        if (loosen(data) != 0)
            GTEST_SKIP() << "changing the owner needs root";
        bvtest::LogCapture capture;
        PolicyManager manager;
        EXPECT_TRUE(capture.text().contains("FATAL"));
        EXPECT_FALSE(manager.executeBlockerScript(true));
        EXPECT_FALSE(QFileInfo::exists(PolicyManager::kioskSettingsPath()));
        // Taken as empty, and written back as such, root's only.
        EXPECT_TRUE(PListDocument::fromPath(policyPath("policy.data"), false).value("payloads").toList().isEmpty());
        EXPECT_EQ(modeOf(policyPath("policy.data")), 0600);
    }
}

} // namespace
