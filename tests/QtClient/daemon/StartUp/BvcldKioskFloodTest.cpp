// The built bvcld against a kiosk client that floods one connection: 20,000 web look-ups of a
// slow web service, and 5,000 notification requests over a store of 4 MB. The look-ups are
// answered in bounded memory and stop when the client goes, so a SIGTERM ends the daemon soon;
// while the notification requests are served, the daemon's main work goes on.

#include "QtClient/servers/KioskSocket.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/ProcessMemory.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>

namespace {

namespace frames = bvtest::kioskframes;
using bvtest::DemonstrationFileset;
using bvtest::FakeKioskClient;

constexpr qint64 kFloodMaxGrowthKiB = 64 * 1024;
constexpr int kLookUps = 20000;
constexpr int kNotificationRequests = 5000;
constexpr qint64 kStoreBytes = 4 * 1024 * 1024;

const char* const kLookUpKinds[] = { "get_general_information", "get_users_to_invite", "get_organization_information" };

QByteArray lookUpFrame(int requestId, const char* kind)
{
    return frames::envelopeFrame("httpGetReq", "httpGetReq",
                                 R"({"requestId": )" + QByteArray::number(requestId) + R"(, "kind": ")" + kind + "\"}");
}

QByteArray lookUpFlood()
{
    QByteArray flood;
    for (int id = 1; id <= kLookUps; ++id)
        flood += lookUpFrame(id, kLookUpKinds[id % 3]);
    return flood;
}

QByteArray notificationsFrame(int requestId, const QByteArray& user)
{
    return frames::envelopeFrame("getUserNotificationsReq", "getUserNotificationsReq",
                                 R"({"requestId": )" + QByteArray::number(requestId) + R"(, "username": ")" + user
                                     + "\"}");
}

// The answers to the request id the client received.
qsizetype answersTo(const FakeKioskClient& client, int requestId)
{
    const QList<gpb_kiosk::MsgWrapper>& received = client.received();
    return std::count_if(received.cbegin(), received.cend(), [requestId](const gpb_kiosk::MsgWrapper& envelope) {
        return envelope.msgtype() == gpb_kiosk::getUserNotificationsResp
            && envelope.getusernotificationsresp().requestid() == requestId;
    });
}

// A store of kStoreBytes or a little more whose messages the user has read, but for the last.
QByteArray notificationStore(const QString& user)
{
    const QString body(4000, QLatin1Char('n'));
    QJsonArray messages;
    for (int id = 1; qint64(id - 1) * (body.size() + 100) < kStoreBytes; ++id) {
        messages.append(QJsonObject {
            { QStringLiteral("message_id"), id },
            { QStringLiteral("message_uuid"), QStringLiteral("uuid-%1").arg(id) },
            { QStringLiteral("message"), QJsonObject { { QStringLiteral("title"), QStringLiteral("Notice %1").arg(id) },
                                                       { QStringLiteral("body"), body } } },
            { QStringLiteral("expires_at"), QStringLiteral("2099-01-01T00:00:00Z") },
            { QStringLiteral("acked_users"), QJsonArray { user } },
        });
    }
    QJsonObject unread = messages.last().toObject();
    unread.insert(QStringLiteral("acked_users"), QJsonArray());
    messages.replace(messages.size() - 1, unread);
    return QJsonDocument(QJsonObject { { QStringLiteral("messages"), messages },
                                       { QStringLiteral("next_message_id"), messages.size() + 1 } })
        .toJson(QJsonDocument::Compact);
}

qsizetype countOf(const FakeKioskClient& client, gpb_kiosk::MsgType type)
{
    const QList<gpb_kiosk::MsgWrapper>& received = client.received();
    return std::count_if(received.cbegin(), received.cend(),
                         [type](const gpb_kiosk::MsgWrapper& envelope) { return envelope.msgtype() == type; });
}

bool offersTheDemonstration(const FakeKioskClient& client)
{
    for (const gpb_kiosk::MsgWrapper& envelope : client.received()) {
        for (const gpb_kiosk::KioskFileset& item : envelope.controllerstate().fileset()) {
            if (item.fileset_revision_id() == DemonstrationFileset::kRevision)
                return true;
        }
    }
    return false;
}

class BvcldKioskFloodTest : public ::testing::Test {
protected:
    // The daemon with the demonstration offered and its rest figure taken.
    void startDaemon()
    {
        ASSERT_NO_FATAL_FAILURE(demonstration.start());
        ASSERT_TRUE(rootClient.connectWithin(demonstration.kioskPort, 30000));
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return offersTheDemonstration(rootClient); }, 90000))
            << bvtest::bvcldLogText().right(4000).constData();
        memory.emplace(demonstration.daemon.processId());
        ASSERT_GT(memory->restKiB(), 0);
    }

    bool sampleUntil(const std::function<bool()>& condition, int timeoutMs)
    {
        return memory->sampleUntil(condition, timeoutMs);
    }

    void expectMemoryBounded()
    {
        memory->sample();
        std::printf("daemon memory: %lld KiB at rest, %lld KiB at the peak\n", static_cast<long long>(memory->restKiB()),
                    static_cast<long long>(memory->peakKiB()));
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer keeps freed memory in quarantine.
        EXPECT_LT(memory->growthKiB(), kFloodMaxGrowthKiB);
#endif
    }

    // The web look-ups the service received.
    int lookUpsAtTheService()
    {
        const QList<bvtest::RecordedRequest> requests = demonstration.certificateService.server().requests();
        return static_cast<int>(std::count_if(requests.cbegin(), requests.cend(), [](const bvtest::RecordedRequest& request) {
            return request.path.startsWith("/kiosk/v2/desktop/") || request.path == "/api/organization_info";
        }));
    }

    // SIGTERM; true when the daemon ended within the bound. Prints how long it took.
    bool endsSoonOnSigterm(int boundMs)
    {
        QElapsedTimer ending;
        ending.start();
        ::kill(static_cast<pid_t>(demonstration.daemon.processId()), SIGTERM);
        const bool ended = demonstration.daemon.waitForFinished(boundMs);
        std::printf("SIGTERM to the end: %lld ms\n", static_cast<long long>(ending.elapsed()));
        return ended;
    }

    bvtest::KioskDemonstration demonstration;
    FakeKioskClient rootClient;
    std::optional<bvtest::MemorySampler> memory;
};

TEST_F(BvcldKioskFloodTest, TwentyThousandWebLookUpsAreAnsweredInBoundedMemoryAndStopWhenTheClientGoes)
{
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    // A slow web service: each look-up takes a second.
    bvtest::ScriptedReply slow = bvtest::ScriptedReply::json(200, R"({"organization_name": "Demonstration Ltd"})");
    slow.delayMs = 1000;
    bvtest::HttpsTestServer& service = demonstration.certificateService.server();
    service.route("GET", "/kiosk/v2/desktop/*", slow);
    service.route("GET", "/api/organization_info", slow);

    // A client that goes once the first answers came, its other look-ups waiting: they stop.
    {
        FakeKioskClient leaving;
        ASSERT_TRUE(leaving.connectTo(demonstration.kioskPort));
        leaving.send(lookUpFlood());
        EXPECT_TRUE(sampleUntil([&] { return countOf(leaving, gpb_kiosk::httpGetResp) >= 100; }, 60000));
        leaving.close();
    }
    bvtest::runEventLoop(2000);
    const int afterLeaving = lookUpsAtTheService();
    memory->sampleFor(5000);
    EXPECT_EQ(lookUpsAtTheService(), afterLeaving) << "no look-ups after the client went";
    expectMemoryBounded();

    // A client that stays for its answers; it is still there at the SIGTERM.
    const int before = lookUpsAtTheService();
    FakeKioskClient client;
    ASSERT_TRUE(client.connectTo(demonstration.kioskPort));
    QElapsedTimer answering;
    answering.start();
    client.send(lookUpFlood());
    EXPECT_TRUE(sampleUntil([&] { return countOf(client, gpb_kiosk::httpGetResp) == kLookUps; }, 120000))
        << countOf(client, gpb_kiosk::httpGetResp) << " answers\n"
        << bvtest::bvcldLogText().right(4000).constData();
    std::printf("%d look-ups answered in %lld ms\n", static_cast<int>(countOf(client, gpb_kiosk::httpGetResp)),
                static_cast<long long>(answering.elapsed()));
    expectMemoryBounded();
    int bodies = 0;
    for (const gpb_kiosk::MsgWrapper& envelope : client.receivedOfType(gpb_kiosk::httpGetResp)) {
        const gpb_kiosk::HttpGetResp& answer = envelope.httpgetresp();
        if (answer.has_body())
            ++bodies;
        else
            EXPECT_EQ(answer.error(), KioskSocket::kLookUpsRefused) << answer.requestid();
    }
    EXPECT_GE(bodies, 3) << "the first of each kind is looked up";
    std::printf("%d look-ups at the web service\n", lookUpsAtTheService() - before);
    EXPECT_LT(lookUpsAtTheService() - before, 100) << "requests waiting share the look-up of their kind";

    EXPECT_TRUE(endsSoonOnSigterm(30000));
}

TEST_F(BvcldKioskFloodTest, FiveThousandNotificationRequestsOverAStoreOfFourMegabytesLeaveTheMainWorkGoing)
{
    const QString store = bvtest::testPath(QStringLiteral("private/var/Brevane/user_notifications.json"));
    const QByteArray content = notificationStore(QStringLiteral("root"));
    ASSERT_GE(content.size(), kStoreBytes);
    ASSERT_TRUE(bvtest::writeFile(store, content));
    ASSERT_TRUE(QFile::setPermissions(store, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_NO_FATAL_FAILURE(startDaemon());
    const auto ticks = [] { return bvtest::bvcldLogText().count("|CLIENT|processWorkList()\n"); };

    FakeKioskClient flood;
    ASSERT_TRUE(flood.connectTo(demonstration.kioskPort));
    QByteArray requests;
    for (int id = 1; id <= kNotificationRequests; ++id)
        requests += notificationsFrame(id, "root");
    flood.send(requests);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return answersTo(flood, 1) == 1; }, 60000))
        << bvtest::bvcldLogText().right(4000).constData();
    const gpb_kiosk::GetUserNotificationsResp first =
        flood.receivedOfType(gpb_kiosk::getUserNotificationsResp).value(0).getusernotificationsresp();
    ASSERT_EQ(first.notifications_size(), 1) << "the one the user has not read";

    // The flood read, another client's request and the processing tick are not held up.
    bvtest::runEventLoop(2000);
    const qsizetype ticksBefore = ticks();
    QElapsedTimer waiting;
    waiting.start();
    // Both within a generous bound: a tick is due every 2 s.
    const QDeadlineTimer deadline(30000);
    constexpr int kOtherRequest = 1000000;
    rootClient.send(notificationsFrame(kOtherRequest, "root"));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return answersTo(rootClient, kOtherRequest) == 1; },
                                          static_cast<int>(deadline.remainingTime())));
    std::printf("the other client's answer after %lld ms\n", static_cast<long long>(waiting.elapsed()));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return ticks() >= ticksBefore + 2; },
                                          static_cast<int>(deadline.remainingTime())))
        << bvtest::bvcldLogText().right(4000).constData();
    std::printf("two processing ticks after %lld ms; the flood's client got %lld answers\n",
                static_cast<long long>(waiting.elapsed()),
                static_cast<long long>(countOf(flood, gpb_kiosk::getUserNotificationsResp)));
}

} // namespace
