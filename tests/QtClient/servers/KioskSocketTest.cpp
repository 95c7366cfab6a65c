// The daemon's end of a kiosk connection, fed by hand-written frames over real loopback
// connections: framing and its limit, the kinds it takes and refuses, the answers, the web
// look-ups against the HTTPS test server, the check of the user a client names (with clients
// that run as other users), name changes and handles.

#include "QtClient/servers/KioskSocket.h"
#include "QtClient/servers/KioskWebLookups.h"

#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/BVOneRestClient.h"
#include "core/system/ClientFingerprint.h"
#include "core/transport/KioskFrameLimit.h"
#include "platform/ConsoleUser.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/ChildConnection.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/QtPrinters.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

namespace {

namespace frames = bvtest::kioskframes;
using bvtest::FakeKioskClient;

// Counts the kiosk's install requests as the main controller would.
class CountingController : public BV::ControllerServices {
public:
    CountingController() { BV::ControllerServices::setRegistered(this); }
    ~CountingController() override { BV::ControllerServices::setRegistered(nullptr); }
    void rebootNow(bool) override {}
    bool isImagingMode() const override { return false; }
    QString replaceCacheValues(const QString& text) const override { return text; }
    void reportKioskAppRequest(KioskAppRequest request) override { reports.append(request); }

    QList<KioskAppRequest> reports;
};

// What the sockets emitted, in order, as "signal:argument" texts, and the requests.
struct Recorder {
    QStringList events;
    QList<gpb_kiosk::Request> requests;
    QList<quint64> notificationClients;
    int finished = 0;
};

class KioskSocketTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The items the change requests name.
        for (quint32 revision : { 1, 2, 3 })
            offered.add_fileset()->set_fileset_revision_id(revision);
        ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&listener, &QTcpServer::newConnection, [this] {
            while (listener.hasPendingConnections())
                adopt(new KioskSocket(&listener, &offered, &lookups));
        });
    }

    void adopt(KioskSocket* socket)
    {
        sockets.append(socket);
        QObject::connect(socket, &KioskSocket::requestReceived, [this](const gpb_kiosk::Request& request) {
            recorder.requests.append(request);
            recorder.events.append(QStringLiteral("request:") + QString::fromStdString(request.logged_in_user_name()));
        });
        QObject::connect(socket, &KioskSocket::loggedInUserChanged,
                         [this](const QString& user) { recorder.events.append(QStringLiteral("login:") + user); });
        QObject::connect(socket, &KioskSocket::finishedUserSession,
                         [this](const QString& user) { recorder.events.append(QStringLiteral("logout:") + user); });
        QObject::connect(socket, &KioskSocket::userNotificationsRequested,
                         [this](quint64 client, int requestId, const QString& user) {
                             recorder.notificationClients.append(client);
                             recorder.events.append(QStringLiteral("notifications:%1:%2").arg(requestId).arg(user));
                         });
        QObject::connect(socket, &KioskSocket::userNotificationAcknowledged, [this](int messageId, const QString& user) {
            recorder.events.append(QStringLiteral("ack:%1:%2").arg(messageId).arg(user));
        });
        QObject::connect(socket, &KioskSocket::geoLocationError, [this](QGeoPositionInfoSource::Error error) {
            recorder.events.append(QStringLiteral("geoError:%1").arg(int(error)));
        });
        QObject::connect(socket, &KioskSocket::geoLocationUpdated, [this](const QGeoPositionInfo& position) {
            recorder.events.append(QStringLiteral("geo:%1").arg(position.coordinate().latitude()));
        });
        // As the listener thread does: removed and deleted after the current event.
        QObject::connect(socket, &KioskSocket::finished, [this](KioskSocket* finished) {
            ++recorder.finished;
            finished->deleteLater();
        });
    }

    // Connects the client and waits for its socket on the daemon's side.
    KioskSocket* connect(FakeKioskClient& client)
    {
        const qsizetype before = sockets.size();
        if (!client.connectTo(listener.serverPort()))
            return nullptr;
        if (!bvtest::runEventLoopUntil([&] { return sockets.size() > before; }))
            return nullptr;
        return sockets.last();
    }

    quint16 port() const { return listener.serverPort(); }

    gpb_kiosk::ControllerState offered;
    // Shared by the sockets, as the listener thread's are; made before them, gone after them.
    KioskWebLookups lookups;
    QTcpServer listener;
    QList<QPointer<KioskSocket>> sockets;
    Recorder recorder;
};

QByteArray installFrame(int revision)
{
    return frames::envelopeFrame("installReq", "installReq",
                                 QByteArray(R"({"filesets": [{"filesetRevisionId": )") + QByteArray::number(revision)
                                     + "}]}");
}

QByteArray namingFrame(const QByteArray& user, bool loggedOut = false)
{
    QByteArray payload = R"({"loggedInUserName": ")" + user + '"';
    if (loggedOut)
        payload += R"(, "hasLoggedOut": true)";
    return frames::envelopeFrame("filesetReq", "filesetReq", payload + '}');
}

QByteArray notificationsFrame(int requestId, const QByteArray& user)
{
    return frames::envelopeFrame("getUserNotificationsReq", "getUserNotificationsReq",
                                 QByteArray(R"({"requestId": )") + QByteArray::number(requestId)
                                     + R"(, "username": ")" + user + "\"}");
}

QByteArray ackFrame(int messageId, const QByteArray& user)
{
    return frames::envelopeFrame("ackUserNotificationReq", "ackUserNotificationReq",
                                 QByteArray(R"({"messageId": )") + QByteArray::number(messageId)
                                     + R"(, "username": ")" + user + "\"}");
}

QList<quint32> revisionsOf(const gpb_kiosk::Request& request)
{
    QList<quint32> revisions;
    for (const gpb_kiosk::KioskFileset& fileset : request.filesets_to_modify())
        revisions.append(fileset.fileset_revision_id());
    return revisions;
}

TEST_F(KioskSocketTest, TwoFramesInOneSegmentAreHandledInOrder)
{
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(installFrame(11) + installFrame(12));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
    // Both in the one read that saw the segment.
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_EQ(revisionsOf(recorder.requests[0]), QList<quint32> { 11 });
    EXPECT_EQ(revisionsOf(recorder.requests[1]), QList<quint32> { 12 });
}

TEST_F(KioskSocketTest, AFrameByteByByteIsHandledOnceAtItsLastByte)
{
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    const QByteArray frame = installFrame(21);
    client.sendByteByByte(frame.chopped(1));
    bvtest::runEventLoop(50);
    EXPECT_TRUE(recorder.requests.isEmpty());
    client.send(frame.right(1));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
    bvtest::runEventLoop(50);
    ASSERT_EQ(recorder.requests.size(), 1);
    EXPECT_EQ(revisionsOf(recorder.requests[0]), QList<quint32> { 21 });
}

TEST_F(KioskSocketTest, AFrameThatIsNotJsonIsDroppedAndTheNextRead)
{
    bvtest::LogCapture log;
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(frames::frame("this is { not JSON") + frames::frame("[1, 2]") + installFrame(31));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
    EXPECT_EQ(revisionsOf(recorder.requests[0]), QList<quint32> { 31 });
    EXPECT_EQ(log.messagesOf("FATAL"),
              QStringList({ "Error while reading request from kiosk, status = 2",
                            "Error while reading request from kiosk, status = 2" }));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(recorder.finished, 0);
}

TEST_F(KioskSocketTest, ACutFrameAndACloseHandleNothing)
{
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    const QByteArray frame = installFrame(41);
    client.send(frame.left(frame.size() - 5));
    client.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
    bvtest::runEventLoop(20);
    EXPECT_TRUE(recorder.requests.isEmpty());
    EXPECT_TRUE(sockets.last().isNull()) << "deleted after it finished";
}

TEST_F(KioskSocketTest, TheFrameLimit)
{
    bvtest::LogCapture log;
    // A frame of exactly the limit is read (whitespace fills the JSON text up to it).
    {
        FakeKioskClient client;
        ASSERT_NE(connect(client), nullptr);
        QByteArray body = frames::envelope("installReq", "installReq", R"({"filesets": [{"filesetRevisionId": 51}]})");
        body += QByteArray(static_cast<qsizetype>(BV::kKioskMaxFrameSize) - body.size(), ' ');
        client.send(frames::frame(body));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
        EXPECT_EQ(revisionsOf(recorder.requests[0]), QList<quint32> { 51 });
        EXPECT_TRUE(client.isConnected());
        client.close();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished == 1; }));
        recorder.finished = 0;
    }
    // One byte more closes the connection at its header.
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(frames::header(BV::kKioskMaxFrameSize + 1) + "{");
    EXPECT_TRUE(client.waitForDisconnected());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.finished >= 1; }));
    EXPECT_TRUE(log.messagesOf("FATAL").contains("Kiosk frame of 16777217 bytes exceeds the limit of 16777216"));
    EXPECT_EQ(recorder.requests.size(), 1);
}

TEST_F(KioskSocketTest, KindsTheDaemonDoesNotTake)
{
    // The status map's fingerprint is made before the log is watched.
    BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    bvtest::LogCapture log;
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    struct Case {
        QByteArray kind;
        // The WARN line's number, or -1 for none.
        int warned;
    };
    const QList<Case> cases = {
        { "controllerState", 0 },       { "geoLocationReq", 5 },    { "startTvSessionRequest", 7 },
        { "getUserNotificationsResp", 13 }, { "newUserNotifications", 15 }, { "clientStatusResp", 17 },
        { "verifyResp", 19 },           { "httpGetResp", 21 },      { "2", -1 },
        { "3", -1 },                    { "4", -1 },                { "11", -1 },
        { "22", -1 },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.kind.constData());
        const qsizetype before = log.messages().size();
        client.send(frames::envelopeFrame(testCase.kind));
        // A status request behind it shows the frame was read.
        const qsizetype answers = client.receivedOfType(gpb_kiosk::clientStatusResp).size();
        client.send(frames::envelopeFrame("clientStatusReq", "clientStatusReq", R"({"requestId": 1})"));
        ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, answers + 1));
        const QStringList logged = log.messages().mid(before);
        if (testCase.warned >= 0)
            EXPECT_EQ(logged, QStringList { QStringLiteral("WARN|KioskServer received unexpected message type: %1").arg(testCase.warned) });
        else
            EXPECT_EQ(logged, QStringList());
    }
    EXPECT_TRUE(recorder.events.isEmpty());
    // Nothing but the status answers came back.
    EXPECT_EQ(client.received().size(), client.receivedOfType(gpb_kiosk::clientStatusResp).size());
}

TEST_F(KioskSocketTest, ChangeRequestsTakeTheTargetStatusAndAreCounted)
{
    CountingController controller;
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    using Kind = BV::ControllerServices::KioskAppRequest;
    struct Case {
        QByteArray kind;
        gpb_kiosk::KioskFileset_Status status;
        Kind counted;
    };
    const QList<Case> cases = {
        { "installReq", gpb_kiosk::KioskFileset_Status_INSTALLED, Kind::install },
        { "uninstallReq", gpb_kiosk::KioskFileset_Status_NOT_INSTALLED, Kind::uninstall },
        { "reinstallReq", gpb_kiosk::KioskFileset_Status_REINSTALL, Kind::reinstall },
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.kind.constData());
        recorder.requests.clear();
        controller.reports.clear();
        client.send(frames::envelopeFrame(testCase.kind, testCase.kind,
                                          R"({"filesets": [{"filesetRevisionId": 1, "status": "INSTALL_FAILED", "progress": 0.5},
                                                           {"filesetRevisionId": 2, "updateAvailable": true},
                                                           {"filesetRevisionId": 3, "unknownMember": 4}]})"));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
        ASSERT_EQ(recorder.requests.size(), 1);
        const gpb_kiosk::Request& request = recorder.requests[0];
        EXPECT_EQ(revisionsOf(request), (QList<quint32> { 1, 2, 3 }));
        for (const gpb_kiosk::KioskFileset& fileset : request.filesets_to_modify())
            EXPECT_EQ(fileset.status(), testCase.status);
        EXPECT_EQ(request.filesets_to_modify(0).progress(), 0.5f);
        EXPECT_TRUE(request.filesets_to_modify(1).update_available());
        EXPECT_FALSE(request.has_has_logged_out());
        EXPECT_EQ(request.logged_in_user_name(), "");
        EXPECT_EQ(controller.reports, QList<Kind> { testCase.counted });
    }
}

QByteArray changeFrame(const QByteArray& kind, const QList<int>& revisions)
{
    QByteArray list;
    for (int revision : revisions)
        list += (list.isEmpty() ? "" : ", ") + QByteArray(R"({"filesetRevisionId": )") + QByteArray::number(revision) + '}';
    return frames::envelopeFrame(kind, kind, R"({"filesets": [)" + list + "]}");
}

TEST_F(KioskSocketTest, ChangesTheItemsOwnFlagsForbidAreRefusedWithTheUidAndItem)
{
    offered.Clear();
    auto offer = [this](quint32 revision, const char* title) {
        gpb_kiosk::KioskFileset* item = offered.add_fileset();
        item->set_fileset_revision_id(revision);
        item->mutable_kiosk_info()->set_title(title);
        return item;
    };
    offer(1, "Editor")->set_installability(gpb_kiosk::KioskFileset_KiokInstallability_Installed);
    offer(2, "Driver")->set_uninstallability(gpb_kiosk::KioskFileset_KiokInstallability_NotUninstallable);
    offer(3, "Runtime")->set_uninstallability(gpb_kiosk::KioskFileset_KiokInstallability_DependentIsInstalled);
    offer(4, "Store App")->set_reinstallability(gpb_kiosk::KioskFileset_KiokInstallability_VPPNotReinstallable);
    offer(5, "Browser");
    offered.add_profiles()->set_fs_id(6);

    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    struct Case {
        QByteArray frame;
        QList<quint32> taken; // empty: no request
        QStringList warned;
    };
    const QList<Case> cases = {
        { changeFrame("installReq", { 1, 5 }), { 5 },
          { R"(KioskServer refused INSTALLED of item 1 "Editor" from the client of uid 0: Installed)" } },
        { changeFrame("uninstallReq", { 2, 3, 5 }), { 5 },
          { R"(KioskServer refused NOT_INSTALLED of item 2 "Driver" from the client of uid 0: NotUninstallable)",
            R"(KioskServer refused NOT_INSTALLED of item 3 "Runtime" from the client of uid 0: DependentIsInstalled)" } },
        { changeFrame("reinstallReq", { 4 }), {},
          { R"(KioskServer refused REINSTALL of item 4 "Store App" from the client of uid 0: VPPNotReinstallable)" } },
        // The profile and an item the state does not know carry no flags of their own.
        { changeFrame("installReq", { 6, 9 }), { 6, 9 }, {} },
        // The change a fileset request names follows the same flags.
        { frames::envelopeFrame("filesetReq", "filesetReq",
                                R"({"filesetsToModify": [{"filesetRevisionId": 1, "status": "INSTALLED"},
                                                         {"filesetRevisionId": 2, "status": "INSTALL_FAILED"}]})"),
          { 2 },
          { R"(KioskServer refused INSTALLED of item 1 "Editor" from the client of uid 0: Installed)" } },
        // More items than the state offers: refused whole, before any is looked at.
        { changeFrame("installReq", { 5, 5, 5, 5, 5, 5, 5 }), {},
          { "KioskServer refused a request for 7 items from the client of uid 0: 6 are offered" } },
    };
    bvtest::LogCapture log(WARN);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.frame.constData());
        recorder.requests.clear();
        const qsizetype seen = log.messagesOf("WARN").size();
        client.send(test.frame + frames::envelopeFrame("clientStatusReq", "clientStatusReq", "{}"));
        const int answered = client.receivedOfType(gpb_kiosk::clientStatusResp).size();
        ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, answered + 1));
        if (test.taken.isEmpty()) {
            EXPECT_TRUE(recorder.requests.isEmpty());
        } else {
            ASSERT_EQ(recorder.requests.size(), 1);
            EXPECT_EQ(revisionsOf(recorder.requests[0]), test.taken);
        }
        EXPECT_EQ(log.messagesOf("WARN").mid(seen), test.warned);
    }
}

TEST_F(KioskSocketTest, AnEmptyNameIsNoUser)
{
    FakeKioskClient client;
    KioskSocket* socket = connect(client);
    ASSERT_NE(socket, nullptr);
    client.send(namingFrame("root") + namingFrame("") + installFrame(1));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.requests.size() == 3; }));
    EXPECT_EQ(socket->userName(), "root");
    client.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.events.contains("logout:root"); }));
    EXPECT_EQ(recorder.events, QStringList({ "login:root", "request:root", "request:", "request:root", "logout:root" }));
}

TEST_F(KioskSocketTest, VerifyAndStatusAreAnswered)
{
    BV::PrefManager* settings = BV::BVSingleton<BV::PrefManager>::instance();
    settings->verifyRequested.store(false);
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    status->setFileName(QStringLiteral("Office.pkg"));
    status->modelNumber = 7;

    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(frames::envelopeFrame("verifyReq") + frames::envelopeFrame("verifyReq", "verifyReq", R"({"requestId": 9})")
                + frames::envelopeFrame("clientStatusReq", "clientStatusReq", R"({"requestId": 33})"));
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, 1));
    EXPECT_TRUE(settings->verifyRequested.load());
    const QList<gpb_kiosk::MsgWrapper> verified = client.receivedOfType(gpb_kiosk::verifyResp);
    ASSERT_EQ(verified.size(), 2);
    EXPECT_TRUE(verified[0].verifyresp().has_requestid());
    EXPECT_EQ(verified[0].verifyresp().requestid(), 0);
    EXPECT_EQ(verified[1].verifyresp().requestid(), 9);

    const gpb_kiosk::ClientStatusResp answer = client.receivedOfType(gpb_kiosk::clientStatusResp)[0].clientstatusresp();
    EXPECT_EQ(answer.requestid(), 33);
    const QByteArray json = QByteArray::fromStdString(answer.clientstatusjson());
    const QJsonObject map = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(map.size(), 23);
    EXPECT_EQ(map.value("fileName").toString(), "Office.pkg");
    EXPECT_EQ(map.value("modelNumber").toInt(), 7);
    EXPECT_EQ(QJsonDocument(map).toJson(QJsonDocument::Compact), json) << "compact";
}

TEST_F(KioskSocketTest, NotificationsAndLocationAnswers)
{
    FakeKioskClient client;
    KioskSocket* socket = connect(client);
    ASSERT_NE(socket, nullptr);
    client.send(notificationsFrame(4, "root") + ackFrame(8, "root")
                + frames::envelopeFrame("getUserNotificationsReq", "getUserNotificationsReq", R"({"requestId": 5})")
                + frames::envelopeFrame("geoLocationResp", "geoLocationResp",
                                        R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": 8.5, "altitude": 400})")
                + frames::envelopeFrame("geoLocationResp", "geoLocationResp",
                                        R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": 8.5})"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.events.size() >= 4; }));
    EXPECT_EQ(recorder.events, QStringList({ "notifications:4:root", "ack:8:root", "geo:47.5",
                                             QStringLiteral("geoError:%1").arg(int(QGeoPositionInfoSource::UnknownSourceError)) }));
    EXPECT_EQ(recorder.notificationClients, QList<quint64> { socket->handle() });

    ASSERT_TRUE(socket->sendUserNotifications(4, { notifications::Message(3, QJsonObject { { "title", "Hello" } }) }));
    ASSERT_TRUE(socket->sendNewUserNotifications());
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::newUserNotifications, 1));
    const gpb_kiosk::GetUserNotificationsResp answer =
        client.receivedOfType(gpb_kiosk::getUserNotificationsResp).value(0).getusernotificationsresp();
    EXPECT_EQ(answer.requestid(), 4);
    ASSERT_EQ(answer.notifications_size(), 1);
    EXPECT_EQ(answer.notifications(0).messageid(), 3);
    EXPECT_EQ(answer.notifications(0).jsonmessage(), "{\n    \"title\": \"Hello\"\n}\n");
}

TEST_F(KioskSocketTest, AClientsWaitingNotificationRequestsAreBounded)
{
    constexpr int kept = KioskSocket::kMaxWaitingNotificationRequests;
    const QByteArray statusFrame = frames::envelopeFrame("clientStatusReq", "clientStatusReq", R"({"requestId": 1})");
    const auto passedOn = [&] { return recorder.events.filter(QStringLiteral("notifications:")).size(); };
    bvtest::LogCapture log;
    FakeKioskClient client;
    KioskSocket* socket = connect(client);
    ASSERT_NE(socket, nullptr);
    QByteArray flood;
    for (int id = 1; id <= 30; ++id)
        flood += notificationsFrame(id, "root");
    // Read after the flood: answered once the flood has been read.
    client.send(flood + statusFrame);
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, 1));
    bvtest::drainEvents();
    EXPECT_EQ(passedOn(), kept);
    EXPECT_EQ(recorder.events.value(kept - 1), QStringLiteral("notifications:%1:root").arg(kept));
    EXPECT_EQ(log.messagesOf("WARN").filter("KioskServer dropped a notifications request from the client of uid 0").size(), 1)
        << "one line for the burst";

    // An answer makes room for one more.
    ASSERT_TRUE(socket->sendUserNotifications(1, {}));
    client.send(notificationsFrame(31, "root") + notificationsFrame(32, "root") + statusFrame);
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, 2));
    bvtest::drainEvents();
    EXPECT_EQ(passedOn(), kept + 1);
    EXPECT_EQ(recorder.events.last(), "notifications:31:root");
}

TEST_F(KioskSocketTest, ANotificationRequestNeverAnsweredStopsCountingAfterAWhile)
{
    KioskSocket::setNotificationAnswerWaitForTests(std::chrono::milliseconds(300));
    const auto passedOn = [&] { return recorder.events.filter(QStringLiteral("notifications:")).size(); };
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    QByteArray requests;
    for (int id = 1; id <= KioskSocket::kMaxWaitingNotificationRequests + 1; ++id)
        requests += notificationsFrame(id, "root");
    client.send(requests);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return passedOn() == KioskSocket::kMaxWaitingNotificationRequests; }));
    bvtest::runEventLoop(400);
    client.send(notificationsFrame(99, "root"));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.events.last() == "notifications:99:root"; }));
    KioskSocket::setNotificationAnswerWaitForTests(std::chrono::milliseconds(15000));
}

// The web look-ups against the HTTPS test server.
class KioskSocketHttpTest : public KioskSocketTest {
protected:
    void SetUp() override
    {
        KioskSocketTest::SetUp();
        ASSERT_TRUE(server.start());
        bvtest::trustInDefaultConfiguration(server.caCertificates());
        BVOneRestClient::instance()->configure(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("s3cret"),
                                               false);
        fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
    }

    QByteArray httpGetFrame(int requestId, const QByteArray& kind)
    {
        return frames::envelopeFrame("httpGetReq", "httpGetReq",
                                     QByteArray(R"({"requestId": )") + QByteArray::number(requestId) + R"(, "kind": ")"
                                         + kind + "\"}");
    }

    // Connects both clients and has the first's request of the kind (id 1) reach the service.
    void startLookUp(FakeKioskClient& first, FakeKioskClient& second, const QByteArray& kind)
    {
        ASSERT_NE(connect(first), nullptr);
        ASSERT_NE(connect(second), nullptr);
        first.send(httpGetFrame(1, kind));
        // The first request of the process starts the network thread and loads the trust store,
        // which takes long on a loaded machine.
        ASSERT_TRUE(server.waitForRequestCount(1, 4 * bvtest::kGenerousWaitMs));
    }

    bvtest::TestCertificates certificates { bvtest::testPath(QStringLiteral("certs")) };
    bvtest::HttpsTestServer server { certificates };
    QString fingerprint;
};

TEST_F(KioskSocketHttpTest, TheThreeLookUpsAnswerWithTheBody)
{
    server.route("GET", "/kiosk/v2/desktop/" + fingerprint.toUtf8() + "/information",
                 bvtest::ScriptedReply::json(200, R"({"name":"Kiosk"})"));
    server.route("GET", "/kiosk/v2/desktop/" + fingerprint.toUtf8() + "/users-to-invite",
                 bvtest::ScriptedReply::json(200, R"([{"user":"amy"}])"));
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::json(200, R"({"organization":"Example"})"));
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(httpGetFrame(1, "get_general_information") + httpGetFrame(2, "get_users_to_invite")
                + httpGetFrame(3, "get_organization_information"));
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::httpGetResp, 3));
    QMap<int, QByteArray> bodies;
    for (const gpb_kiosk::MsgWrapper& envelope : client.receivedOfType(gpb_kiosk::httpGetResp)) {
        EXPECT_FALSE(envelope.httpgetresp().has_error());
        bodies.insert(envelope.httpgetresp().requestid(), QByteArray::fromStdString(envelope.httpgetresp().body()));
    }
    EXPECT_EQ(bodies, (QMap<int, QByteArray> { { 1, R"({"name":"Kiosk"})" }, { 2, R"([{"user":"amy"}])" },
                                               { 3, R"({"organization":"Example"})" } }));
}

TEST_F(KioskSocketHttpTest, AnUnreachableServiceAnswersWithTheError)
{
    const quint16 closed = bvtest::freeLoopbackPort();
    BVOneRestClient::instance()->configure(QStringLiteral("127.0.0.1"), closed, QStringLiteral("s3cret"), false);
    bvtest::LogCapture log;
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(httpGetFrame(6, "get_general_information"));
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::httpGetResp, 1));
    const gpb_kiosk::HttpGetResp answer = client.receivedOfType(gpb_kiosk::httpGetResp)[0].httpgetresp();
    EXPECT_EQ(answer.requestid(), 6);
    EXPECT_FALSE(answer.error().empty());
    EXPECT_FALSE(answer.has_body());
    EXPECT_TRUE(log.messagesOf("FATAL").value(0).startsWith("[KioskServer] Request failed: "));
}

TEST_F(KioskSocketHttpTest, AClientGoneMidLookUpGetsNothingAndNothingIsLogged)
{
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::stalling());
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(httpGetFrame(7, "get_organization_information"));
    // The first request of the process starts the network thread and loads the trust store,
    // which takes long on a loaded machine.
    ASSERT_TRUE(server.waitForRequestCount(1, 4 * bvtest::kGenerousWaitMs));
    bvtest::LogCapture log(DEBUG);
    client.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sockets.last().isNull(); }));
    bvtest::runEventLoop(100);
    for (const QString& message : log.messages())
        EXPECT_FALSE(message.contains("[KioskServer]")) << message.toStdString();
}

TEST_F(KioskSocketHttpTest, AnUnknownKindIsLoggedAndNotAnswered)
{
    bvtest::LogCapture log;
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(httpGetFrame(8, "get_everything")
                + frames::envelopeFrame("clientStatusReq", "clientStatusReq", R"({"requestId": 1})"));
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::clientStatusResp, 1));
    bvtest::runEventLoop(50);
    EXPECT_TRUE(client.receivedOfType(gpb_kiosk::httpGetResp).isEmpty());
    EXPECT_EQ(log.messagesOf("FATAL"), QStringList { "Unknown request received from Kiosk: get_everything" });
    EXPECT_EQ(server.requestCount(), 0);
}

// The answers of the kind the client received: request id to body, or to "error:" and the error.
QMap<int, QByteArray> lookUpAnswers(const FakeKioskClient& client)
{
    QMap<int, QByteArray> answers;
    for (const gpb_kiosk::MsgWrapper& envelope : client.receivedOfType(gpb_kiosk::httpGetResp)) {
        const gpb_kiosk::HttpGetResp& answer = envelope.httpgetresp();
        answers.insert(answer.requestid(), answer.has_error() ? "error:" + QByteArray::fromStdString(answer.error())
                                                              : QByteArray::fromStdString(answer.body()));
    }
    return answers;
}

TEST_F(KioskSocketHttpTest, RequestsOfOneKindWaitForOneLookUpAndShareItsAnswer)
{
    const QByteArray information = "/kiosk/v2/desktop/" + fingerprint.toUtf8() + "/information";
    bvtest::ScriptedReply slow = bvtest::ScriptedReply::json(200, R"({"name":"Kiosk"})");
    slow.delayMs = 3000;
    server.route("GET", information, slow);
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::json(200, R"({"organization":"Example"})"));
    FakeKioskClient first;
    FakeKioskClient second;
    ASSERT_NO_FATAL_FAILURE(startLookUp(first, second, "get_general_information"));
    first.send(httpGetFrame(2, "get_general_information"));
    second.send(httpGetFrame(1, "get_general_information") + httpGetFrame(3, "get_organization_information"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return lookUpAnswers(first).size() == 2 && lookUpAnswers(second).size() == 2; }));
    EXPECT_EQ(lookUpAnswers(first), (QMap<int, QByteArray> { { 1, R"({"name":"Kiosk"})" }, { 2, R"({"name":"Kiosk"})" } }));
    EXPECT_EQ(lookUpAnswers(second),
              (QMap<int, QByteArray> { { 1, R"({"name":"Kiosk"})" }, { 3, R"({"organization":"Example"})" } }));
    EXPECT_EQ(server.requestCount(), 2) << "one look-up of each kind";
    EXPECT_EQ(lookups.inFlight(), 0);

    // Once answered, the next request of the kind looks up again.
    first.send(httpGetFrame(4, "get_general_information"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return lookUpAnswers(first).contains(4); }));
    EXPECT_EQ(server.requestCount(), 3);
}

TEST_F(KioskSocketHttpTest, AClientsWaitingLookUpsAreBoundedAndTheRestRefusedAtOnce)
{
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::stalling());
    bvtest::LogCapture log;
    FakeKioskClient client;
    FakeKioskClient other;
    ASSERT_NE(connect(client), nullptr);
    ASSERT_NE(connect(other), nullptr);
    QByteArray flood;
    for (int id = 1; id <= 50; ++id)
        flood += httpGetFrame(id, "get_organization_information");
    client.send(flood);
    constexpr int kept = KioskWebLookups::kMaxWaitingPerClient;
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::httpGetResp, 50 - kept));
    QMap<int, QByteArray> refused;
    for (int id = kept + 1; id <= 50; ++id)
        refused.insert(id, QByteArray("error:") + KioskSocket::kLookUpsRefused);
    EXPECT_EQ(lookUpAnswers(client), refused) << "the first ones wait";
    EXPECT_EQ(log.messagesOf("WARN").filter("KioskServer refused a web look-up from the client of uid 0").size(), 1)
        << "one line for the burst";
    EXPECT_EQ(lookups.waitingOf(sockets[0]), kept);

    // Another client's share is its own.
    other.send(httpGetFrame(7, "get_organization_information"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return lookups.waitingOf(sockets[1]) == 1; }));
    EXPECT_TRUE(other.receivedOfType(gpb_kiosk::httpGetResp).isEmpty());
    EXPECT_LE(server.requestCount(), 1) << "one look-up for all of them";
}

TEST_F(KioskSocketHttpTest, ALookUpIsAbortedWhenTheLastClientWaitingForItGoes)
{
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::stalling());
    FakeKioskClient first;
    FakeKioskClient second;
    ASSERT_NO_FATAL_FAILURE(startLookUp(first, second, "get_organization_information"));
    second.send(httpGetFrame(2, "get_organization_information"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return lookups.waitingOf(sockets[1]) == 1; }));

    first.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sockets[0].isNull(); }));
    EXPECT_EQ(lookups.inFlight(), 1) << "the second client still waits";
    second.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sockets[1].isNull(); }));
    EXPECT_EQ(lookups.inFlight(), 0);

    // A later client's request is a look-up of its own, not the abandoned one.
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::json(200, R"({"organization":"Example"})"));
    FakeKioskClient third;
    ASSERT_NE(connect(third), nullptr);
    third.send(httpGetFrame(3, "get_organization_information"));
    ASSERT_TRUE(third.waitForReceivedOfType(gpb_kiosk::httpGetResp, 1));
    EXPECT_EQ(lookUpAnswers(third), (QMap<int, QByteArray> { { 3, R"({"organization":"Example"})" } }));
    EXPECT_EQ(server.requestCount(), 2);
}

TEST_F(KioskSocketHttpTest, ALookUpThatTakesTooLongIsAbandonedAndTheNextLooksUpAgain)
{
    const bvtest::ScriptedReply answered = bvtest::ScriptedReply::json(200, R"({"organization":"Example"})");
    server.route("GET", "/api/organization_info", answered);
    FakeKioskClient first;
    FakeKioskClient second;
    // Started once: the first request of the process starts the network thread.
    ASSERT_NO_FATAL_FAILURE(startLookUp(first, second, "get_organization_information"));
    ASSERT_TRUE(first.waitForReceivedOfType(gpb_kiosk::httpGetResp, 1));

    KioskWebLookups::setTimeLimitForTests(std::chrono::milliseconds(500));
    server.route("GET", "/api/organization_info", bvtest::ScriptedReply::stalling());
    bvtest::LogCapture log;
    first.send(httpGetFrame(2, "get_organization_information"));
    second.send(httpGetFrame(3, "get_organization_information"));
    ASSERT_TRUE(first.waitForReceivedOfType(gpb_kiosk::httpGetResp, 2));
    ASSERT_TRUE(second.waitForReceivedOfType(gpb_kiosk::httpGetResp, 1));
    const QByteArray timedOut = QByteArray("error:") + KioskWebLookups::kTimedOut;
    EXPECT_EQ(lookUpAnswers(first).value(2), timedOut);
    EXPECT_EQ(lookUpAnswers(second), (QMap<int, QByteArray> { { 3, timedOut } }));
    const QStringList warnings = log.messagesOf("WARN");
    EXPECT_FALSE(warnings.isEmpty());
    for (const QString& warning : warnings)
        EXPECT_EQ(warning, "[KioskServer] A web look-up took more than 500 ms, abandoned");
    EXPECT_EQ(lookups.waitingOf(sockets[0]), 0);
    KioskWebLookups::setTimeLimitForTests(std::chrono::milliseconds(30000));

    server.route("GET", "/api/organization_info", answered);
    first.send(httpGetFrame(4, "get_organization_information"));
    ASSERT_TRUE(first.waitForReceivedOfType(gpb_kiosk::httpGetResp, 3));
    EXPECT_EQ(lookUpAnswers(first).value(4), R"({"organization":"Example"})");
    EXPECT_EQ(lookups.inFlight(), 0);
}

// Clients that run as other users, in child processes.
class KioskSocketPeerTest : public KioskSocketTest {
protected:
    void SetUp() override
    {
        if (::getuid() != 0)
            GTEST_SKIP() << "needs root to run clients as other users";
        KioskSocketTest::SetUp();
        const passwd* account = ::getpwnam("nobody");
        ASSERT_NE(account, nullptr);
        nobody = { account->pw_uid, account->pw_gid, QByteArray(account->pw_name) };
    }

    // Runs a client as the user that sends the bytes and waits until its socket read them all
    // (a status request at the end is answered last); what it received.
    QList<gpb_kiosk::MsgWrapper> exchange(uid_t uid, gid_t gid, const QByteArray& bytes)
    {
        bvtest::ChildConnection child(uid, gid, port(),
                                      bytes + frames::envelopeFrame("clientStatusReq", "clientStatusReq", "{}"));
        EXPECT_TRUE(child.waitForLocalPort().has_value());
        EXPECT_TRUE(bvtest::runEventLoopUntil([&] {
            const QList<gpb_kiosk::MsgWrapper> envelopes = FakeKioskClient::envelopesIn(child.received());
            return !envelopes.isEmpty() && envelopes.last().msgtype() == gpb_kiosk::clientStatusResp;
        }));
        peerUid = sockets.isEmpty() || !sockets.last() ? std::nullopt : sockets.last()->peerUid();
        const QList<gpb_kiosk::MsgWrapper> envelopes = FakeKioskClient::envelopesIn(child.received());
        EXPECT_TRUE(child.finish());
        return envelopes;
    }

    struct Account {
        uid_t uid = 0;
        gid_t gid = 0;
        QByteArray name;
    };
    Account nobody;
    std::optional<quint32> peerUid;
};

TEST_F(KioskSocketPeerTest, AClientNamingAnotherUserIsRefused)
{
    ASSERT_NE(::getpwnam("daemon"), nullptr);
    bvtest::LogCapture log;
    for (const QByteArray& user : { QByteArray("root"), QByteArray("daemon") }) {
        SCOPED_TRACE(user.constData());
        // Each user's refusals are a burst of their own.
        BV::LocalPeers::endRefusalBurstsForTests();
        const qsizetype warned = log.messagesOf("WARN").size();
        recorder = {};
        const QList<gpb_kiosk::MsgWrapper> answers =
            exchange(nobody.uid, nobody.gid,
                     namingFrame(user) + namingFrame(user, true) + notificationsFrame(2, user) + ackFrame(3, user));
        EXPECT_EQ(peerUid, nobody.uid);
        // No session, no logout flag, no notifications, no acknowledgement.
        EXPECT_EQ(recorder.events, QStringList());
        EXPECT_EQ(answers.size(), 1);
        EXPECT_EQ(log.messagesOf("WARN").size() - warned, 4) << log.messagesOf("WARN").join('\n').toStdString();
    }
}

TEST_F(KioskSocketPeerTest, AClientNamingItsOwnUserIsServed)
{
    const QByteArray name = nobody.name;
    // Its logout report counts because it is the console's user.
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), name + '\n'));
    exchange(nobody.uid, nobody.gid, namingFrame(name) + notificationsFrame(2, name) + ackFrame(3, name)
                                                 + namingFrame(name, true));
    bvtest::runEventLoopUntil([&] { return recorder.events.contains("logout:" + name); });
    EXPECT_EQ(recorder.events, QStringList({ "login:" + name, "request:" + name, "notifications:2:" + name,
                                             "ack:3:" + name, "request:" + name, "logout:" + name }));
    ASSERT_EQ(recorder.requests.size(), 2);
    EXPECT_TRUE(recorder.requests[1].has_logged_out());
}

TEST_F(KioskSocketPeerTest, NamesThatNoClientMayGive)
{
    // Even root's client: no such account, or a path.
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    EXPECT_EQ(sockets.last()->peerUid(), 0u);
    bvtest::LogCapture log;
    client.send(namingFrame("no-such-user-here") + namingFrame("../root") + namingFrame("root/x")
                + notificationsFrame(1, "") + namingFrame("nobody"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return !recorder.requests.isEmpty(); }));
    EXPECT_EQ(recorder.events, QStringList({ "login:nobody", "request:nobody" })) << "root may name another account";
    EXPECT_EQ(log.messagesOf("WARN").size(), 4);
    // A logout that names nobody, from a client that is not root.
    recorder = {};
    exchange(nobody.uid, nobody.gid,
             frames::envelopeFrame("filesetReq", "filesetReq", R"({"hasLoggedOut": true})"));
    EXPECT_EQ(recorder.events, QStringList());
}

TEST_F(KioskSocketPeerTest, WebLookUpsOnlyForLocalAccounts)
{
    // A uid without an account: its look-up is refused before any request.
    const uid_t stranger = 54321;
    ASSERT_EQ(::getpwuid(stranger), nullptr);
    bvtest::LogCapture log;
    const QList<gpb_kiosk::MsgWrapper> answers =
        exchange(stranger, stranger,
                 frames::envelopeFrame("httpGetReq", "httpGetReq", R"({"requestId": 1, "kind": "get_general_information"})"));
    EXPECT_EQ(peerUid, stranger);
    EXPECT_EQ(answers.size(), 1) << "the status answer only";
    EXPECT_EQ(log.messagesOf("WARN"),
              QStringList { "KioskServer refused a web look-up from the client of uid 54321: not a local account" });
}

TEST_F(KioskSocketPeerTest, SecretsChangesAndLocationOnlyForRootAndTheConsoleUser)
{
    offered.mutable_inventory_settings()->set_shared_secret("inventory-secret");
    offered.mutable_mdm_settings()->set_shared_secret("mdm-secret");
    const QByteArray asks = installFrame(1) + changeFrame("uninstallReq", { 2 }) + changeFrame("reinstallReq", { 3 })
        + frames::envelopeFrame("filesetReq", "filesetReq",
                                R"({"filesetsToModify": [{"filesetRevisionId": 1, "status": "INSTALLED"}]})")
        + frames::envelopeFrame("geoLocationResp", "geoLocationResp",
                                R"({"error": "geoLocationNoError", "latitude": 47.5, "longitude": 8.5, "altitude": 400})")
        + frames::envelopeFrame("clientStatusReq", "clientStatusReq", "{}");
    ASSERT_TRUE(bvtest::useLoginRecords({}));
    bvtest::LogCapture log(WARN);
    struct Case {
        const char* name;
        QByteArray consoleOwner;
        bool privileged;
    };
    for (const Case& test : { Case { "another account", {}, false }, Case { "the console user", "nobody\n", true } }) {
        SCOPED_TRACE(test.name);
        QFile::remove(BV::Platform::consoleUserFile());
        if (!test.consoleOwner.isEmpty()) {
            ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), test.consoleOwner));
        }
        recorder = {};
        const qsizetype logged = log.text().size();
        const qsizetype before = sockets.size();
        bvtest::ChildConnection child(nobody.uid, nobody.gid, port(), asks);
        ASSERT_TRUE(child.waitForLocalPort().has_value());
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sockets.size() > before; }));
        KioskSocket* socket = sockets.last();
        ASSERT_EQ(socket->peerUid(), nobody.uid);
        ASSERT_TRUE(socket->writeState(offered));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] {
            const QList<gpb_kiosk::MsgWrapper> envelopes = FakeKioskClient::envelopesIn(child.received());
            return envelopes.size() == 2;
        }));
        const QList<gpb_kiosk::MsgWrapper> envelopes = FakeKioskClient::envelopesIn(child.received());
        const auto state = std::find_if(envelopes.cbegin(), envelopes.cend(), [](const gpb_kiosk::MsgWrapper& envelope) {
            return envelope.msgtype() == gpb_kiosk::controllerState;
        });
        ASSERT_NE(state, envelopes.cend());
        EXPECT_EQ(state->controllerstate().inventory_settings().shared_secret(), test.privileged ? "inventory-secret" : "");
        EXPECT_EQ(state->controllerstate().mdm_settings().shared_secret(), test.privileged ? "mdm-secret" : "");
        EXPECT_EQ(recorder.requests.size(), test.privileged ? 4 : 0);
        EXPECT_EQ(recorder.events.contains("geo:47.5"), test.privileged);
        const QString refused = QStringLiteral("from the client of uid %1: another account").arg(nobody.uid);
        EXPECT_EQ(log.text().mid(logged).count(refused.toUtf8()), test.privileged ? 0 : 5) << log.text().toStdString();
        EXPECT_TRUE(child.finish());
    }
    // Root's own client keeps the secrets.
    QFile::remove(BV::Platform::consoleUserFile());
    FakeKioskClient client;
    KioskSocket* socket = connect(client);
    ASSERT_NE(socket, nullptr);
    ASSERT_TRUE(socket->writeState(offered));
    ASSERT_TRUE(client.waitForReceivedOfType(gpb_kiosk::controllerState, 1));
    EXPECT_EQ(client.received().last().controllerstate().inventory_settings().shared_secret(), "inventory-secret");
}

TEST_F(KioskSocketTest, ANameChangeLogsTheOldUserOutFirst)
{
    FakeKioskClient client;
    ASSERT_NE(connect(client), nullptr);
    client.send(namingFrame("root") + installFrame(1) + namingFrame("nobody"));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.requests.size() == 3; }));
    client.close();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return recorder.events.contains("logout:nobody"); }));
    EXPECT_EQ(recorder.events, QStringList({ "login:root", "request:root", "request:root", "logout:root",
                                             "login:nobody", "request:nobody", "logout:nobody" }));
}

TEST_F(KioskSocketTest, HandlesAreNeverReused)
{
    QSet<quint64> handles;
    quint64 last = 0;
    for (int cycle = 0; cycle < 1000; ++cycle) {
        FakeKioskClient client;
        KioskSocket* socket = connect(client);
        ASSERT_NE(socket, nullptr) << cycle;
        const quint64 handle = socket->handle();
        EXPECT_GT(handle, last);
        last = handle;
        handles.insert(handle);
        client.close();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return sockets.last().isNull(); })) << cycle;
    }
    EXPECT_EQ(handles.size(), 1000);
}

} // namespace
