// The agent brings the user's profiles in line with the controller state: downloads from an
// HTTPS inventory service of the test's own, the profiles tool's stand-in for what is installed,
// the user's store of model profiles, and the reports the fake kiosk server receives.

#include "gui/Installer.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/http/InventoryClient.h"
#include "core/system/SystemProbes.h"
#include "platform/ConsoleUser.h"
#include "platform/KeychainPasswords.h"
#include "platform/PlatformRoot.h"
#include "tests/gui/FakeApplicationSources.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskServer.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSettings>
#include <QSslConfiguration>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>

#include <sys/stat.h>

using bvtest::FakeKioskServer;
using bvtest::HttpsTestServer;
using bvtest::ScriptedReply;
using bvtest::runEventLoopUntil;
using Status = gpb_kiosk::KioskFileset_Status;

namespace {

constexpr qint64 kNone = -1;

QByteArray profileFile(const QString& id, const QString& password)
{
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                          "<key>PayloadIdentifier</key><string>%1</string>\n"
                          "<key>PayloadType</key><string>Configuration</string>\n"
                          "<key>PayloadContent</key><array><dict>\n"
                          "<key>PayloadType</key><string>com.apple.profileRemovalPassword</string>\n"
                          "<key>RemovalPassword</key><string>%2</string>\n"
                          "</dict></array>\n</dict>\n</plist>\n")
        .arg(id, password)
        .toUtf8();
}

gpb_kiosk::ModelProfile model(const QString& id, quint32 filesetId, quint32 version, bool reinstall = true,
                              quint32 forceCount = 0)
{
    gpb_kiosk::ModelProfile profile;
    profile.set_profile_id(id.toStdString());
    profile.set_fs_id(filesetId);
    profile.set_version(version);
    profile.set_reinstall(reinstall);
    profile.set_force_reinstall_count(forceCount);
    return profile;
}

class ProfileSynchronisationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fingerprint from the machine's own serial source, as the agent's start-up has it.
        BV::installSystemMachineFacts();
        ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("profiles")));
        ASSERT_TRUE(kiosk.listen());
        ASSERT_TRUE(bvtest::writeBvcldSettings("<key>kioskPort</key><integer>" + QByteArray::number(kiosk.port())
                                               + "</integer>"));
        BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QStringLiteral("/usr/local/etc/bvcld.plist"), true);
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), "alice\n"));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() + inventory.caCertificates());
        QSslConfiguration::setDefaultConfiguration(tls);
        inventory.route("GET", "/inv/api/v1/mac_profile/*", [this](const bvtest::RecordedRequest& request) {
            const QList<QByteArray> segments = request.path.split('/');
            const QString id = QString::fromUtf8(QByteArray::fromPercentEncoding(segments.value(5)));
            if (id.endsWith(QLatin1String(".missing")))
                return ScriptedReply::json(404, R"({"details": "no such profile"})");
            if (id.endsWith(QLatin1String(".large")))
                return ScriptedReply::text(200, QByteArray(Installer::kMaxProfileSize + 1, 'x'));
            if (id.endsWith(QLatin1String(".stalled")))
                return ScriptedReply::stalling();
            if (id.endsWith(QLatin1String(".held"))) {
                // Answers once the test lets it, or after a while without it.
                held.store(true);
                const bool released = release.tryAcquire(1, 30000);
                held.store(false);
                if (!released)
                    return ScriptedReply::json(503, R"({"details": "not released"})");
            }
            if (id.endsWith(QLatin1String(".broken")))
                return ScriptedReply::text(200, "<?xml version=\"1.0\"?><plist><dict><key>x</key>");
            return ScriptedReply::text(200, profileFile(id, QStringLiteral("pw-") + id));
        });
        ASSERT_TRUE(inventory.start());
    }

    void makeInstaller(bool runsAsRoot = false,
                       std::chrono::milliseconds downloadTimeout = Installer::Environment().profileDownloadTimeout)
    {
        Installer::Environment environment;
        environment.sessionActivity = [] { return std::make_unique<UserActivitySource>(); };
        environment.runningApplications = [] { return std::make_unique<FakeApplicationSource>(); };
        environment.usageDatabasePath = folder.filePath(QStringLiteral("appusage.db"));
        environment.locationPermission = [] { return std::make_unique<GrantedLocationPermission>(); };
        environment.positionSource = [](QObject*) -> QGeoPositionInfoSource* { return nullptr; };
        environment.runsAsRoot = [runsAsRoot] { return runsAsRoot; };
        environment.profileDownloadTimeout = downloadTimeout;
        const int connections = kiosk.connectionCount();
        installer = std::make_unique<Installer>(nullptr, environment);
        ASSERT_TRUE(runEventLoopUntil([&] { return kiosk.connectionCount() > connections && kiosk.isConnected(); }));
    }

    gpb_kiosk::ControllerState baseState() const
    {
        gpb_kiosk::ControllerState state;
        state.set_connected(true);
        state.set_ignoreprofilesinfo(false);
        state.mutable_inventory_settings()->set_host("127.0.0.1");
        state.mutable_inventory_settings()->set_server_ssl_port(inventory.port());
        return state;
    }

    // Pushes the state and returns once the agent has handled it.
    void handle(gpb_kiosk::ControllerState state)
    {
        state.set_status_text("pass " + std::to_string(++m_pass));
        kiosk.setState(state);
        kiosk.pushState();
        // The agent handles a state as it takes it: its reports follow through the event loop.
        ASSERT_TRUE(runEventLoopUntil([&] { return installer->kioskClient().state().status_text() == state.status_text(); }));
        bvtest::drainEvents();
    }

    // The profiles the stand-in tool lists as installed.
    void setInstalled(const QStringList& ids)
    {
        QByteArray items;
        for (const QString& id : ids)
            items += "<dict><key>ProfileIdentifier</key><string>" + id.toUtf8()
                + "</string><key>ProfileType</key><string>Configuration</string><key>ProfileItems</key><array/></dict>";
        ASSERT_TRUE(bvtest::writeFile(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-profiles.plist")),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>"
                                      "<key>_computerlevel</key><array>" + items + "</array></dict></plist>\n"));
        ProfileHelper::clearCache();
    }
    static void clearStore()
    {
        const auto settings = BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
        settings->remove(QStringLiteral("user_profiles"));
        settings->sync();
    }

    // Every fileset the agent reported since the mark.
    QList<gpb_kiosk::KioskFileset> reportsSince(qsizetype mark) const
    {
        QList<gpb_kiosk::KioskFileset> reports;
        const QList<gpb_kiosk::MsgWrapper> requests = kiosk.receivedOfType(gpb_kiosk::filesetReq);
        for (qsizetype i = mark; i < requests.size(); ++i) {
            for (const gpb_kiosk::KioskFileset& fileset : requests[i].filesetreq().filesets_to_modify())
                reports.append(fileset);
        }
        return reports;
    }
    qsizetype requestMark() const { return kiosk.receivedOfType(gpb_kiosk::filesetReq).size(); }
    int downloads() const { return inventory.requestCount(); }

    // A ".held" download: the server is holding its answer; released by the test.
    std::atomic<bool> held { false };
    QSemaphore release;

    QTemporaryDir folder;
    bvtest::TestCertificates certificates{bvtest::testPath("certs")};
    HttpsTestServer inventory{certificates};
    FakeKioskServer kiosk;
    std::unique_ptr<Installer> installer;

private:
    int m_pass = 0;
};

TEST_F(ProfileSynchronisationTest, EachProfileIsAdoptedReportedLeftOrRemoved)
{
    makeInstaller();
    struct Row {
        const char* name;
        const char* id;
        // The stored record's version and force count; kNone for no record.
        qint64 storedVersion;
        quint32 storedForceCount;
        bool installed;
        quint32 version;
        bool reinstall;
        quint32 forceCount;
        // The fileset the state holds under the profile's fileset; kNone for none.
        qint64 filesetStatus;
        bool downloaded;
        // The status reported; kNone for no report.
        qint64 reported;
        // The error text after the common beginning; empty to check none.
        const char* error;
        bool storedAfter;
        bool installedAfter;
    };
    const Row rows[] = {
        {"installed but not stored: adopted", "com.example.adopted", kNone, 0, true, 1, true, 0, kNone, true, kNone, "",
         true, true},
        {"not stored, not installed", "com.example.new", kNone, 0, false, 1, true, 0, kNone, true,
         Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING, "", false, false},
        {"stored, version changed", "com.example.version", 1, 0, true, 2, true, 0, kNone, true,
         Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING, "", true, true},
        {"stored, force count changed", "com.example.forced", 1, 0, true, 1, true, 1, kNone, true,
         Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING, "", true, true},
        {"stored, missing, reinstall", "com.example.reinstall", 1, 0, false, 1, true, 0, kNone, true,
         Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING, "", true, false},
        {"stored, missing, no reinstall", "com.example.left", 1, 0, false, 1, false, 0, kNone, false, kNone, "", true,
         false},
        {"stored and installed, unchanged", "com.example.same", 1, 0, true, 1, true, 0, kNone, false, kNone, "", true,
         true},
        {"fileset in the state", "com.example.known", kNone, 0, false, 1, true, 0, Status::KioskFileset_Status_INSTALLED,
         true, Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING, "", false, false},
        {"fileset failed: removed", "com.example.failed", 1, 0, true, 1, true, 0, Status::KioskFileset_Status_INSTALL_FAILED,
         false, kNone, "", false, false},
        {"download fails", "com.example.missing", kNone, 0, false, 1, true, 0, kNone, true,
         Status::KioskFileset_Status_INSTALL_FAILED, "?", false, false},
        {"larger than 1 MiB", "com.example.large", kNone, 0, false, 1, true, 0, kNone, true,
         Status::KioskFileset_Status_INSTALL_FAILED, "the profile is larger than 1048576 bytes", false, false},
        {"no property list", "com.example.broken", kNone, 0, true, 1, true, 0, kNone, true,
         Status::KioskFileset_Status_INSTALL_FAILED, "the profile is not a property list", false, true},
    };
    quint32 fileset = 700;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ++fileset;
        const QString id = QLatin1String(row.id);
        clearStore();
        setInstalled(row.installed ? QStringList{id} : QStringList());
        if (row.storedVersion != kNone)
            ProfileHelper::saveModelProfile(model(id, fileset, quint32(row.storedVersion), true, row.storedForceCount),
                                            QString());
        gpb_kiosk::ControllerState state = baseState();
        *state.add_profiles() = model(id, fileset, row.version, row.reinstall, row.forceCount);
        if (row.filesetStatus != kNone) {
            gpb_kiosk::KioskFileset* entry = state.add_fileset();
            entry->set_fileset_revision_id(fileset);
            entry->set_fileset_id(42);
            entry->set_version(9);
            entry->set_status(Status(row.filesetStatus));
        }
        const int downloadsBefore = downloads();
        const qsizetype mark = requestMark();
        handle(state);

        EXPECT_EQ(downloads() - downloadsBefore, row.downloaded ? 1 : 0);
        if (row.downloaded) {
            const bvtest::RecordedRequest request = inventory.requests().last();
            EXPECT_EQ(request.path, QStringLiteral("/inv/api/v1/mac_profile/%1/%2/alice").arg(id, generateMachineFingerprint()).toUtf8());
        }
        if (row.reported != kNone) {
            ASSERT_TRUE(runEventLoopUntil([&] { return !reportsSince(mark).isEmpty(); }));
        }
        const QList<gpb_kiosk::KioskFileset> reports = reportsSince(mark);
        if (row.reported == kNone) {
            EXPECT_TRUE(reports.isEmpty());
        } else {
            ASSERT_FALSE(reports.isEmpty());
            const gpb_kiosk::KioskFileset& report = reports.last();
            EXPECT_EQ(report.status(), Status(row.reported));
            EXPECT_EQ(report.fileset_revision_id(), fileset);
            // A fileset of the state is reported as the state holds it; another one by its id.
            EXPECT_EQ(report.fileset_id(), row.filesetStatus != kNone ? 42u : fileset);
            EXPECT_EQ(report.version(), row.filesetStatus != kNone ? 9u : 0u);
            if (*row.error) {
                const QString message = QString::fromStdString(report.error_message());
                const QString start = QStringLiteral("InventoryClient failed to download the profile %1 for user alice "
                                                     "from 127.0.0.1:%2: ")
                                          .arg(id)
                                          .arg(inventory.port());
                EXPECT_TRUE(message.startsWith(start)) << message.toStdString();
                if (QLatin1String(row.error) != QLatin1String("?")) {
                    EXPECT_TRUE(message.mid(start.size()).startsWith(QLatin1String(row.error))) << message.toStdString();
                } else {
                    EXPECT_GT(message.size(), start.size());
                }
            }
        }
        const ProfileHelper::StoredModelProfile stored = ProfileHelper::loadModelProfile(id);
        EXPECT_EQ(stored.first.has_profile_id(), row.storedAfter);
        ProfileHelper::clearCache();
        EXPECT_EQ(ProfileHelper::verifyProfileForCurrentUser(id, false), row.installedAfter);
        if (row.storedVersion == kNone && row.storedAfter) {
            EXPECT_EQ(stored.second, QStringLiteral("pw-") + id) << "the adopted passcode";
        }
    }
}

TEST_F(ProfileSynchronisationTest, UnlistedProfilesAreRemovedAndTheAdoptedPasscodeIsKeptPrivately)
{
    makeInstaller();
    bvtest::LogCapture log;
    setInstalled({QStringLiteral("com.example.kept"), QStringLiteral("com.example.gone")});
    ProfileHelper::saveModelProfile(model(QStringLiteral("com.example.gone"), 801, 1), QString());

    gpb_kiosk::ControllerState state = baseState();
    *state.add_profiles() = model(QStringLiteral("com.example.kept"), 802, 1);
    handle(state);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[handleNewKioskState] Handling 1 profiles")));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[handleNewKioskState] Removing profile: com.example.gone")));
    ProfileHelper::clearCache();
    EXPECT_FALSE(ProfileHelper::verifyProfileForCurrentUser(QStringLiteral("com.example.gone"), false));
    EXPECT_FALSE(ProfileHelper::loadModelProfile(QStringLiteral("com.example.gone")).first.has_profile_id());
    const ProfileHelper::StoredModelProfile kept = ProfileHelper::loadModelProfile(QStringLiteral("com.example.kept"));
    EXPECT_EQ(kept.second, QStringLiteral("pw-com.example.kept"));

    // The passcode lies only in a file of the user's own, never in the store or the log.
    const QString secret = QStringLiteral("pw-com.example.kept");
    EXPECT_FALSE(log.text().contains(secret.toUtf8()));
    const auto settings = BV::Utilities::localSettings(QSettings::UserScope, QString(), QString());
    EXPECT_FALSE(bvtest::readFile(settings->fileName()).contains(secret.toUtf8()));
    const QString keychain = BV::Platform::keychainPasswordsFolder();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(keychain).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    int items = 0;
    for (QDirIterator it(keychain, QDir::Files); it.hasNext();) {
        const QString item = it.next();
        ASSERT_EQ(::stat(QFile::encodeName(item).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << item.toStdString();
        ++items;
    }
    EXPECT_EQ(items, 1);

    // An empty list removes every stored profile.
    handle(baseState());
    ProfileHelper::clearCache();
    EXPECT_FALSE(ProfileHelper::verifyProfileForCurrentUser(QStringLiteral("com.example.kept"), false));
    EXPECT_TRUE(ProfileHelper::loadModelProfiles().isEmpty());
}

// Two states in one write: the older one's report is written while the newer one waits unread.
// No state is handled inside another, and a superseded run never goes on with its stale list:
// the profile the newer state lists and the older one does not stays installed and stored.
TEST_F(ProfileSynchronisationTest, ANewerStateIsNeverHandledInsideTheOlderOne)
{
    makeInstaller();
    bvtest::LogCapture log;
    const QString kept = QStringLiteral("com.example.kept");
    const QString added = QStringLiteral("com.example.new");
    setInstalled({kept});
    ProfileHelper::saveModelProfile(model(kept, 901, 1), QString());

    gpb_kiosk::ControllerState older = baseState();
    older.set_status_text("older");
    *older.add_profiles() = model(added, 902, 1);
    gpb_kiosk::ControllerState newer = baseState();
    newer.set_status_text("newer");
    *newer.add_profiles() = model(kept, 901, 1);
    *newer.add_profiles() = model(added, 902, 1);
    const qsizetype mark = requestMark();
    QList<gpb_kiosk::MsgWrapper> envelopes(2);
    envelopes[0].set_msgtype(gpb_kiosk::controllerState);
    *envelopes[0].mutable_controllerstate() = older;
    envelopes[1].set_msgtype(gpb_kiosk::controllerState);
    *envelopes[1].mutable_controllerstate() = newer;
    kiosk.sendGlued(envelopes);
    ASSERT_TRUE(runEventLoopUntil([&] { return installer->kioskClient().state().status_text() == "newer"; }));
    ASSERT_TRUE(runEventLoopUntil([&] {
        for (const gpb_kiosk::KioskFileset& report : reportsSince(mark)) {
            if (report.fileset_revision_id() == 902)
                return true;
        }
        return false;
    }));
    ASSERT_TRUE(runEventLoopUntil(
        [&] { return log.has("INFO", QStringLiteral("[handleNewKioskState] Handling 2 profiles")); }));
    bvtest::drainEvents();

    EXPECT_FALSE(log.text().contains("Removing profile"));
    ProfileHelper::clearCache();
    EXPECT_TRUE(ProfileHelper::verifyProfileForCurrentUser(kept, false));
    EXPECT_TRUE(ProfileHelper::loadModelProfile(kept).first.has_profile_id());
    for (const gpb_kiosk::KioskFileset& report : reportsSince(mark)) {
        EXPECT_EQ(report.fileset_revision_id(), 902u);
        EXPECT_EQ(report.status(), Status::KioskFileset_Status_MDM_ENROLLMENT_MISSING);
    }
}

// While a download waits for the inventory service the agent goes on taking states. A newer
// state that comes meanwhile ends the older run: the older list neither reports the download
// nor removes what only the newer state lists.
TEST_F(ProfileSynchronisationTest, ADownloadLeavesTheEventLoopRunningAndANewerStateEndsTheOlderRun)
{
    makeInstaller();
    bvtest::LogCapture log;
    const QString kept = QStringLiteral("com.example.kept");
    setInstalled({kept});
    ProfileHelper::saveModelProfile(model(kept, 901, 1), QString());
    const qsizetype mark = requestMark();

    gpb_kiosk::ControllerState older = baseState();
    older.set_status_text("older");
    *older.add_profiles() = model(QStringLiteral("com.example.held"), 902, 1);
    gpb_kiosk::ControllerState newer = baseState();
    newer.set_status_text("newer");
    *newer.add_profiles() = model(kept, 901, 1);

    // Runs in whatever event loop runs: once the service holds the download, the daemon pushes
    // the newer state; once the agent has taken it, the service answers.
    bool pushed = false;
    bool takenWhileHeld = false;
    QTimer daemon;
    daemon.setInterval(5);
    QObject::connect(&daemon, &QTimer::timeout, [&] {
        if (!pushed && held.load()) {
            pushed = true;
            kiosk.setState(newer);
            kiosk.pushState();
        }
        if (pushed && held.load() && installer->kioskClient().state().status_text() == "newer") {
            takenWhileHeld = true;
            daemon.stop();
            release.release();
        }
    });
    daemon.start();
    kiosk.setState(older);
    kiosk.pushState();

    const QString handlingOne = QStringLiteral("[handleNewKioskState] Handling 1 profiles");
    ASSERT_TRUE(runEventLoopUntil([&] { return log.messagesOf(QStringLiteral("INFO")).count(handlingOne) == 2; }));
    bvtest::drainEvents();
    EXPECT_TRUE(takenWhileHeld) << "the newer state was taken only after the download";
    EXPECT_FALSE(log.text().contains("Removing profile"));
    EXPECT_TRUE(reportsSince(mark).isEmpty());
    ProfileHelper::clearCache();
    EXPECT_TRUE(ProfileHelper::verifyProfileForCurrentUser(kept, false));
    EXPECT_TRUE(ProfileHelper::loadModelProfile(kept).first.has_profile_id());
}

// A service that never answers costs the download's time-out, then a failure report.
TEST_F(ProfileSynchronisationTest, ADownloadWithoutAnswerFailsAfterItsTimeOut)
{
    makeInstaller(false, std::chrono::milliseconds(500));
    const QString id = QStringLiteral("com.example.stalled");
    gpb_kiosk::ControllerState state = baseState();
    *state.add_profiles() = model(id, 903, 1);
    const qsizetype mark = requestMark();
    kiosk.setState(state);
    kiosk.pushState();
    ASSERT_TRUE(runEventLoopUntil([&] { return !reportsSince(mark).isEmpty(); }));
    const gpb_kiosk::KioskFileset report = reportsSince(mark).last();
    EXPECT_EQ(report.fileset_revision_id(), 903u);
    EXPECT_EQ(report.status(), Status::KioskFileset_Status_INSTALL_FAILED);
    EXPECT_TRUE(QString::fromStdString(report.error_message())
                    .startsWith(QStringLiteral("InventoryClient failed to download the profile %1 for user alice from "
                                               "127.0.0.1:%2: ")
                                    .arg(id)
                                    .arg(inventory.port())))
        << report.error_message();
    EXPECT_GE(Installer::Environment().profileDownloadTimeout, std::chrono::seconds(10));
    EXPECT_LE(Installer::Environment().profileDownloadTimeout, std::chrono::seconds(60));
}

TEST_F(ProfileSynchronisationTest, NothingIsSynchronisedAsRootWhileDisconnectedOrWhenTheDaemonSaysIgnore)
{
    const struct {
        const char* name;
        bool root;
        bool connected;
        std::optional<bool> ignore;
    } cases[] = {
        {"as root", true, true, false},
        {"daemon not connected", false, false, false},
        {"ignore by default", false, true, std::nullopt},
        {"ignore", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        installer.reset();
        makeInstaller(c.root);
        setInstalled({QStringLiteral("com.example.stored")});
        ProfileHelper::saveModelProfile(model(QStringLiteral("com.example.stored"), 901, 1), QString());
        InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), 1, QString(), false);
        gpb_kiosk::ControllerState state = baseState();
        state.set_connected(c.connected);
        if (c.ignore)
            state.set_ignoreprofilesinfo(*c.ignore);
        else
            state.clear_ignoreprofilesinfo();
        *state.add_profiles() = model(QStringLiteral("com.example.new"), 902, 1);
        const int before = downloads();
        handle(state);
        EXPECT_EQ(downloads(), before);
        ProfileHelper::clearCache();
        EXPECT_TRUE(ProfileHelper::verifyProfileForCurrentUser(QStringLiteral("com.example.stored"), false));
        EXPECT_TRUE(ProfileHelper::loadModelProfile(QStringLiteral("com.example.stored")).first.has_profile_id());
        // The inventory client follows the state whenever a user's agent is connected.
        EXPECT_EQ(InventoryClient::instance()->port(), !c.root && c.connected ? int(inventory.port()) : 1);
    }
}

} // namespace
