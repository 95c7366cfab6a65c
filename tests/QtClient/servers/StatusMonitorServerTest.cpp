#include "QtClient/filesets/File.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/StatusServerRequestExecutor.h"
#include "QtClient/servers/StatusServerSocket.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/MachineHelpers.h"
#include "core/transport/MiniXML.h"
#include "tests/support/ChildConnection.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeDnsServiceDiscovery.h"
#include "tests/support/FakeStatusMonitor.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QThread>
#include <QtEndian>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

using bvtest::FakeStatusMonitor;

BV::PrefManager* settings()
{
    return BV::BVSingleton<BV::PrefManager>::instance();
}

BV::StatusServer* statusServer()
{
    return BV::BVSingleton<BV::StatusServer>::instance();
}

MonitorRequest requestOf(quint32 code, quint32 parameter, quint32 format, quint32 payloadLength = 0)
{
    MonitorRequest request;
    request.code = code;
    request.parameter = parameter;
    request.format = format;
    request.echoWord = 0xA1B2C3D4;
    request.payloadLength = payloadLength;
    return request;
}

struct Executed {
    bool handled = false;
    MonitorReply reply;
    QByteArray payload;
};

Executed execute(const MonitorRequest& request, const QByteArray& payload, bool mayChange)
{
    BV::StatusServerRequestExecutor executor(statusServer(), request, payload, { QStringLiteral("monitor"), mayChange });
    Executed result;
    result.handled = executor.handleRequest();
    result.reply = executor.reply();
    result.payload = executor.replyPayload();
    return result;
}

QByteArray preferencePayload(const std::function<void(QByteArray&)>& entries)
{
    QByteArray text;
    miniXMLCreate(text);
    entries(text);
    miniXMLEndCreation(text);
    return text;
}

class StatusMonitorTest : public ::testing::Test {
protected:
    StatusMonitorTest()
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        settings()->clientName = QStringLiteral("lab-07");
        // Kept as set: writing the settings would otherwise adopt the computer's name.
        settings()->syncComputerName = 0;
        settings()->password = QStringLiteral("s3cret-pass");
        settings()->server = QStringLiteral("mgmt.example.org");
        settings()->logFilePath = bvtest::testPath(QStringLiteral("log/bvcld.log"));
        settings()->verifyRequested = false;
        QDir().mkpath(bvtest::testPath(QStringLiteral("log")));
    }

    // The registration ends with the thread, while the DNS-SD fake is still there.
    ~StatusMonitorTest() override { statusServer()->stopAndWait(BV::StatusServer::kStopWaitMs); }

    // Starts the listener on a free port; 0 when it does not listen.
    quint16 startListening()
    {
        const quint16 port = bvtest::freeLoopbackPort();
        statusServer()->initWithPort(port);
        return statusServer()->isServingMonitors() ? port : 0;
    }

    bvtest::FakeDnsServiceDiscovery dnssd;
};

// Monitors run as another account (nobody) beside root's, with the daemon's log written and the
// listener started.
class StatusMonitorOtherAccountTest : public StatusMonitorTest {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run a monitor as another user";
        nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_TRUE(bvtest::writeFile(settings()->logFilePath, "daemon log line\n"));
        port = startListening();
        ASSERT_NE(port, 0);
    }

    const passwd* nobody = nullptr;
    quint16 port = 0;
};

TEST_F(StatusMonitorTest, EveryCodeGetsItsPayloadAndTheEchoedWords)
{
    enum class Kind { Empty, Json, MiniXml };
    struct Case {
        const char* name;
        quint32 code;
        quint32 parameter;
        quint32 format;
        bool mayChange;
        Kind kind;
        bool verifies;
        int jsonKeys;
    };
    const Case cases[] = {
        { "verify", BV::kMonitorExecute, BV::kMonitorVerifyParameter, 0, true, Kind::Empty, true, 0 },
        { "execute another parameter", BV::kMonitorExecute, fourCharCode("VERX"), 0, true, Kind::Empty, false, 0 },
        { "verify from a peer that may not", BV::kMonitorExecute, BV::kMonitorVerifyParameter, 0, false, Kind::Empty,
          false, 0 },
        { "settings as JSON", BV::kMonitorGetPreferences, 0, 1, false, Kind::Json, false, 27 },
        { "settings as miniXML", BV::kMonitorGetPreferences, 0, 0, true, Kind::MiniXml, false, 0 },
        { "settings, format 2", BV::kMonitorGetPreferences, 0, 2, true, Kind::MiniXml, false, 0 },
        { "status as JSON", BV::kMonitorGetStatus, 0, 1, false, Kind::Json, false, 23 },
        { "status as miniXML", BV::kMonitorGetStatus, 0, 0, false, Kind::MiniXml, false, 0 },
        { "status, format 2", BV::kMonitorGetStatus, 0, 2, true, Kind::MiniXml, false, 0 },
        { "unknown code", fourCharCode("Zzzz"), 0, 1, true, Kind::Empty, false, 0 },
        { "log from a peer that may not", BV::kMonitorSendLog, 0, 0, false, Kind::Empty, false, 0 },
    };
    ASSERT_TRUE(bvtest::writeFile(settings()->logFilePath, "the daemon's log\n"));
    for (const Case& c : cases) {
        settings()->verifyRequested = false;
        const Executed result = execute(requestOf(c.code, c.parameter, c.format), {}, c.mayChange);
        ASSERT_TRUE(result.handled) << c.name;
        EXPECT_EQ(result.reply.magic, BV::kMonitorMagic) << c.name;
        EXPECT_EQ(result.reply.code, c.code) << c.name;
        EXPECT_EQ(result.reply.echoWord, 0xA1B2C3D4u) << c.name;
        EXPECT_EQ(result.reply.format, c.format) << c.name;
        EXPECT_EQ(result.reply.platform, clientPlatformTypeFromSystemVersion()) << c.name;
        EXPECT_EQ(result.reply.payloadLength, quint32(result.payload.size())) << c.name;
        EXPECT_EQ(settings()->verifyRequested.load(), c.verifies) << c.name;
        switch (c.kind) {
        case Kind::Empty:
            EXPECT_TRUE(result.payload.isEmpty()) << c.name;
            break;
        case Kind::Json: {
            const QJsonObject object = QJsonDocument::fromJson(result.payload).object();
            EXPECT_EQ(object.size(), c.jsonKeys) << c.name;
            break;
        }
        case Kind::MiniXml:
            EXPECT_TRUE(result.payload.startsWith("<miniXML ")) << c.name;
            break;
        }
        EXPECT_FALSE(result.payload.contains("s3cret")) << c.name;
    }
}

TEST_F(StatusMonitorTest, SettingsMapSendsThePasswordEmptyAndTheMonitorEntries)
{
    const Executed json = execute(requestOf(BV::kMonitorGetPreferences, 0, 1), {}, true);
    const QJsonObject object = QJsonDocument::fromJson(json.payload).object();
    ASSERT_TRUE(object.contains("password"));
    EXPECT_EQ(object.value("password").toString(), QString());
    EXPECT_EQ(object.value("clientName").toString(), "lab-07");
    EXPECT_EQ(object.value("serverName").toString(), "mgmt.example.org");
    EXPECT_EQ(object.value("clientPort").toInt(), settings()->monitorPort);
    EXPECT_EQ(object.value("kioskPort").toInt(), settings()->kioskPort);
    EXPECT_EQ(object.value("setFilesOwner").toInt(), settings()->setUsersFilesOwner);
    EXPECT_EQ(object.value("freeSpace").toInteger(), settings()->freeSpaceMargin);

    const Executed mini = execute(requestOf(BV::kMonitorGetPreferences, 0, 0), {}, true);
    QString password = QStringLiteral("unchanged");
    EXPECT_EQ(miniXMLGetUnicodeString(mini.payload, "password", password), kMiniXMLOk);
    EXPECT_TRUE(password.isEmpty());
    quint64 freeSpace = 0;
    EXPECT_EQ(miniXMLGetUint64(mini.payload, "freeSpace", freeSpace), kMiniXMLOk);
    EXPECT_EQ(qint64(freeSpace), settings()->freeSpaceMargin);
}

TEST_F(StatusMonitorTest, NewSettingsAreReadAsMiniXmlWhateverTheFormat)
{
    bvtest::LogCapture log(INFO);
    int announced = 0;
    QObject::connect(settings(), &BV::PrefManager::preferencesChanged, settings(), [&] { ++announced; },
                     Qt::DirectConnection);
    const QByteArray payload = preferencePayload([](QByteArray& text) {
        miniXMLAddUnicodeString(text, "serverName", "  mgmt2.example.org ");
        miniXMLAddUnicodeString(text, "password", "");
        miniXMLAddUint32(text, "serverPort", 20115);
        miniXMLAddUint32(text, "debugLevel", 99);
        miniXMLAddUint32(text, "vncManaged", 0);
        miniXMLAddUint32(text, "boosterRouting", 7);
        miniXMLAddUnicodeString(text, "booster2", "relay.example.org");
        miniXMLAddUint32(text, "booster2Port", 20013);
        miniXMLAddUint64(text, "freeSpace", 123456789012ULL);
        // Of another kind than the table's: left alone.
        miniXMLAddUint32(text, "clientName", 5);
    });
    const Executed result = execute(requestOf(BV::kMonitorSetPreferences, 0, 1, payload.size()), payload, true);
    ASSERT_TRUE(result.handled);
    EXPECT_TRUE(result.payload.isEmpty());
    {
        const std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        EXPECT_EQ(settings()->server.value, "mgmt2.example.org");
        EXPECT_EQ(settings()->password, "s3cret-pass") << "an empty password replaces nothing";
        EXPECT_EQ(settings()->primaryPort, 20115);
        EXPECT_EQ(settings()->debugLevel, 99);
        EXPECT_FALSE(settings()->vncManaged);
        EXPECT_TRUE(settings()->boosterRouting);
        EXPECT_EQ(settings()->boosters[1].host.value, "relay.example.org");
        EXPECT_EQ(settings()->boosters[1].port, 20013);
        EXPECT_EQ(settings()->freeSpaceMargin, 123456789012LL);
        EXPECT_EQ(settings()->clientName, "lab-07");
    }
    EXPECT_EQ(announced, 1);
    EXPECT_TRUE(log.has("INFO", "New preferences received from client monitor"));
    EXPECT_TRUE(log.has("INFO", "Status monitor monitor changed the settings: serverName, serverPort, vncManaged, "
                                "debugLevel, boosterRouting, booster2, booster2Port, freeSpace"))
        << log.text().toStdString();

    const QByteArray withPassword
        = preferencePayload([](QByteArray& text) { miniXMLAddUnicodeString(text, "password", "n3w-pass"); });
    execute(requestOf(BV::kMonitorSetPreferences, 0, 0, withPassword.size()), withPassword, true);
    EXPECT_EQ(settings()->password, "n3w-pass");
    EXPECT_FALSE(log.text().contains("n3w-pass"));
    EXPECT_FALSE(log.text().contains("s3cret"));

    // Not miniXML: nothing changes, the settings are still announced.
    execute(requestOf(BV::kMonitorSetPreferences, 0, 0, 5), "hello", true);
    EXPECT_EQ(announced, 3);
    EXPECT_EQ(settings()->primaryPort, 20115);
}

TEST_F(StatusMonitorTest, NewSettingsFromAPeerThatMayNotChangeNothing)
{
    bvtest::LogCapture log(INFO);
    int announced = 0;
    QObject::connect(settings(), &BV::PrefManager::preferencesChanged, settings(), [&] { ++announced; },
                     Qt::DirectConnection);
    const QByteArray payload = preferencePayload([](QByteArray& text) {
        miniXMLAddUnicodeString(text, "serverName", "attacker.example.net");
        miniXMLAddUnicodeString(text, "password", "taken-over");
    });
    const Executed result = execute(requestOf(BV::kMonitorSetPreferences, 0, 0, payload.size()), payload, false);
    EXPECT_TRUE(result.handled);
    EXPECT_TRUE(result.payload.isEmpty());
    EXPECT_EQ(settings()->server.value, "mgmt.example.org");
    EXPECT_EQ(settings()->password, "s3cret-pass");
    EXPECT_EQ(announced, 0);
    EXPECT_TRUE(log.has("WARN", "Status monitor monitor may not send BvsP; not served")) << log.text().toStdString();
}

TEST_F(StatusMonitorTest, LogRepliesCarryTheLastTwoMebibytes)
{
    const qint64 tail = BV::StatusServerRequestExecutor::kLogTailSize;
    QByteArray content(tail + 1, 'a');
    content[0] = 'F';
    content[1] = 'S';
    content[content.size() - 1] = 'L';
    struct Case {
        const char* name;
        QByteArray file;
        QByteArray expected;
    };
    const Case cases[] = {
        { "exactly the limit", content.mid(1), content.mid(1) },
        { "one byte more", content, content.mid(1) },
        { "empty", QByteArray(), QByteArray() },
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(bvtest::writeFile(settings()->logFilePath, c.file));
        const Executed result = execute(requestOf(BV::kMonitorSendLog, 0, 1), {}, true);
        EXPECT_EQ(result.payload.size(), c.expected.size()) << c.name;
        EXPECT_TRUE(result.payload == c.expected) << c.name;
        EXPECT_EQ(result.reply.payloadLength, quint32(c.expected.size())) << c.name;
    }
}

TEST_F(StatusMonitorTest, LogFilesAreReadOnlyAsRegularFilesAndScriptNamesStayInTheirFolder)
{
    bvtest::LogCapture log(INFO);
    const QString script = BV::File::getLogFilePath(77, QStringLiteral("postinstall"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(script).path()));
    ASSERT_TRUE(bvtest::writeFile(script, "script ran\n"));
    const QString secret = bvtest::testPath(QStringLiteral("secret.txt"));
    ASSERT_TRUE(bvtest::writeFile(secret, "not for monitors"));

    struct Case {
        const char* name;
        quint32 code;
        QByteArray payload;
        QByteArray expected;
    };
    const Case cases[] = {
        { "script log", BV::kMonitorSendScriptLog, "postinstall", "script ran\n" },
        { "a slash", BV::kMonitorSendScriptLog, "../77/postinstall", "" },
        { "a NUL", BV::kMonitorSendScriptLog, QByteArray("postinstall\0x", 13), "" },
        { "a line feed", BV::kMonitorSendScriptLog, "post\ninstall", "" },
    };
    for (const Case& c : cases) {
        const Executed result = execute(requestOf(c.code, 77, 0, c.payload.size()), c.payload, true);
        EXPECT_EQ(result.payload, c.expected) << c.name;
    }
    EXPECT_TRUE(log.messagesOf("FATAL").isEmpty()) << "refused names log nothing";

    // The daemon's log replaced by a link to another file, then by a FIFO.
    QFile::remove(settings()->logFilePath);
    ASSERT_TRUE(QFile::link(secret, settings()->logFilePath));
    EXPECT_TRUE(execute(requestOf(BV::kMonitorSendLog, 0, 0), {}, true).payload.isEmpty());
    QFile::remove(settings()->logFilePath);
    ASSERT_EQ(::mkfifo(QFile::encodeName(settings()->logFilePath).constData(), 0600), 0);
    EXPECT_TRUE(execute(requestOf(BV::kMonitorSendLog, 0, 0), {}, true).payload.isEmpty());
    EXPECT_EQ(log.messagesOf("FATAL"), QStringList({ "Cannot open log file: " + settings()->logFilePath,
                                                    "Cannot open log file: " + settings()->logFilePath }));
}

TEST_F(StatusMonitorTest, AWrongMagicGetsNoReply)
{
    MonitorRequest request = requestOf(BV::kMonitorGetStatus, 0, 1);
    request.magic = fourCharCode("BrVb");
    EXPECT_FALSE(execute(request, {}, true).handled);
}

TEST_F(StatusMonitorTest, ListenerAnswersWithTheGoldenRecordAndRegistersTheService)
{
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    QByteArray reply;
    {
        FakeStatusMonitor monitor(port);
        ASSERT_TRUE(monitor.open());
        ASSERT_TRUE(monitor.send(FakeStatusMonitor::request(BV::kMonitorExecute, {}, 0, 7, 0x01020304)));
        ASSERT_TRUE(monitor.waitForClose(10000, &reply)) << "the connection closes after the reply";
    }
    QByteArray golden = QByteArray::fromHex("4272566142764558" "00000000" "00000000"
                                            "00000000" "00000000" "00000000" "01020304" "00000007")
        + QByteArray(20, '\0');
    golden[16] = char(clientPlatformTypeFromSystemVersion());
    EXPECT_EQ(reply.toHex(), golden.toHex());

    ASSERT_EQ(dnssd.calls().size(), 1);
    const auto call = dnssd.calls().first();
    EXPECT_EQ(call.name.value_or(""), "lab-07");
    EXPECT_EQ(call.regType.value_or(""), "_bvcld._tcp");
    EXPECT_EQ(qFromBigEndian(call.port), port);
}

TEST_F(StatusMonitorTest, StatusAndRequestsInPieces)
{
    const quint16 port = startListening();
    ASSERT_NE(port, 0);

    MonitorReply reply;
    QByteArray payload;
    ASSERT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 1), reply,
                                         payload));
    EXPECT_EQ(reply.code, BV::kMonitorGetStatus);
    EXPECT_EQ(QJsonDocument::fromJson(payload).object().value("clientName").toString(), "lab-07");

    // The record split in three pieces, and a payload of the largest size taken.
    const QByteArray big(int(BV::kMaxMonitorPayload), 'p');
    const QByteArray request = FakeStatusMonitor::request(fourCharCode("Zzzz"), big, 0, 0);
    FakeStatusMonitor monitor(port);
    ASSERT_TRUE(monitor.open());
    ASSERT_TRUE(monitor.send(request.left(3)));
    QThread::msleep(100);
    ASSERT_TRUE(monitor.send(request.mid(3, 30)));
    QThread::msleep(100);
    ASSERT_TRUE(monitor.send(request.mid(33)));
    ASSERT_TRUE(monitor.readReply(reply, payload));
    EXPECT_EQ(reply.code, fourCharCode("Zzzz"));
    EXPECT_TRUE(payload.isEmpty());
}

TEST_F(StatusMonitorTest, BadPeersAreClosedInTimeWhileOthersAreServed)
{
    // Wide enough apart that a loaded machine still tells a closed-at-once peer from a stalled one.
    BV::StatusServerSocket::setTimingsForTests({ std::chrono::milliseconds(1500), std::chrono::milliseconds(4000) });
    const quint16 port = startListening();
    ASSERT_NE(port, 0);

    struct Case {
        const char* name;
        QByteArray bytes;
        int closedWithinMs;
    };
    const QByteArray cut = FakeStatusMonitor::record({ .code = BV::kMonitorSetPreferences, .payloadLength = 100 })
        + QByteArray(50, 'x');
    const Case cases[] = {
        { "a stall inside the record", FakeStatusMonitor::request(BV::kMonitorGetStatus).left(20), 3500 },
        { "a cut payload", cut, 3500 },
        { "no magic", QByteArray(52, 'z'), 1200 },
        { "too large a payload",
          FakeStatusMonitor::record({ .code = BV::kMonitorSetPreferences, .payloadLength = BV::kMaxMonitorPayload + 1 }),
          1200 },
    };
    for (const Case& c : cases) {
        FakeStatusMonitor bad(port);
        ASSERT_TRUE(bad.open()) << c.name;
        ASSERT_TRUE(bad.send(c.bytes)) << c.name;
        QElapsedTimer elapsed;
        elapsed.start();
        // Served meanwhile.
        MonitorReply reply;
        QByteArray payload;
        EXPECT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorGetStatus), reply, payload))
            << c.name;
        QByteArray received;
        EXPECT_TRUE(bad.waitForClose(5000, &received)) << c.name;
        EXPECT_LT(elapsed.elapsed(), c.closedWithinMs) << c.name;
        EXPECT_TRUE(received.isEmpty()) << c.name;
    }

    // A peer that keeps sending a byte now and then is still closed once its total time is up.
    FakeStatusMonitor slow(port);
    ASSERT_TRUE(slow.open());
    const QByteArray record = FakeStatusMonitor::request(BV::kMonitorGetStatus);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_GT(record.size(), 50);
    for (int index = 0; index < 50 && slow.socket().state() == QAbstractSocket::ConnectedState; ++index) {
        slow.send(record.mid(index, 1));
        slow.socket().waitForReadyRead(100);
    }
    EXPECT_TRUE(slow.waitForClose(3000));
    // Without the total time it would stay open past the fifty bytes and the stall time-out (6.5 s).
    EXPECT_LT(elapsed.elapsed(), 6000);
}

// The listener on every address; a peer at an address of this machine that is neither the
// loopback nor named may read the status but not change settings.
TEST_F(StatusMonitorTest, OnlyNamedHostsAndTheLoopbackMayChangeSettings)
{
    QHostAddress outside;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            outside = address;
    }
    if (outside.isNull())
        GTEST_SKIP() << "no address besides the loopback";

    EXPECT_TRUE(BV::StatusServerSocket::parseAllowedHosts(" 198.51.100.7,  ::1 localhost ").contains(QHostAddress("198.51.100.7")));
    const QByteArray change = preferencePayload(
        [](QByteArray& text) { miniXMLAddUnicodeString(text, "serverName", "attacker.example.net"); });
    MonitorReply reply;
    QByteArray payload;
    for (const QString& hosts : { QString(), QStringLiteral("198.51.100.7") }) {
        settings()->monitorAllowedHosts = hosts;
        const quint16 port = startListening();
        ASSERT_NE(port, 0);

        {
            FakeStatusMonitor monitor(port, outside);
            ASSERT_TRUE(monitor.open());
            ASSERT_TRUE(monitor.send(FakeStatusMonitor::request(BV::kMonitorSetPreferences, change)));
            ASSERT_TRUE(monitor.readReply(reply, payload));
        }
        EXPECT_EQ(settings()->server.value, "mgmt.example.org");
        {
            FakeStatusMonitor monitor(port, outside);
            ASSERT_TRUE(monitor.open());
            ASSERT_TRUE(monitor.send(FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 1)));
            ASSERT_TRUE(monitor.readReply(reply, payload));
            EXPECT_EQ(QJsonDocument::fromJson(payload).object().value("clientName").toString(), "lab-07");
        }
    }

    // Named, the same address may.
    settings()->monitorAllowedHosts = outside.toString();
    const quint16 second = startListening();
    ASSERT_NE(second, 0);
    FakeStatusMonitor monitor(second, outside);
    ASSERT_TRUE(monitor.open());
    ASSERT_TRUE(monitor.send(FakeStatusMonitor::request(BV::kMonitorSetPreferences, change)));
    ASSERT_TRUE(monitor.readReply(reply, payload));
    EXPECT_EQ(settings()->server.value, "attacker.example.net");
}

// Every local account reaches the loopback: a peer of another account there may read the status
// but not change settings, verify or read logs; root's peer may.
TEST_F(StatusMonitorOtherAccountTest, OnTheLoopbackOnlyRootsPeerMayChangeOrReadLogs)
{
    const QByteArray change = preferencePayload(
        [](QByteArray& text) { miniXMLAddUnicodeString(text, "serverName", "attacker.example.net"); });

    struct Case {
        const char* name;
        QByteArray request;
        bool servedToOthers;
    };
    const QList<Case> cases = {
        { "BvsP", FakeStatusMonitor::request(BV::kMonitorSetPreferences, change), false },
        { "BvEX", FakeStatusMonitor::request(BV::kMonitorExecute, {}, BV::kMonitorVerifyParameter), false },
        { "BvLo", FakeStatusMonitor::request(BV::kMonitorSendLog), false },
        { "BvMG", FakeStatusMonitor::request(BV::kMonitorGetStatus, {}, 0, 1), true },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        bvtest::ChildConnection child(nobody->pw_uid, nobody->pw_gid, port, test.request);
        ASSERT_TRUE(child.waitForLocalPort().has_value());
        // The reply record and its payload leave in one write.
        ASSERT_TRUE(child.waitForReceived(MonitorReply::kSize + (test.servedToOthers ? 1 : 0)));
        EXPECT_TRUE(child.finish());
        const QByteArray payload = child.received().mid(MonitorReply::kSize);
        EXPECT_EQ(!payload.isEmpty(), test.servedToOthers) << payload.toStdString();
    }
    EXPECT_EQ(settings()->server.value, "mgmt.example.org");
    EXPECT_FALSE(settings()->verifyRequested.load());

    // Root's own peer may.
    MonitorReply reply;
    QByteArray payload;
    ASSERT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorSendLog), reply, payload));
    EXPECT_EQ(payload, "daemon log line\n");
    ASSERT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorSetPreferences, change), reply, payload));
    EXPECT_EQ(settings()->server.value, "attacker.example.net");
}

// The kernel's table names only the peers on 127.0.0.1: another account's peer on another address
// of 127/8, with the port of root's open monitor connection, is not taken for root's.
TEST_F(StatusMonitorOtherAccountTest, APeerElsewhereInTheLoopbackWithThePortOfRootsConnectionIsNotRoots)
{
    FakeStatusMonitor root(port);
    ASSERT_TRUE(root.open());

    bvtest::ChildConnection child(nobody->pw_uid, nobody->pw_gid, port, FakeStatusMonitor::request(BV::kMonitorSendLog),
                                  bvtest::ChildConnection::Mode::once, { 0x7F000002, root.socket().localPort() });
    ASSERT_TRUE(child.waitForLocalPort().has_value());
    ASSERT_TRUE(child.waitForReceived(MonitorReply::kSize));
    EXPECT_TRUE(child.finish());
    EXPECT_EQ(child.received().mid(MonitorReply::kSize), QByteArray());

    ASSERT_TRUE(root.send(FakeStatusMonitor::request(BV::kMonitorSendLog)));
    MonitorReply reply;
    QByteArray payload;
    ASSERT_TRUE(root.readReply(reply, payload));
    EXPECT_EQ(payload, "daemon log line\n");
}

TEST_F(StatusMonitorTest, AtMostSixteenConnectionsAreHeldAtOnce)
{
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    // Peers that send nothing hold their connections until the idle limit.
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int index = 0; index < BV::StatusServerSocket::kMaxConnections; ++index) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, port);
        ASSERT_TRUE(held.back()->waitForConnected(5000)) << index;
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(extra.waitForConnected(5000));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }))
        << "the seventeenth is closed at once";
    for (const auto& socket : held)
        EXPECT_EQ(socket->state(), QAbstractSocket::ConnectedState);

    // A place freed is served again.
    held.front()->abort();
    MonitorReply reply;
    QByteArray payload;
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
        return bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorGetStatus), reply, payload);
    }));
}

TEST_F(StatusMonitorOtherAccountTest, AnotherAccountHoldsAFewConnectionsAndRootIsServedThroughout)
{
    bvtest::LogCapture log(INFO);
    // Each holds a connection, and dials again at once whenever it is closed.
    std::vector<std::unique_ptr<bvtest::ChildConnection>> holders;
    for (int index = 0; index < BV::StatusServerSocket::kMaxConnections; ++index) {
        holders.push_back(std::make_unique<bvtest::ChildConnection>(nobody->pw_uid, nobody->pw_gid, port, QByteArray(),
                                                                    bvtest::ChildConnection::Mode::flood));
        ASSERT_TRUE(holders.back()->waitForLocalPort());
    }
    // Their first connections are made by now.
    bvtest::runEventLoop(500);
    for (int ask = 0; ask < 18; ++ask) {
        MonitorReply reply;
        QByteArray payload;
        EXPECT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorSendLog), reply, payload))
            << ask;
        EXPECT_EQ(payload, "daemon log line\n") << ask;
    }
    for (const auto& holder : holders)
        EXPECT_TRUE(holder->finish());
    EXPECT_TRUE(log.text().contains("connections of its uid or host are open")) << log.text().toStdString();
    EXPECT_LT(log.text().count("connections of its uid or host are open"), 3) << "one line per burst";
}

// A connection the listener cannot take for want of descriptors (another account can open many)
// stops nothing: once descriptors are free again, root's monitor is served.
TEST_F(StatusMonitorTest, AConnectionRefusedForWantOfDescriptorsLeavesTheListenerAccepting)
{
    const quint16 port = startListening();
    ASSERT_NE(port, 0);
    // The server's thread runs its event loop (which holds descriptors of its own) by now.
    auto* probe = new QObject;
    probe->moveToThread(statusServer()->workerThread());
    QMetaObject::invokeMethod(probe, [probe] { probe->deleteLater(); }, Qt::BlockingQueuedConnection);
    // The clients' sockets are made first: only the listener's accepts want new descriptors.
    std::vector<int> clients;
    for (int index = 0; index < 5; ++index)
        clients.push_back(::socket(AF_INET, SOCK_STREAM, 0));
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Every free descriptor taken: the accepts fail.
    std::vector<int> fillers;
    for (int filler = ::dup(clients.front()); filler >= 0; filler = ::dup(clients.front()))
        fillers.push_back(filler);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const int client : clients)
        EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    bvtest::runEventLoop(500);
    for (const int filler : fillers)
        ::close(filler);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    for (const int client : clients)
        ::close(client);
    // (The line about the failed accepts may be lost: the log wants a descriptor too.)
    MonitorReply reply;
    QByteArray payload;
    EXPECT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorGetStatus), reply, payload));
}

TEST_F(StatusMonitorTest, PortZeroStartsTheLinkWithoutListener)
{
    statusServer()->initWithPort(0);
    EXPECT_TRUE(statusServer()->hasUpdateControllerListener());
    EXPECT_FALSE(statusServer()->isServingMonitors());
    ASSERT_NE(statusServer()->workerThread(), nullptr);
    EXPECT_TRUE(statusServer()->workerThread()->isRunning());
    EXPECT_EQ(statusServer()->workerThread()->objectName(), "StatusServer");
    EXPECT_TRUE(dnssd.calls().isEmpty());
}

TEST_F(StatusMonitorTest, ABusyPortIsAFatalLineAndNoRegistration)
{
    bvtest::LogCapture log(INFO);
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost, 0));
    statusServer()->initWithPort(occupant.serverPort());
    EXPECT_FALSE(statusServer()->isServingMonitors());
    EXPECT_TRUE(statusServer()->hasUpdateControllerListener());
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("failed to listen on port number %1").arg(occupant.serverPort())));
    EXPECT_TRUE(dnssd.calls().isEmpty());
}

TEST_F(StatusMonitorTest, ANewPortStopsTheOldThreadFirst)
{
    const quint16 first = startListening();
    ASSERT_NE(first, 0);
    QThread* firstThread = statusServer()->workerThread();
    const quint16 second = startListening();
    ASSERT_NE(second, 0);
    EXPECT_TRUE(firstThread->isFinished());
    EXPECT_NE(statusServer()->workerThread(), firstThread);

    QTcpSocket old;
    old.connectToHost(QHostAddress::LocalHost, first);
    EXPECT_FALSE(old.waitForConnected(2000)) << "the old listener is gone";
    MonitorReply reply;
    QByteArray payload;
    EXPECT_TRUE(bvtest::askStatusMonitor(second, FakeStatusMonitor::request(BV::kMonitorGetStatus), reply, payload));

    // The old thread's end, delivered late, leaves the new objects alone.
    bvtest::drainEvents();
    EXPECT_TRUE(statusServer()->isServingMonitors());
    EXPECT_TRUE(statusServer()->hasUpdateControllerListener());
}

TEST_F(StatusMonitorTest, AThreadThatDoesNotStopIsLeftRunning)
{
    bvtest::LogCapture log(INFO);
    BV::StatusServer::setStopWaitForTests(200);
    statusServer()->initWithPort(0);
    QThread* stuck = statusServer()->workerThread();
    std::atomic<bool> release { false };
    std::atomic<bool> blocked { false };
    auto* inThread = new QObject;
    inThread->moveToThread(stuck);
    QMetaObject::invokeMethod(inThread, [&, inThread] {
        blocked = true;
        while (!release.load())
            QThread::msleep(10);
        inThread->deleteLater();
    });
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return blocked.load(); }));

    const quint16 port = startListening();
    EXPECT_NE(port, 0) << "the new thread serves";
    EXPECT_TRUE(log.has("FATAL", "StatusServer: the worker thread did not stop within 200 ms and is left running"));
    EXPECT_TRUE(stuck->isRunning());

    release = true;
    ASSERT_TRUE(stuck->wait(10000));
    // Its end touches nothing of the new thread.
    bvtest::drainEvents();
    EXPECT_TRUE(statusServer()->isServingMonitors());
    MonitorReply reply;
    QByteArray payload;
    EXPECT_TRUE(bvtest::askStatusMonitor(port, FakeStatusMonitor::request(BV::kMonitorGetStatus), reply, payload));
}

} // namespace
