// The catalog with its real server connection against the fake management server: logon,
// tickle, identities, restrictions, the user manifest, the container file, the files and the
// status uploads, from an empty data folder to an active revision.

#include "QtClient/Catalog.h"
#include "QtClient/FilesetContainer.h"
#include "QtClient/MainController.h"
#include "QtClient/ProcessingSteps.h"
#include "QtClient/ServerConnection.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/FilterMatch.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/CatalogActionFixture.h"
#include "tests/QtClient/RequestPathFixture.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/ManifestWriter.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include <sys/stat.h>

namespace {

using bvtest::FakeManagementServer;

constexpr quint64 kUser = (quint64(3) << 32) | 11;
constexpr qint32 kModel = 5;
constexpr quint32 kRevision = 4100;
constexpr quint32 kVersion = 2;
constexpr quint32 kFilesetId = 41;
constexpr quint32 kRootFolder = 99;
// The main controller's processing interval, and passes enough for the exchange, the actions'
// start delay and every action, with room to spare.
constexpr auto kTickInterval = std::chrono::seconds(2);
constexpr int kMaxTicks = 1800;

const QByteArray kTopData("top-level file\n");
const QByteArray kNestedData("a file in the Apps folder\n");

QByteArray replyBytes(quint32 code, const QByteArray& data = {})
{
    serverReply reply;
    reply.words[0] = BV::kBoosterMagic;
    reply.words[1] = code;
    reply.words[2] = quint32(data.size());
    return FakeManagementServer::serverReplyBytes(reply, data);
}

FakeManagementServer::Answer framedAnswer(const google::protobuf::Message& message)
{
    return FakeManagementServer::Answer::send(FakeManagementServer::framed(message));
}

FakeManagementServer::Answer fileAnswer(const QByteArray& data)
{
    return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
        BV::BR_REQUEST_DOWNLOAD_FILE_2, 0, data, BV::CRC32().accumulateDataToCRC32(data)));
}

// Answers one client as the management server does: it is allowed, its manifest names one
// revision, and every upload is acknowledged.
FakeManagementServer::Answer serve(const FakeManagementServer::Request& request, const QByteArray& manifest,
                                   const QByteArray& container)
{
    switch (request.record.requestType) {
    case BV::BR_SERVER_LOGON_2: {
        gpb_client::LoginResponse response;
        response.set_last_model_version(kModel);
        response.set_user_allowed(true);
        response.set_last_user_id(kUser);
        return framedAnswer(response);
    }
    case BV::BR_SERVER_SEND_TICKLE: {
        gpb_client::TickleResponse response;
        response.set_last_model_version(kModel);
        response.set_user_locked(false);
        return framedAnswer(response);
    }
    case BV::BR_SERVER_SEND_IDENTITY: {
        QByteArray matches;
        BV::filterMatchToByteArray({}, matches, true);
        return FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_IDENTITY, matches));
    }
    case BV::BR_SERVER_GET_RESTRICTIONS: {
        gpb_client::RestrictionsResponse response;
        PListDocument restrictions;
        restrictions.insert(QStringLiteral("payloads"), QVariantList());
        response.set_contents(restrictions.toData(false).toStdString());
        return framedAnswer(response);
    }
    case BV::BR_SERVER_SEND_FS_STATUS:
    case BV::BR_SERVER_SEND_FULL_STATUS_2:
        return FakeManagementServer::Answer::send(replyBytes(request.record.requestType));
    case BV::BR_REQUEST_DOWNLOAD_FILE_2:
        if (request.record.kind == 'M')
            return fileAnswer(manifest);
        if (request.record.kind == 'F' && request.record.word4 == kRevision)
            return fileAnswer(container);
        break;
    case BV::BR_REQUEST_FILE_INFO_2:
        // The upstream holds the revision's files.
        if (request.record.kind == 'F' && request.record.word4 == kRevision)
            return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, 0));
        break;
    default:
        break;
    }
    return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(request.record.requestType, -1));
}

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class EndToEnd : public bvtest::RequestPathTest {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        setFreeSpaceOnRootVolumeForTests(qint64(1) << 50);
        prefs->clientName = QStringLiteral("e2e-client");
        ASSERT_TRUE(prefs->writeConfig());

        bvtest::ManifestWriter manifest(kModel, kUser);
        manifest.addEntry(kRevision, kVersion, kFilesetId);
        const QByteArray container = bvtest::revisionWriter(kRevision, kVersion, kFilesetId, { topFile(), nestedFile() })
                                         .bytes();
        const QByteArray manifestBytes = manifest.bytes();
        server.setHandler([manifestBytes, container](const FakeManagementServer::Request& request) {
            return serve(request, manifestBytes, container);
        });
        server.serveFork(1, 'D', kTopData);
        server.serveFork(2, 'D', kNestedData);
        server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
    }

    void TearDown() override { setFreeSpaceOnRootVolumeForTests(std::nullopt); }

    static bvtest::ContainerFile topFile()
    {
        bvtest::ContainerFile file = bvtest::appsFile(1, QStringLiteral("top.txt"), kTopData, kRootFolder);
        file.mode = 0640;
        return file;
    }
    static bvtest::ContainerFile nestedFile()
    {
        bvtest::ContainerFile file = bvtest::appsFile(2, QStringLiteral("tool.sh"), kNestedData);
        file.mode = 0755;
        return file;
    }

    static QString target(const QString& relative) { return BV::FilesetContainer::getRootPath() + relative; }

    // The statuses of the revision's uploads, in order.
    QList<int> statusesSent() const
    {
        QList<int> statuses;
        for (const FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType != BV::BR_SERVER_SEND_FS_STATUS)
                continue;
            gpb_client::FilesetStatus status;
            EXPECT_TRUE(status.ParseFromArray(request.body.constData(), int(request.body.size())));
            if (status.fs_revision_id() == kRevision)
                statuses.append(int(status.status()));
        }
        return statuses;
    }

    int completions() const
    {
        return int(log.messagesOf(QStringLiteral("INFO")).count(QStringLiteral("Installation(s) Completed.")));
    }

    // What the log holds but the passes that wait for an action's time.
    std::string logWithoutWaits() const
    {
        QStringList lines;
        for (const QString& message : log.messages()) {
            if (!message.contains(QLatin1String("Processing: ")) && !message.contains(QLatin1String("Still waiting"))
                && !message.contains(QLatin1String("processWorkList")))
                lines.append(message);
        }
        return lines.join(QLatin1Char('\n')).right(30000).toStdString();
    }

    // One tick of the main controller's processing timer.
    void tick()
    {
        clock.advance(kTickInterval);
        controller->handleProcessing();
    }

    // Made as the daemon makes them: the catalog first (the process-wide one), then the main
    // controller, whose set-up initialises the server connection.
    void startDaemon()
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        catalog = std::make_unique<BV::Catalog>(false);
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(catalog.get()));
        ASSERT_EQ(BV::ProcessingSteps::registered(), catalog.get());
        controller = std::make_unique<BV::MainController>();
        controller->setup(nullptr);
    }

    bvtest::FakeClock clock;
    std::unique_ptr<BV::Catalog> catalog;
    std::unique_ptr<BV::MainController> controller;
};

TEST_F(EndToEnd, AnEmptyClientInstallsTheRevisionOfItsManifest)
{
    startDaemon();
    int ticks = 0;
    while (completions() == 0 && ticks < kMaxTicks) {
        tick();
        ++ticks;
    }
    ASSERT_EQ(completions(), 1) << "after " << ticks << " ticks; the log:\n" << logWithoutWaits();
    // Later ticks find nothing more to do.
    for (int more = 0; more < 3; ++more)
        tick();
    controller.reset();

    EXPECT_EQ(bvtest::readFile(target(QStringLiteral("top.txt"))), kTopData);
    EXPECT_EQ(bvtest::readFile(target(QStringLiteral("Apps/tool.sh"))), kNestedData);
    EXPECT_EQ(modeOf(target(QStringLiteral("top.txt"))), 0640u);
    EXPECT_EQ(modeOf(target(QStringLiteral("Apps/tool.sh"))), 0755u);

    const QList<int> statuses = statusesSent();
    QList<int> firstReports;
    for (const int status : statuses) {
        if (!firstReports.contains(status))
            firstReports.append(status);
    }
    EXPECT_EQ(firstReports, QList<int>({ 1024, 2, 3, 21, 4 })) << "every upload: " << ::testing::PrintToString(statuses);
    EXPECT_EQ(statuses.count(4), 1);
    EXPECT_EQ(completions(), 1);
    for (const quint32 code : { BV::BR_SERVER_LOGON_2, BV::BR_SERVER_SEND_TICKLE, BV::BR_SERVER_SEND_IDENTITY,
                                BV::BR_SERVER_GET_RESTRICTIONS, BV::BR_SERVER_SEND_FULL_STATUS_2 })
        EXPECT_GE(server.requestCount(code), 1) << "request " << QByteArray::fromRawData(
                                                       reinterpret_cast<const char*>(&code), 4).toStdString();

    const QSharedPointer<BV::FilesetContainer> installed = catalog->inventoryFileset(kRevision);
    ASSERT_TRUE(installed);
    EXPECT_EQ(installed->version(), kVersion);
    EXPECT_EQ(installed->status(), 4);
    EXPECT_TRUE(installed->activeFlag());

    // A catalog built on the same data folder reads the same inventory.
    BV::Catalog reloaded(false);
    const QSharedPointer<BV::FilesetContainer> read = reloaded.inventoryFileset(kRevision);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->catalogKey(), kRevision);
    EXPECT_EQ(read->version(), kVersion);
    EXPECT_EQ(read->filesetId(), kFilesetId);
    EXPECT_EQ(read->status(), 4);
    EXPECT_TRUE(read->activeFlag());
}

} // namespace
