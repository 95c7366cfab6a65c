// The server's commands on the client's own subjects, through a real nats-server: the fake
// server side sends them encrypted (or a plain peer in the clear) to the handler on the
// messaging thread, which answers through the bus controller or relays them as signals.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/servers/KioskServer.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/daemon/MessagingThread.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/foundation/BVSingleton.h"
#include "core/net/ClientSecurity.h"
#include "core/net/SSLCertificateTrustStore.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/core/bus/BusTestSupport.h"
#include "tests/support/FakeUpdateController.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <future>
#include <sys/stat.h>

using namespace bustest;
using bvtest::FakeBusServer;

namespace {

class TestIdentity : public ClientSecurity {
};

constexpr quint64 kClientId = 7;

QJsonObject jsonObject(const QByteArray& bytes)
{
    return QJsonDocument::fromJson(bytes).object();
}

// A body that shows where each byte came from.
QByteArray patterned(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i / 7) % 26);
    return bytes;
}

class BusCommands : public BusTest {
protected:
    BusCommands() { BV::BVSingleton<ClientSecurity>::setTestInstance(&identity); }
    ~BusCommands() override
    {
        thread.reset();
        mainController.reset();
        bus.reset();
        BV::BVSingleton<ClientSecurity>::setTestInstance(nullptr);
    }

    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        QDir().mkpath(QFileInfo(identity.certificatePath()).path());
        ASSERT_TRUE(bvtest::writeFile(identity.certificatePath(), clientCertificate.certPem()));
        ASSERT_TRUE(bvtest::writeFile(identity.privateKeyPath(), clientCertificate.keyPem()));
        ASSERT_TRUE(settings().setConfigPath(QString(), true));
        ASSERT_TRUE(settings().writeConfig());
        catalog = &bvtest::processCatalog();

        server = &startServer();
        fake = std::make_unique<FakeBusServer>(*server, clientCertificate, clientCertificate.certPem());
        ASSERT_TRUE(fake->isReady());
        bus = std::make_unique<MessagingController>();
        bus->setClientMessageSecurityHandler(std::make_unique<msg::nats::ClientMessageSecurityHandler>(bus.get()));
        bus->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(bus->isUp());
        ASSERT_TRUE(fake->publishPublicKey());
        ASSERT_TRUE(waitForLog("INFO", QStringLiteral("ClientMessageSecurityHandler successfully generated an AES KEY "
                                                      "(256 bits) for request/reply.")));

        mainController = std::make_unique<BV::MainController>();
        thread = std::make_unique<BV::MessagingThread>(bus.get(), mainController.get());
        thread->start();
        setClientId(kClientId);
    }

    static BV::PrefManager& settings() { return *BV::BVSingleton<BV::PrefManager>::instance(); }

    // The handler's inbox, read on its own thread.
    QByteArray inbox()
    {
        QByteArray subject;
        QMetaObject::invokeMethod(
            &thread->handler(), [this] { return thread->handler().inboxSubject(); }, Qt::BlockingQueuedConnection,
            &subject);
        return subject;
    }

    // The server connection learns the id; returns once the inbox is subscribed on the server.
    void setClientId(quint64 id)
    {
        emit catalog->serverConnection()->userIdChanged(ucgid_t(id));
        const QByteArray expected = id == 0 ? QByteArray() : "client." + QByteArray::number(id) + ".>";
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return inbox() == expected; }));
        syncWithServer(*bus);
    }

    // An encrypted command and its answer; the event loop runs meanwhile, as the handler asks
    // the main thread for the catalog's logins and revisions.
    FakeBusServer::CommandResult command(const QByteArray& name, const QByteArray& body, int timeoutMs = 5000,
                                         quint64 id = kClientId)
    {
        auto answer = std::async(std::launch::async, [&] { return fake->sendCommand(id, name, body, timeoutMs); });
        bvtest::runEventLoopUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, timeoutMs + 5000);
        return answer.get();
    }

    // A command in the clear from a plain peer.
    void publishPlain(const QByteArray& subject, const QByteArray& body)
    {
        Peer peer(*server, clientCertificate);
        ASSERT_EQ(peer.status, NATS_OK);
        ASSERT_EQ(peer.publish(subject.constData(), body.constData()), NATS_OK);
    }

    static QByteArray plainSubject(const QByteArray& command)
    {
        return "client." + QByteArray::number(kClientId) + '.' + command;
    }

    // A file under the platform root at the macOS path.
    static QString writeUnderRoot(const QString& macPath, const QByteArray& content)
    {
        const QString path = BV::Platform::path(macPath);
        QDir().mkpath(QFileInfo(path).path());
        EXPECT_TRUE(bvtest::writeFile(path, content));
        return path;
    }

    TestIdentity identity;
    BV::Catalog* catalog = nullptr;
    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<FakeBusServer> fake;
    std::unique_ptr<MessagingController> bus;
    std::unique_ptr<BV::MainController> mainController;
    std::unique_ptr<BV::MessagingThread> thread;
};

std::string errorCode(const FakeBusServer::CommandResult& result)
{
    const auto found = result.headers.find("Nats-Service-Error-Code");
    return found == result.headers.end() ? std::string() : found->second;
}

std::string errorText(const FakeBusServer::CommandResult& result)
{
    const auto found = result.headers.find("Nats-Service-Error");
    return found == result.headers.end() ? std::string() : found->second;
}

TEST_F(BusCommands, SettingsAndStatusAreAnsweredEncryptedAndUnknownCommandsAreNot)
{
    // The settings' level keeps DEBUG lines out.
    dlog_set_threshold(TRACE);
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings().clientName = QStringLiteral("lab-07");
        settings().tickleInterval = 120;
    }
    const FakeBusServer::CommandResult status = command("get_status", {});
    ASSERT_EQ(status.status, NATS_OK);
    EXPECT_EQ(status.error, QString()) << "answered encrypted with the command's reply vector";
    EXPECT_NE(status.data, status.plaintext);
    EXPECT_EQ(jsonObject(status.plaintext).value("clientName").toString(), "lab-07");

    const FakeBusServer::CommandResult preferences = command("get_preferences", "not json");
    ASSERT_EQ(preferences.error, QString());
    EXPECT_EQ(jsonObject(preferences.plaintext).value("tickleTime").toInt(), 120);
    EXPECT_FALSE(jsonObject(preferences.plaintext).contains("password"));

    // Known but not handled: logged, not answered.
    const FakeBusServer::CommandResult reboot = command("windows_reboot", "{}", 1000);
    EXPECT_EQ(reboot.status, NATS_TIMEOUT);
    EXPECT_TRUE(log.has("DEBUG", "[onClientMsg] Unknown msgType:windows_reboot not handled"));

    std::atomic<int> announced { 0 };
    QObject::connect(&settings(), &BV::PrefManager::preferencesChanged, &settings(), [&] { ++announced; });
    const FakeBusServer::CommandResult changed = command("set_preferences", R"({"tickleTime": 300, "debugLevel": 3})");
    ASSERT_EQ(changed.error, QString());
    const QJsonObject answer = jsonObject(changed.plaintext);
    EXPECT_EQ(answer.value("tickleTime").toInt(), 300);
    EXPECT_EQ(answer.value("debugLevel").toInt(), 10) << "the out-of-range level is shown reset";
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return announced.load() == 1; }));
    // Written: a fresh read of the file gives the new value.
    BV::PrefManager reread;
    ASSERT_TRUE(reread.setConfigPath(QString(), true));
    EXPECT_EQ(reread.tickleInterval, 300);
    EXPECT_FALSE(log.text().contains("tickleTime")) << "the body is not logged";

}

TEST_F(BusCommands, TheInboxFollowsTheClientId)
{
    setClientId(5);
    EXPECT_EQ(command("get_status", {}, 3000, 5).status, NATS_OK);
    setClientId(7);
    EXPECT_EQ(command("get_status", {}, 1000, 5).status, NATS_NO_RESPONDERS) << "client.5.> is unsubscribed";
    EXPECT_EQ(command("get_status", {}, 3000, 7).status, NATS_OK);
    setClientId(0);
    EXPECT_EQ(command("get_status", {}, 1000, 7).status, NATS_NO_RESPONDERS) << "no inbox";
    EXPECT_TRUE(log.has("INFO", "SubscriptionController::Subscriptions: user id changed - userId=0"));
}

TEST_F(BusCommands, ALogFileSwappedAfterItsCheckIsNotRead)
{
    writeUnderRoot(QStringLiteral("/Library/Logs/swapped.log"), "a log");
    writeUnderRoot(QStringLiteral("/Library/Logs/Inner/inner.log"), "an inner log");
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    ASSERT_TRUE(bvtest::writeFile(outside.filePath(QStringLiteral("inner.log")), "outside the root"));
    const QString file = BV::Platform::path(QStringLiteral("/Library/Logs/swapped.log"));
    const QString folder = BV::Platform::path(QStringLiteral("/Library/Logs/Inner"));
    const QString key = identity.privateKeyPath();
    struct Case {
        const char* name;
        QByteArray path;
        std::function<bool()> swap;
    };
    const Case cases[] = {
        { "the file for a link to the client key", "/Library/Logs/swapped.log",
          [&] { return QFile::remove(file) && QFile::link(key, file); } },
        { "its folder for a link out of the root", "/Library/Logs/Inner/inner.log",
          [&] { return QDir().rename(folder, folder + ".away") && QFile::link(outside.path(), folder); } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool swapped = false;
        BV::client::ClientSubscriptionController::setBeforeLogOpenHookForTests(
            [&](const QString&) { swapped = c.swap(); });
        const FakeBusServer::CommandResult result =
            command("get_log_contents", "{\"path\": \"" + c.path + "\"}");
        BV::client::ClientSubscriptionController::setBeforeLogOpenHookForTests({});
        ASSERT_TRUE(swapped);
        ASSERT_EQ(result.status, NATS_OK);
        EXPECT_EQ(errorCode(result), "500");
        EXPECT_TRUE(result.plaintext.isEmpty()) << result.plaintext.left(40).toStdString();
    }
}

TEST_F(BusCommands, LogCommandsAnswerFileTailsAndRefuseWhatTheyMayNotRead)
{
    // The fixtures, all under the platform root.
    const QByteArray big = patterned(5 * 1024 * 1024);
    const QByteArray twoMiB = patterned(2097152);
    writeUnderRoot(QStringLiteral("/Library/Logs/big.log"), big);
    writeUnderRoot(QStringLiteral("/Library/Logs/exact.log"), twoMiB);
    writeUnderRoot(QStringLiteral("/Users/amy/Library/Logs/app.log"), "amy's log");
    writeUnderRoot(QStringLiteral("/Users/bob/Library/Logs/app.log"), "bob's log");
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/status"),
                            BV::Platform::path(QStringLiteral("/Library/Logs/status.log"))));
    const QString fifo = BV::Platform::path(QStringLiteral("/Library/Logs/pipe.log"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    ASSERT_TRUE(QFile::link(identity.privateKeyPath(),
                            BV::Platform::path(QStringLiteral("/Users/amy/Library/Logs/key.log"))));
    ASSERT_TRUE(bvtest::writeFile(BV::PathTool::getPersonalRecoveryKeyPath(), "escrowed"));
    const QString databaseKey = BV::Platform::path(getDBEncryptionKeyPath());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(databaseKey).path()) && bvtest::writeFile(databaseKey, "database key"));
    // Fileset 12 has an active revision 1201 and a newer one that is not; fileset 13 none.
    catalog->_inventory.insert(1201, bvtest::makeContainer(*catalog, 1201, 1, 12, 4));
    catalog->_inventory.insert(1202, bvtest::makeContainer(*catalog, 1202, 2, 12, 2));
    writeUnderRoot(QStringLiteral("/usr/local/etc/BrevaneInstallerLogfiles/1201.log"), "installer of 1201");
    writeUnderRoot(QStringLiteral("/usr/local/etc/BrevaneInstallerLogfiles/13.log"), "installer of 13");
    const QString scriptLog = BV::File::getLogFilePath(1201, QStringLiteral("postinstall"));
    QDir().mkpath(QFileInfo(scriptLog).path());
    ASSERT_TRUE(bvtest::writeFile(scriptLog, "script of 1201"));

    // Without a logged-in user "~/" has no home.
    const FakeBusServer::CommandResult noUser = command("get_log_contents", R"({"path": "~/Library/Logs/app.log"})");
    EXPECT_EQ(errorCode(noUser), "500");
    EXPECT_EQ(errorText(noUser), "Error getting log file from last logged-in user");
    catalog->kioskServer().slotUserLogin(QStringLiteral("amy"));

    const QByteArray keyPath = identity.privateKeyPath().toUtf8();
    const QByteArray keyByDots = QFileInfo(identity.privateKeyPath()).path().toUtf8() + "/../"
        + QFileInfo(identity.privateKeyPath()).dir().dirName().toUtf8() + '/'
        + QFileInfo(identity.privateKeyPath()).fileName().toUtf8();
    struct Case {
        const char* name;
        QByteArray command;
        QByteArray body;
        std::string code; // empty: answered with the content
        std::string text;
        QByteArray content;
    };
    const std::string badPath = "Invalid request: 'path' parameter is required";
    const std::string badFileset = "Invalid request: 'fileset_id' parameter is required";
    const std::string missing = "The file does not exist";
    const std::string outsideRoot = "Invalid request: the path leaves the platform root";
    const std::vector<Case> cases = {
        { "no path", "get_log_contents", "{}", "400", badPath, {} },
        { "no fileset", "get_fileset_log_contents", R"({"fileset": 12})", "400", badFileset, {} },
        { "script log without fileset", "get_fileset_script_log_contents", R"({"script_name": "postinstall"})", "400",
          badFileset, {} },
        { "script log without script", "get_fileset_script_log_contents", R"({"fileset_id": 12})", "400",
          "Invalid request: 'script_name' parameter is required", {} },
        { "list without files", "get_log_list", R"({"logs": []})", "400",
          "Invalid request: 'log_files' field is required", {} },
        { "list item without path", "get_log_list", R"({"log_files": [{"path": "/Library/Logs/big.log"}, {}]})",
          "400", "Invalid request: 'path' field is required for log_files item", {} },
        { "missing file", "get_log_contents", R"({"path": "/Library/Logs/none.log"})", "404", missing, {} },
        { "a FIFO is not read", "get_log_contents", R"({"path": "/Library/Logs/pipe.log"})", "500",
          "Failed to read log file on the device", {} },
        { ".. out of a mapped folder", "get_log_contents", R"({"path": "/private/../../../../../../../../proc/self/status"})",
          "400", outsideRoot, {} },
        { "a host file", "get_log_contents", R"({"path": "/proc/self/status"})", "400", outsideRoot, {} },
        { "a link out of the root", "get_log_contents", R"({"path": "/Library/Logs/status.log"})", "400",
          outsideRoot, {} },
        { "a relative path", "get_log_contents", R"({"path": "Library/Logs/big.log"})", "400", outsideRoot, {} },
        { ".. that stays under the root", "get_log_contents", R"({"path": "/Library/Caches/../Logs/exact.log"})", "",
          "", twoMiB },
        { "a folder is not read", "get_log_contents", R"({"path": "/Library/Logs"})", "500",
          "Failed to read log file on the device", {} },
        { "5 MiB: the last 2 MiB", "get_log_contents", R"({"path": "/Library/Logs/big.log"})", "", "",
          big.right(2097152) },
        { "2 MiB: all of it", "get_log_contents", R"({"path": "/Library/Logs/exact.log"})", "", "", twoMiB },
        { "~/ is the last user's home", "get_log_contents", R"({"path": "~/Library/Logs/app.log"})", "", "",
          "amy's log" },
        { "~name is refused", "get_log_contents", R"({"path": "~bob/Library/Logs/app.log"})", "400",
          "Invalid request: only '~/' paths name a user's folder", {} },
        { "~root/x is refused", "get_log_contents", R"({"path": "~root/x"})", "400",
          "Invalid request: only '~/' paths name a user's folder", {} },
        { "~/.. leaves the home", "get_log_contents", R"({"path": "~/../bob/Library/Logs/app.log"})", "400",
          "Invalid request: the path leaves the user's folder", {} },
        { "a link out of the home", "get_log_contents", R"({"path": "~/Library/Logs/key.log"})", "400",
          "Invalid request: the path leaves the user's folder", {} },
        { "the client key", "get_log_contents", "{\"path\": \"" + keyPath + "\"}", "404", missing, {} },
        { "the client key by ..", "get_log_contents", "{\"path\": \"" + keyByDots + "\"}", "404", missing, {} },
        { "the recovery-key store", "get_log_contents",
          "{\"path\": \"" + BV::PathTool::getPersonalRecoveryKeyPath().toUtf8() + "\"}", "404", missing, {} },
        { "the database key", "get_log_contents", "{\"path\": \"" + databaseKey.toUtf8() + "\"}", "404", missing, {} },
        { "fileset log by its active revision", "get_fileset_log_contents", R"({"fileset_id": 12})", "", "",
          "installer of 1201" },
        { "fileset log of an id the catalog lacks", "get_fileset_log_contents", R"({"fileset_id": 13})", "", "",
          "installer of 13" },
        { "script log", "get_fileset_script_log_contents", R"({"fileset_id": 12, "script_name": "postinstall"})", "",
          "", "script of 1201" },
        { "script name with ..", "get_fileset_script_log_contents", R"({"fileset_id": 12, "script_name": "../x"})",
          "400", "Invalid request: 'script_name' must be a plain name", {} },
        { "script name with /", "get_fileset_script_log_contents", R"({"fileset_id": 12, "script_name": "a/b"})",
          "400", "Invalid request: 'script_name' must be a plain name", {} },
    };
    for (const Case& c : cases) {
        const FakeBusServer::CommandResult result = command(c.command, c.body);
        ASSERT_EQ(result.status, NATS_OK) << c.name;
        EXPECT_EQ(result.error, QString()) << c.name;
        EXPECT_EQ(errorCode(result), c.code) << c.name;
        EXPECT_EQ(errorText(result), c.text) << c.name;
        if (c.code.empty())
            EXPECT_TRUE(result.plaintext == c.content) << c.name << ": " << result.plaintext.left(40).toStdString();
        else
            EXPECT_TRUE(result.plaintext.isEmpty()) << c.name;
    }

    // The list keeps the items whose files exist, unchanged and in order.
    const FakeBusServer::CommandResult list = command(
        "get_log_list",
        R"({"log_files": [{"path": "~/Library/Logs/app.log", "name": "app"}, {"path": "/Library/Logs/none.log"},
                          {"path": "~root/x"}, {"path": "/proc/self/status"}, {"path": "/Library/Logs/status.log"},
                          {"path": "/Library/Logs/big.log", "size": 5}]})");
    ASSERT_EQ(list.error, QString());
    EXPECT_EQ(QJsonDocument::fromJson(list.plaintext).toJson(QJsonDocument::Compact),
              R"({"log_files":[{"name":"app","path":"~/Library/Logs/app.log"},{"path":"/Library/Logs/big.log","size":5}]})");
}

TEST_F(BusCommands, PlainCommandsBecomeSignalsForTheirReceivers)
{
    // The update-controller request: invalid ones are dropped, a host without port gives 0.
    QList<std::pair<QString, unsigned short>> links;
    QObject::connect(&thread->handler(), &BV::client::ClientSubscriptionController::onConnectUpdateController,
                     mainController.get(), [&](const QString& host, unsigned short port) { links.append({ host, port }); });
    publishPlain(plainSubject("connect_update_controller"), R"({"hostName": "", "port": 20010})");
    publishPlain(plainSubject("connect_update_controller"), R"({"hostName": "far", "port": 70000})");
    publishPlain(plainSubject("connect_update_controller"), R"({"hostName": "near"})");
    publishPlain(plainSubject("connect_update_controller"), R"({"hostName": "last", "port": 65535})");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return links.size() == 2; }));
    EXPECT_EQ(links, (QList<std::pair<QString, unsigned short>> { { "near", 0 }, { "last", 65535 } }));
    EXPECT_EQ(countLog("FATAL", "[onConnectClientMonitorService] received invalid ConnectUpdateControllerMsg"), 2);

    // A verification, the recovery key and the rollout information reach the main thread.
    settings().verifyRequested = false;
    publishPlain(plainSubject("verify"), {});
    EXPECT_TRUE(bvtest::runEventLoopUntil([] { return settings().verifyRequested.load(); }));
    publishPlain(plainSubject("prk_changed"), {});
    EXPECT_TRUE(waitForLog("INFO", "[fetchPersonalRecoveryKey] Fetching PRK for the device"));
    publishPlain(plainSubject("get_tv_rollout_key"), {});
    EXPECT_TRUE(waitForLog("INFO", "[TV Rollout] Getting rollout information"));

    // A remote session goes to the kiosk server's clients, the id one path segment.
    QList<QUrl> sessions;
    QObject::connect(&catalog->kioskServer(), &KioskServer::tvSessionRequested, mainController.get(),
                     [&](const QUrl& url) { sessions.append(url); });
    publishPlain(plainSubject("start_tv_session"), R"({"session_id": "s1"})");
    EXPECT_TRUE(waitForLog("WARN", "[onStartTeamViewerSession] Received invalid URL <>, ignoring the request ...."))
        << "no session host is set";
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings().tvSessionHost = QStringLiteral("sessions.example");
    }
    publishPlain(plainSubject("start_tv_session"), R"({"session_id": "a/../b?c#d"})");
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sessions.size() == 1; }));
    EXPECT_EQ(sessions.front().toString(QUrl::FullyEncoded), "https://sessions.example/v15/a%2F..%2Fb%3Fc%23d");
    EXPECT_EQ(sessions.size(), 1);
}

TEST_F(BusCommands, TheRevocationListAnnouncementRefreshesTheList)
{
    std::atomic<int> refreshed { 0 };
    QObject::connect(&identity, &Security::signalCRLUpdated, mainController.get(), [&] { ++refreshed; });
    publishPlain(msg::kTopicLightCRLChanged, {});
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return refreshed.load() == 1; }));
    EXPECT_TRUE(log.has("FATAL", "[updateRevokedSerialNumbersAndCheckCA]: No CA for clients has been set."))
        << "the refresh ran (there is no CA to fetch a list for)";
}

TEST_F(BusCommands, TheUpdateControllerCommandOpensTheStatusServersLink)
{
    // The root CA in the trust-store folder, as administrators provision it.
    const QString folder = bvtest::testPath(QStringLiteral("data/trust_store"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("root.pem"));
    ASSERT_TRUE(bvtest::writeFile(file, certificates.rootCa()->files.certPem()));
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    SSLCertificateTrustStore trustStore(nullptr, folder);
    bvtest::FakeUpdateController updateController(certificates);
    ASSERT_TRUE(updateController.listen());
    BV::BVSingleton<BV::StatusServer>::instance()->initWithPort(0);

    publishPlain(plainSubject("connect_update_controller"),
                 QByteArrayLiteral(R"({"hostName": "localhost", "port": )")
                     + QByteArray::number(updateController.port()) + '}');
    EXPECT_NE(updateController.waitForLink(), nullptr);
}

} // namespace
