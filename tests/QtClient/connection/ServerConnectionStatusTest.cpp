#include "QtClient/connection/ServerConnection.h"

#include "core/transport/FilterMatch.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/QtClient/connection/ServerConnectionFixture.h"

#include <QDateTime>
#include <QElapsedTimer>

using BV::ServerConnection;
using bvtest::FakeManagementServer;

namespace {

constexpr quint64 kUser = 0x100000007ULL;
constexpr uint kRevision = 501;

QByteArray replyBytes(quint32 code, quint32 word5 = 0, quint32 word6 = 0, const QByteArray& data = {},
                      quint32 magic = BV::kBoosterMagic)
{
    serverReply reply;
    reply.words[0] = magic;
    reply.words[1] = code;
    reply.words[2] = quint32(data.size());
    reply.words[5] = word5;
    reply.words[6] = word6;
    return FakeManagementServer::serverReplyBytes(reply, data);
}

FakeManagementServer::Answer statusAnswer(quint32 word5 = 0, quint32 word6 = 0)
{
    return FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_FS_STATUS, word5, word6));
}

class ServerConnectionStatusTest : public bvtest::ServerConnectionFixture {
protected:
    void SetUp() override
    {
        ServerConnectionFixture::SetUp();
        // Made once the settings name the server.
        connection = std::make_unique<ServerConnection>(nullptr);
        connection->initServer(false, 3, nullptr);
        connection->setUserId(ucgid_t(kUser));
        server.script(BV::BR_SERVER_SEND_FS_STATUS, { statusAnswer() });
        server.script(BV::BR_SERVER_SEND_FULL_STATUS_2,
                      { FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_FULL_STATUS_2)) });
    }

    bool sendStatus(FilesetStatusValue status = 1, uint revision = kRevision)
    {
        return connection->sendFilesetStatusImpl(status, revision, 2, 100, 9, false);
    }

    int statusRequests() const { return server.requestCount(BV::BR_SERVER_SEND_FS_STATUS); }

    bvtest::RecordingNeighbours neighbours;
    std::unique_ptr<ServerConnection> connection;
};

TEST_F(ServerConnectionStatusTest, StatusRecordAndBody)
{
    neighbours.installTypes.insert(kRevision, 2);
    neighbours.selectedByDefault.append(kRevision);
    gpb_client::FilesetScriptStatus script;
    script.set_file_id(4);
    neighbours.scripts.insert(kRevision, { script });
    EXPECT_TRUE(sendStatus());

    const FakeManagementServer::Request request = server.requests().back();
    EXPECT_EQ(request.record.requestType, BV::BR_SERVER_SEND_FS_STATUS);
    EXPECT_EQ(request.record.versionUserId, 7u);
    EXPECT_EQ(request.record.word7, 1u);
    EXPECT_EQ(request.record.platform, 0);
    EXPECT_EQ(request.record.word4, quint32(request.body.size()));
    EXPECT_EQ(request.record.word6, quint32(request.body.size()));
    gpb_client::FilesetStatus sent;
    ASSERT_TRUE(sent.ParseFromArray(request.body.constData(), int(request.body.size())));
    EXPECT_EQ(sent.fs_revision_id(), kRevision);
    EXPECT_EQ(sent.version(), 2u);
    EXPECT_EQ(sent.percentage(), 100);
    EXPECT_EQ(sent.trigger_association_id(), 9u);
    EXPECT_EQ(sent.installtype(), 2);
    EXPECT_TRUE(sent.is_selected_by_default());
    EXPECT_EQ(sent.scripts_size(), 1);
    EXPECT_FALSE(sent.has_thetime());
    EXPECT_TRUE(log.has("DEBUG", "[sendFilesetStatusImpl] status = 1, filesetRevision = 501, filesetVersion = 2, "
                                 "percentageComplete = 100"));
}

TEST_F(ServerConnectionStatusTest, AnEqualStatusIsSentOnceWithOrWithoutScripts)
{
    for (const bool withScripts : { false, true }) {
        const uint revision = withScripts ? kRevision + 1 : kRevision;
        if (withScripts) {
            gpb_client::FilesetScriptStatus script;
            script.set_file_id(1);
            neighbours.scripts.insert(revision, { script });
        }
        const int before = statusRequests();
        EXPECT_TRUE(sendStatus(1, revision));
        EXPECT_TRUE(sendStatus(1, revision));
        EXPECT_EQ(statusRequests() - before, 1) << withScripts;
    }
    for (const uint revision : { kRevision, kRevision + 1 })
        EXPECT_TRUE(log.has("TRACE", QStringLiteral("[sendFilesetStatusImpl] status = 1, filesetRevision = %1, "
                                                    "filesetVersion = 2, percentageComplete = 100 - NOT SENT, same as "
                                                    "previous status.")
                                         .arg(revision)));
}

TEST_F(ServerConnectionStatusTest, ChangedScriptStatusesSendTheStatusAgain)
{
    gpb_client::FilesetScriptStatus script;
    script.set_file_id(1);
    neighbours.scripts.insert(kRevision, { script });
    EXPECT_TRUE(sendStatus());
    script.set_file_id(2);
    neighbours.scripts.insert(kRevision, { script });
    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(statusRequests(), 2);
    gpb_client::FilesetStatus sent;
    const QByteArray body = server.requests().back().body;
    ASSERT_TRUE(sent.ParseFromArray(body.constData(), int(body.size())));
    ASSERT_EQ(sent.scripts_size(), 1);
    EXPECT_EQ(sent.scripts(0).file_id(), 2u);
}

TEST_F(ServerConnectionStatusTest, FullStatusCountsAsSent)
{
    gpb_client::FilesetStatusList list;
    gpb_client::FilesetStatus* status = list.add_filesetstatus();
    status->set_fs_revision_id(kRevision);
    status->set_status(1);
    status->set_percentage(100);
    status->set_version(2);
    status->set_trigger_association_id(9);
    status->set_installtype(0);
    status->set_is_selected_by_default(false);
    EXPECT_TRUE(connection->sendFullStatus(list));
    const FakeManagementServer::Request request = server.requests().back();
    EXPECT_EQ(request.record.requestType, BV::BR_SERVER_SEND_FULL_STATUS_2);
    EXPECT_EQ(request.record.word4, quint32(request.body.size()));
    EXPECT_EQ(request.record.versionUserId, 7u);

    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(statusRequests(), 0);
    EXPECT_TRUE(sendStatus(2));
    EXPECT_EQ(statusRequests(), 1);

    // A full status that failed leaves the memory of what the server has: the status it
    // carried is still due and goes out on its own.
    server.setRefusing(true);
    EXPECT_FALSE(connection->sendFullStatus(list));
    server.setRefusing(false);
    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(statusRequests(), 2);
    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(statusRequests(), 2);
}

TEST_F(ServerConnectionStatusTest, FailedUploadWaitsForTheServer)
{
    server.setRefusing(true);
    EXPECT_FALSE(sendStatus());
    connection->sendFailedStatusUpdates();
    EXPECT_EQ(server.requestCount(), 0);

    server.setRefusing(false);
    connection->sendFailedStatusUpdates();
    EXPECT_EQ(statusRequests(), 1);
    connection->sendFailedStatusUpdates();
    EXPECT_EQ(statusRequests(), 1);
    // Sent and remembered.
    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(statusRequests(), 1);
}

TEST_F(ServerConnectionStatusTest, UnreadableOrForeignReplyKeepsTheUploadQueued)
{
    // A short reply, then the connection closes; a short reply on a connection left open.
    FakeManagementServer::Answer shortReply = FakeManagementServer::Answer::send("BrVa");
    shortReply.closeAfter = true;
    const QList<FakeManagementServer::Answer> badReplies {
        shortReply,
        FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_FS_STATUS).left(12)),
        FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_FS_STATUS, 0, 0, {}, fourCharCode("XXXX"))),
        FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_FULL_STATUS_2)),
    };
    for (const FakeManagementServer::Answer& bad : badReplies) {
        server.script(BV::BR_SERVER_SEND_FS_STATUS, { bad, statusAnswer() });
        const int before = statusRequests();
        QElapsedTimer answered;
        answered.start();
        EXPECT_FALSE(sendStatus());
        // Taken as what it is, not after the read time-out.
        EXPECT_LT(answered.elapsed(), 5000);
        // Not recorded as sent: the same status goes out again, and the queue holds it.
        EXPECT_TRUE(sendStatus());
        EXPECT_EQ(statusRequests() - before, 2);
        connection->sendFailedStatusUpdates();
        EXPECT_EQ(statusRequests() - before, 2);

        server.script(BV::BR_SERVER_SEND_FS_STATUS, { bad, statusAnswer() });
        EXPECT_FALSE(sendStatus(7));
        connection->sendFailedStatusUpdates();
        EXPECT_EQ(statusRequests() - before, 4);
        connection->sendFailedStatusUpdates();
        EXPECT_EQ(statusRequests() - before, 4);
    }
}

struct StandingCase {
    const char* name;
    QByteArray reply;
    bool sent;
    bool allowed;
    bool archived;
    int model;
};

class StatusStandingTest : public ServerConnectionStatusTest, public ::testing::WithParamInterface<StandingCase> {};

TEST_P(StatusStandingTest, ReplyWordsSetTheStanding)
{
    const StandingCase& c = GetParam();
    server.script(BV::BR_SERVER_SEND_FS_STATUS, { FakeManagementServer::Answer::send(c.reply) });
    EXPECT_EQ(sendStatus(), c.sent);
    EXPECT_EQ(connection->lastAllowed(), c.allowed);
    EXPECT_EQ(connection->archived(), c.archived);
    EXPECT_EQ(connection->lastModelVersion(), c.model);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusStandingTest,
    ::testing::Values(
        StandingCase { "Allowed", replyBytes(BV::BR_SERVER_SEND_FS_STATUS, 11, 0), true, true, false, 11 },
        StandingCase { "Archived", replyBytes(BV::BR_SERVER_SEND_FS_STATUS, 11, 2), true, false, true, 3 },
        StandingCase { "Locked", replyBytes(BV::BR_SERVER_SEND_FS_STATUS, 11, 1), true, false, false, 3 },
        StandingCase { "WrongMagic",
                       replyBytes(BV::BR_SERVER_SEND_FS_STATUS, 11, 0, {}, fourCharCode("XXXX")), false, false,
                       false, 3 },
        StandingCase { "WrongCode", replyBytes(BV::BR_SERVER_SEND_TICKLE, 11, 2), false, false, false, 3 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerConnectionStatusTest, ImagingModeSendsNoStatus)
{
    connection->initServer(true, 3, nullptr);
    EXPECT_TRUE(sendStatus());
    EXPECT_EQ(server.requestCount(), 0);
}

// ---- Identities ---------------------------------------------------------------------------------

QByteArray matchBytes(const std::vector<BV::FilterMatch>& matches)
{
    QByteArray data;
    BV::filterMatchToByteArray(matches, data, true);
    return data;
}

FakeManagementServer::Answer identitiesAnswer(const QByteArray& data, quint32 magic = BV::kBoosterMagic)
{
    return FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_IDENTITY, 0, 0, data, magic));
}

const std::vector<BV::FilterMatch> kMatches { { 3, 1'700'000'000, ucgid_t(kUser) }, { 5, 1'700'000'100, ucgid_t(8) } };

TEST_F(ServerConnectionStatusTest, NoUserIdSendsNoIdentities)
{
    connection->setUserId(ucgid_t(0));
    EXPECT_FALSE(connection->fetchAndSendIdentities());
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(log.has("DEBUG", "[fetchAndSendIdentities] No user-id yet, so identities for this client will not be "
                                 "sent to the server"));
}

TEST_F(ServerConnectionStatusTest, IdentitiesTakeChangedMatches)
{
    const std::vector<BV::FilterMatch> reordered { kMatches[1], kMatches[0] };
    server.script(BV::BR_SERVER_SEND_IDENTITY, { identitiesAnswer(matchBytes(kMatches)), identitiesAnswer({}),
                                                 identitiesAnswer(matchBytes(kMatches)),
                                                 identitiesAnswer(matchBytes(reordered)) });
    connection->clearFilterMatchesChanged();
    EXPECT_TRUE(connection->fetchAndSendIdentities());
    EXPECT_EQ(connection->filterMatchVector(), kMatches);
    EXPECT_TRUE(connection->filterMatchesChanged());
    const FakeManagementServer::Request request = server.requests().back();
    EXPECT_EQ(request.record.versionUserId, 7u);
    EXPECT_EQ(request.record.word6, quint32(request.body.size()));
    gpb_server::ClientIdentitySet identities;
    ASSERT_TRUE(identities.ParseFromArray(request.body.constData(), int(request.body.size())));
    EXPECT_EQ(identities.ucgid(), kUser);
    EXPECT_TRUE(log.has("TRACE", "returned 2 filter matches"));
    EXPECT_TRUE(log.has("TRACE", qstr("match 1, smart_filter_id: 5, ucgID: 8 (date: %1)",
                                      QDateTime::fromSecsSinceEpoch(1'700'000'100).toString(Qt::TextDate))));
    EXPECT_TRUE(log.text().contains("|TRACE|CLIENT|Identities for user id"));

    // Word 2 = 0 keeps matches and mark.
    connection->clearFilterMatchesChanged();
    EXPECT_TRUE(connection->fetchAndSendIdentities());
    EXPECT_TRUE(log.has("TRACE", "No identity matching information returned"));
    EXPECT_EQ(connection->filterMatchVector(), kMatches);
    EXPECT_FALSE(connection->filterMatchesChanged());
    // An equal list keeps the mark, a reordered one raises it.
    EXPECT_TRUE(connection->fetchAndSendIdentities());
    EXPECT_FALSE(connection->filterMatchesChanged());
    EXPECT_TRUE(connection->fetchAndSendIdentities());
    EXPECT_TRUE(connection->filterMatchesChanged());
    EXPECT_EQ(connection->filterMatchVector(), reordered);
    const QMap<ucgid_t, BV::FilterMatch> keyed = connection->filterMatchKeyedByUCGID();
    EXPECT_EQ(keyed.size(), 2);
    EXPECT_EQ(keyed.value(ucgid_t(8)).smart_filter_id, 5u);
}

TEST_F(ServerConnectionStatusTest, IdentitiesNeedTheAcknowledgement)
{
    server.script(BV::BR_SERVER_SEND_IDENTITY,
                  { identitiesAnswer({}, fourCharCode("XXXX")),
                    FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_IDENTITY, 0, 0,
                                                                  matchBytes(kMatches))
                                                           .chopped(4)) });
    EXPECT_FALSE(connection->fetchAndSendIdentities());
    // A short match list is not taken.
    connection->setFilterMatches({});
    EXPECT_TRUE(connection->fetchAndSendIdentities());
    EXPECT_TRUE(log.has("TRACE", "[fetchAndSendIdentities] Failed to read attached identities."));
    EXPECT_TRUE(connection->filterMatchVector().empty());

    server.setRefusing(true);
    EXPECT_FALSE(connection->fetchAndSendIdentities());
}

// ---- Kiosk lists ----------------------------------------------------------------------------------

TEST_F(ServerConnectionStatusTest, KioskQueriesSendNoUserId)
{
    gpb_kiosk::KioskCategoryResponse categories;
    gpb_kiosk::KioskCategory* category = categories.add_categories();
    category->set_id(1);
    category->set_parent_id(0);
    category->set_name("Tools");
    gpb_client::KioskFilesetInfoList infos;
    infos.add_info()->set_fsid(12);
    server.script(BV::BR_GET_KIOSK_CATEGORY_LIST,
                  { FakeManagementServer::Answer::send(FakeManagementServer::framed(categories)) });
    server.script(BV::BR_GET_KIOSK_FILESET_INFO_LIST,
                  { FakeManagementServer::Answer::send(FakeManagementServer::framed(infos)) });

    gpb_kiosk::KioskCategoryResponse categoriesRead;
    EXPECT_TRUE(connection->getKioskCategoryResponse(categoriesRead));
    EXPECT_EQ(categoriesRead.categories_size(), 1);
    gpb_client::KioskFilesetInfoList infosRead;
    EXPECT_TRUE(connection->getKioskFilesetInfoList(infosRead));
    EXPECT_EQ(infosRead.info_size(), 1);

    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const FakeManagementServer::Request& request : requests) {
        EXPECT_EQ(request.record.versionUserId, 0u);
        EXPECT_EQ(request.record.word7, 0u);
        EXPECT_EQ(request.record.word6, 0u);
        EXPECT_NE(request.record.platform, 0);
        EXPECT_TRUE(request.body.isEmpty());
    }
    EXPECT_EQ(requests[0].record.requestType, BV::BR_GET_KIOSK_CATEGORY_LIST);
    EXPECT_EQ(requests[1].record.requestType, BV::BR_GET_KIOSK_FILESET_INFO_LIST);
    EXPECT_TRUE(log.text().contains("(requester=getKioskCategoryResponse)."));

    server.setRefusing(true);
    EXPECT_FALSE(connection->getKioskFilesetInfoList(infosRead));
}

} // namespace
