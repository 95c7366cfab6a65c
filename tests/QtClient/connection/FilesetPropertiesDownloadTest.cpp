// The fileset properties request: "FSpt" exchanges with their retries, fail-over and fall-back to
// the server, and the answer from container files with HTTPS filesets.

#include "QtClient/connection/FilesetPropertiesDownload.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "brevane/bv_gpb/HttpsFilesets.pb.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/QtClient/connection/RequestPathFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/QtPrinters.h"

#include <QSignalSpy>

#include <google/protobuf/util/message_differencer.h>

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <utility>

using BV::ServerConnection;
using BV::client::FilesetPropertiesDownload;
using bvtest::FakeManagementServer;
using gpb_server::FilesetPropertiesList;
using google::protobuf::util::MessageDifferencer;

namespace {

struct Entry {
    Entry(unsigned int id, bool found = false, std::optional<bool> askAgainLater = std::nullopt, QByteArray plist = {})
        : id(id)
        , found(found)
        , askAgainLater(askAgainLater)
        , plist(std::move(plist))
    {
    }

    unsigned int id;
    bool found;
    std::optional<bool> askAgainLater;
    QByteArray plist;
};

FilesetPropertiesList listOf(std::initializer_list<Entry> entries)
{
    FilesetPropertiesList list;
    for (const Entry& entry : entries) {
        gpb_server::FilesetProperty* property = list.add_fs_property();
        property->set_id(entry.id);
        property->set_version(1);
        property->set_found(entry.found);
        if (entry.askAgainLater)
            property->set_askagainlater(*entry.askAgainLater);
        if (!entry.plist.isEmpty())
            property->set_plist_data(entry.plist.toStdString());
    }
    return list;
}

FakeManagementServer::Answer answer(const FilesetPropertiesList& list)
{
    return FakeManagementServer::Answer::send(
        FakeManagementServer::messageReply(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, list));
}

// A reply header cut short, then the connection closed.
FakeManagementServer::Answer broken()
{
    FakeManagementServer::Answer cut = FakeManagementServer::Answer::send(
        FakeManagementServer::messageReply(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, FilesetPropertiesList()).left(10));
    cut.closeAfter = true;
    return cut;
}

const FilesetPropertiesList kAsked = listOf({ { 5 }, { 6 } });
const FilesetPropertiesList kFound = listOf({ { 5, true, std::nullopt, "<plist>5</plist>" }, { 6, true, std::nullopt, "<plist>6</plist>" } });

TEST(FilesetPropertiesRecord, RecordAndResultTexts)
{
    using BV::client::operator<<;
    BoosterRequest record;
    record << kAsked;
    EXPECT_EQ(record.requestType, BV::BR_REQUEST_GET_FS_PROPERTIES_LIST);
    EXPECT_EQ(record.kind, quint8('P'));
    EXPECT_EQ(record.word4, quint32(kAsked.ByteSizeLong()));
    EXPECT_EQ(BoosterReply(record).size(), 44);
    EXPECT_EQ(toArg(FilesetPropertiesDownload::notFoundYet), "notFoundYet");
    EXPECT_EQ(toArg(FilesetPropertiesDownload::commsError), "commsError");
    EXPECT_TRUE(toArg(FilesetPropertiesDownload::Result(9)).isNull());
}

class FilesetPropertiesTest : public bvtest::RequestPathTest {
protected:
    // A booster in front of the server.
    void addBooster()
    {
        ASSERT_TRUE(booster.start());
        setBooster(1, booster.settingsPort());
    }

    FakeManagementServer booster { certificates, FakeManagementServer::Role::Booster };
};

TEST_F(FilesetPropertiesTest, AnswerOfTheUpstreamReplacesTheList)
{
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(kFound) });
    ServerConnection connection(nullptr);
    QSignalSpy contacted(&connection, &ServerConnection::serverContacted);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, kFound));
    EXPECT_EQ(contacted.count(), 1);
    const std::vector<FakeManagementServer::Request> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].record.kind, quint8('P'));
    EXPECT_EQ(requests[0].record.word4, quint32(requests[0].body.size()));
    EXPECT_EQ(requests[0].body, QByteArray::fromStdString(kAsked.SerializeAsString()));
    EXPECT_TRUE(log.text().contains("Attempting fileset properties download: server=127.0.0.1:"));
}

TEST_F(FilesetPropertiesTest, DefiniteNotFoundFallsBackToTheServerOnce)
{
    addBooster();
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(listOf({ { 5, true }, { 6, false, false } })) });
    const FilesetPropertiesList serverAnswer = listOf({ { 5, true }, { 6, false, false, "<plist/>" } });
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(serverAnswer) });
    ServerConnection connection(nullptr);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, serverAnswer));
    EXPECT_EQ(booster.requestCount(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_TRUE(log.has("TRACE", "FilesetPropertiesDownload: properties not found - id=6 askAgain=0, definitelyNotFound=1"));
    EXPECT_TRUE(log.has("TRACE", "Fileset properties not found. Trying to fall back to the server to keep BV10 behaviour."));
    EXPECT_TRUE(log.has("TRACE", "Fall back failed. Server connector not found, or we already sent the request to the "
                                 "server."));
    EXPECT_FALSE(connection.connector().inLoop());
}

TEST_F(FilesetPropertiesTest, AskAgainWaitsByHalfSeconds)
{
    const FakeManagementServer::Answer busy = answer(listOf({ { 5, false, true } }));
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { busy, busy, busy, answer(kFound) });
    ServerConnection connection(nullptr);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_EQ(waits(), std::vector<qint64>({ 500, 1000, 1500 }));
    EXPECT_TRUE(MessageDifferencer::Equals(list, kFound));
    EXPECT_TRUE(log.text().contains("[getFilesetPropertiesList] Operation failed (reason = upstream answered 'Ask "
                                    "Again') - sleep 500ms and retry (1/60)"));
}

TEST_F(FilesetPropertiesTest, BusyPresetHoldsForTheUpstreamOnly)
{
    addBooster();
    // Ask again, a broken reply (still the busy preset), an empty list (next upstream at once).
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST,
                   { answer(listOf({ { 5, false, true } })), broken(), answer(FilesetPropertiesList()) });
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { broken(), answer(kFound) });
    ServerConnection connection(nullptr);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_EQ(waits(), std::vector<qint64>({ 500, 1000, 1000 }));
    EXPECT_EQ(booster.requestCount(), 3);
    EXPECT_EQ(server.requestCount(), 2);
    EXPECT_TRUE(log.text().contains("(reason = Communication error) - sleep 1000ms and retry (2/60)"));
    EXPECT_TRUE(log.text().contains("(reason = Communication error) - sleep 1000ms and retry (1/20)"));
}

TEST_F(FilesetPropertiesTest, AskAgainOnEveryUpstreamReachesTheCaller)
{
    addBooster();
    const FilesetPropertiesList busy = listOf({ { 5, true, std::nullopt, "<plist>5</plist>" }, { 6, false, true } });
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(busy) });
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(busy) });
    ServerConnection connection(nullptr);
    QSignalSpy contacted(&connection, &ServerConnection::serverContacted);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, busy));
    EXPECT_TRUE(list.fs_property(1).askagainlater());
    EXPECT_EQ(contacted.count(), 1);
    // Each upstream was asked through the busy preset.
    const quint32 tries = ServerConnection::kBusyRetry.maxAttempts + 1;
    EXPECT_EQ(booster.requestCount(), int(tries));
    EXPECT_EQ(server.requestCount(), int(tries));
    std::vector<qint64> expected = presetWaits(tries - 1, 500, 20000);
    const std::vector<qint64> onServer = expected;
    expected.insert(expected.end(), onServer.begin(), onServer.end());
    EXPECT_EQ(waits(), expected);
    EXPECT_FALSE(connection.connector().inLoop());
}

TEST_F(FilesetPropertiesTest, EmptyListsFromEveryUpstreamGiveNoAnswer)
{
    addBooster();
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(FilesetPropertiesList()) });
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(FilesetPropertiesList()) });
    ServerConnection connection(nullptr);
    const QString first = connection.connector().currentUpstream();
    FilesetPropertiesList list = kAsked;

    EXPECT_FALSE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, kAsked));
    EXPECT_TRUE(sleeper.waits().empty());
    EXPECT_EQ(booster.requestCount(), 1);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(connection.connector().currentUpstream(), first);
    EXPECT_TRUE(log.has("TRACE", "[resetUpstreamList] - Could not get upstream (getFilesetPropertiesList); resetting "
                                 "the list"));
}

TEST_F(FilesetPropertiesTest, ShutdownLeavesTheListUntouched)
{
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(kFound) });
    ServerConnection connection(nullptr);
    setShutdownRequested();
    FilesetPropertiesList list = kAsked;

    EXPECT_FALSE(connection.getFilesetPropertiesList(list));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(MessageDifferencer::Equals(list, kAsked));
}

TEST_F(FilesetPropertiesTest, ShutdownDuringAWaitEndsTheLoopOnEveryUpstream)
{
    addBooster();
    const FakeManagementServer::Answer busy = answer(listOf({ { 5, false, true } }));
    booster.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { busy });
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { busy });
    bvtest::ActingSleeper quitting([] { setShutdownRequested(); });
    ServerConnection connection(nullptr);
    FilesetPropertiesList list = kAsked;

    EXPECT_FALSE(connection.getFilesetPropertiesList(list));
    EXPECT_EQ(quitting.waits().size(), 1u);
    EXPECT_EQ(booster.requestCount(), 1);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(MessageDifferencer::Equals(list, kAsked));
    EXPECT_FALSE(connection.connector().inLoop());
}

TEST_F(FilesetPropertiesTest, UnserialisableListThrowsAfterTheLoopIsClosed)
{
    FilesetPropertiesList list;
    list.add_fs_property()->set_id(5);
    ServerConnection connection(nullptr);
    try {
        connection.getFilesetPropertiesList(list);
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to serialise fileset properties download request");
    }
    EXPECT_FALSE(connection.connector().inLoop());
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(log.has("FATAL", "Unable to serialise fileset properties download request"));
}

class HttpsFilesetPropertiesTest : public FilesetPropertiesTest {
protected:
    void SetUp() override
    {
        FilesetPropertiesTest::SetUp();
        flags.set_is_http_filesets_enabled(true);
    }

    gpb_server::FeatureFlags flags;
    bvtest::RecordingNeighbours neighbours;
    bvtest::FakeBusController bus;
};

TEST_F(HttpsFilesetPropertiesTest, ContainersOnDiskAnswerWithoutRequests)
{
    neighbours.containerProperties.insert({ 5, 1 }, "<plist>5</plist>");
    neighbours.containerProperties.insert({ 6, 1 }, "<plist>6</plist>");
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    connection.setFeatureFlags(flags);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, kFound));
    EXPECT_EQ(bus.requestCount(), 0);
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_TRUE(neighbours.containerDownloads.isEmpty());
}

TEST_F(HttpsFilesetPropertiesTest, MissingContainersAreFetched)
{
    neighbours.containerProperties.insert({ 5, 1 }, "<plist>5</plist>");
    bvtest::FilesetContainerWriter container(7, 1, 70);
    container.properties = "<plist>7</plist>";
    neighbours.onContainerDownload = [&](uint revision, uint) {
        if (revision == 6)
            return 13;
        return container.writeTo(BV::PathTool::getFilesetContainerPathFor(7, 1)) ? 0 : -1;
    };
    gpb_https_filesets::RevisionMetadataList metadata;
    gpb_https_filesets::RevisionMetadata* item = metadata.add_items();
    item->set_status(gpb_https_filesets::Success);
    item->set_revision_id(7);
    item->set_fileset_version(1);
    bus.queueReply(metadata.SerializeAsString());
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);
    connection.setFeatureFlags(flags);
    FilesetPropertiesList list = listOf({ { 5 }, { 6 }, { 7 } });

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    const FilesetPropertiesList expected
        = listOf({ { 5, true, std::nullopt, "<plist>5</plist>" }, { 6, false, true }, { 7, true, std::nullopt, "<plist>7</plist>" } });
    EXPECT_TRUE(MessageDifferencer::Equals(list, expected)) << list.DebugString();
    EXPECT_EQ(neighbours.containerDownloads, (QList<QPair<uint, uint>>({ { 6, 1 }, { 7, 1 } })));
    ASSERT_EQ(bus.requestCount(), 1);
    gpb_https_filesets::RevisionMetadataRequest asked;
    ASSERT_TRUE(asked.ParseFromArray(bus.requests()[0].data.constData(), int(bus.requests()[0].data.size())));
    ASSERT_EQ(asked.items_size(), 2);
    EXPECT_EQ(asked.items(0).revision_id(), 6u);
    EXPECT_EQ(asked.items(1).revision_id(), 7u);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(HttpsFilesetPropertiesTest, FailingContainerPathFallsBackToTheUpstreams)
{
    // No bus: the metadata cannot be fetched.
    server.script(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, { answer(kFound) });
    ServerConnection connection(nullptr);
    connection.setFeatureFlags(flags);
    FilesetPropertiesList list = kAsked;

    EXPECT_TRUE(connection.getFilesetPropertiesList(list));
    EXPECT_TRUE(MessageDifferencer::Equals(list, kFound));
    EXPECT_EQ(server.requestCount(), 1);
    const QStringList fatal = log.messagesOf(QStringLiteral("FATAL")).filter("failing to download missing fileset containers");
    ASSERT_EQ(fatal.size(), 1);
    const QString marker = QStringLiteral("containers: ");
    const QString text = fatal.first().mid(fatal.first().indexOf(marker) + marker.size());
    EXPECT_FALSE(text.isEmpty());
    EXPECT_EQ(fatal.first(), QStringLiteral("[%1] failing to download missing fileset containers: %1").arg(text));
}

} // namespace
