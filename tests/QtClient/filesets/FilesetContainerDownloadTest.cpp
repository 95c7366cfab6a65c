// The container file of a revision over HTTPS (metadata from the fake bus controller, the zstd
// container from nginx) and the download of all its files through the server connection.

#include "QtClient/connection/FilesetSyncProcessor.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "core/bus/Subjects.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "tests/QtClient/filesets/ContainerServerFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ZstdTool.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSslConfiguration>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

namespace {

using bvtest::FakeBusController;
using bvtest::NginxServer;
using gpb_https_filesets::RevisionMetadata;

constexpr quint32 kDownloadRevision = 7;
// The version the container server fixture serves.
constexpr quint32 kDownloadVersion = 1;
constexpr quint32 kDownloadFilesetId = 70;

QByteArray listOf(const RevisionMetadata& item)
{
    gpb_https_filesets::RevisionMetadataList list;
    *list.add_items() = item;
    return QByteArray::fromStdString(list.SerializeAsString());
}

RevisionMetadata metadataOf(gpb_https_filesets::Status status, const QUrl& container = {})
{
    RevisionMetadata item;
    item.set_status(status);
    item.set_revision_id(kDownloadRevision);
    item.set_fileset_version(kDownloadVersion);
    item.set_fileset_container_url(container.toString().toStdString());
    return item;
}

bool loggedWithPrefix(const bvtest::LogCapture& log, const char* level, const QString& prefix)
{
    const QStringList messages = log.messagesOf(QLatin1String(level));
    return std::any_of(messages.cbegin(), messages.cend(), [&prefix](const QString& text) { return text.startsWith(prefix); });
}

// The names left in a folder besides the container file itself.
QStringList entriesOf(const QDir& folder)
{
    return folder.entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
}

class ContainerDownloadTest : public bvtest::ContainerServerTest {
protected:
    void SetUp() override
    {
        ContainerServerTest::SetUp();
        // nginx's certificate is trusted by the direct path.
        m_previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = m_previousDefault;
        trusting.setCaCertificates({ bvtest::certificateOf(certificates.rootCa()->files) });
        QSslConfiguration::setDefaultConfiguration(trusting);
        ASSERT_TRUE(NginxServer::available()) << "nginx is not installed";
        ASSERT_TRUE(nginx.start()) << nginx.errorLog().constData();

        connection->bindMessagingController(&bus);
        gpb_server::FeatureFlags flags;
        flags.set_is_http_filesets_enabled(true);
        connection->setFeatureFlags(flags);
        container = bvtest::makeContainer(catalog, kDownloadRevision, kDownloadVersion, kDownloadFilesetId, 2);
    }
    void TearDown() override
    {
        nginx.stop();
        QSslConfiguration::setDefaultConfiguration(m_previousDefault);
        ContainerServerTest::TearDown();
    }

    // Serves the container's zstd frame (cut to a length when given) and answers the metadata
    // request with Success.
    void publish(std::optional<qsizetype> length = std::nullopt)
    {
        QByteArray frame = bvtest::zstdFrame(containerBytes());
        ASSERT_FALSE(frame.isEmpty());
        if (length)
            frame.truncate(*length);
        const QString file = nginx.documentRoot() + QStringLiteral("/containers/7.zst");
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
        ASSERT_TRUE(bvtest::writeFile(file, frame));
        bus.queueReply(listOf(metadataOf(gpb_https_filesets::Success, nginx.url(QStringLiteral("/containers/7.zst")))));
    }

    // What nginx serves: a container with one file (the legacy server's has none).
    static QByteArray containerBytes()
    {
        return bvtest::revisionWriter(kDownloadRevision, kDownloadVersion, kDownloadFilesetId, { bvtest::appsFile(11, QStringLiteral("tool"), "tool") })
            .bytes();
    }
    static QString containerPath() { return BV::PathTool::getFilesetContainerPathFor(kDownloadRevision, kDownloadVersion); }
    // Files of the data folder named after the container file, other than itself.
    static QStringList dataFolderLeftovers()
    {
        const QString name = QFileInfo(containerPath()).fileName();
        QStringList names = entriesOf(BV::PathTool::getBasePath()).filter(QRegularExpression(u'^' + name));
        names.removeAll(name);
        return names;
    }

    QSslConfiguration m_previousDefault;
    NginxServer nginx { bvtest::testPath(QStringLiteral("nginx")),
                        { .serverCertificate = certificates.localhostServer(), .clientCaPath = {}, .port = 0 } };
    FakeBusController bus;
    QSharedPointer<BV::FilesetContainer> container;
};

TEST_F(ContainerDownloadTest, SuccessFetchesTheZstdContainerAndReadsIt)
{
    publish();
    EXPECT_EQ(container->downloadFilesetContainer(), 0);

    EXPECT_EQ(bvtest::readFile(containerPath()), containerBytes());
    EXPECT_EQ(container->processFilesetContainer(), 0);
    EXPECT_TRUE(container->findFileByID(11));
    ASSERT_EQ(bus.requestCount(), 1);
    gpb_https_filesets::RevisionMetadataRequest asked;
    ASSERT_TRUE(asked.ParseFromArray(bus.requests()[0].data.constData(), int(bus.requests()[0].data.size())));
    ASSERT_EQ(asked.items_size(), 1);
    EXPECT_EQ(asked.items(0).revision_id(), kDownloadRevision);
    EXPECT_EQ(asked.items(0).version(), kDownloadVersion);
    ASSERT_TRUE(nginx.waitForAccessCount(1));
    EXPECT_EQ(nginx.accessLog()[0].target, "/containers/7.zst");
    EXPECT_TRUE(loggedWithPrefix(log, "INFO", QStringLiteral("[downloadFilesetContainer] Successfully downloaded fileset "
                                                     "container ")));
    // Neither the download nor the unpacked copy stays behind.
    EXPECT_TRUE(dataFolderLeftovers().isEmpty()) << dataFolderLeftovers().join(u' ').toStdString();
    EXPECT_TRUE(entriesOf(FilesetSyncProcessor::tempDataFolder()).isEmpty());
}

TEST_F(ContainerDownloadTest, AnExistingContainerFileIsTrustedWhateverItHolds)
{
    ASSERT_TRUE(bvtest::writeFile(containerPath(), "not a container"));
    EXPECT_EQ(container->downloadFilesetContainer(), 0);
    EXPECT_EQ(container->ensurePresentFilesetContainer(), 0);

    EXPECT_EQ(bus.requestCount(), 0);
    EXPECT_EQ(bvtest::readFile(containerPath()), "not a container");
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("[downloadFilesetContainer] Found local Fileset on disk: %1").arg(containerPath())));
    EXPECT_FALSE(loggedWithPrefix(log, "WARN", QStringLiteral("fileset container for")));
}

TEST_F(ContainerDownloadTest, AMissingContainerIsFetchedAgain)
{
    publish();
    EXPECT_EQ(container->ensurePresentFilesetContainer(), 0);
    EXPECT_TRUE(log.has("WARN", QStringLiteral("fileset container for %1, version 1 is missing, attempting to "
                                               "redownload...")
                                    .arg(container->getNameOrIdOrBoth(true))));
    EXPECT_EQ(bvtest::readFile(containerPath()), containerBytes());
}

TEST_F(ContainerDownloadTest, QueuedMetadataMakesTheFirstThreeCallsWait)
{
    for (int call = 1; call <= 3; ++call) {
        bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
        EXPECT_EQ(container->downloadFilesetContainer(), 13) << call;
    }
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO"))
                  .count(QStringLiteral("[downloadFilesetContainer] The fileset metadata is not available yet via "
                                        "HTTP for revision 7, trying later")),
              3);
    EXPECT_EQ(connection->metadataRetryCounts().value(kDownloadRevision), 3);
    EXPECT_EQ(bus.requestCount(), 3);
    EXPECT_FALSE(QFileInfo::exists(containerPath()));
    EXPECT_TRUE(containerRequests().isEmpty());

    // The fourth falls back to the request protocol.
    serveContainer(kDownloadRevision, kDownloadFilesetId);
    bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
    EXPECT_EQ(container->downloadFilesetContainer(), 0);
    EXPECT_TRUE(log.has("INFO", QStringLiteral("[downloadFilesetContainer] Failed to fetch fileset metadata for HTTP "
                                               "download for revision 7, falling back to the old way")));
    EXPECT_EQ(containerRequests(), QList<quint32> { kDownloadRevision });
    EXPECT_EQ(bvtest::readFile(containerPath()), bvtest::revisionWriter(kDownloadRevision, kDownloadVersion, kDownloadFilesetId).bytes());
    // Only a download over HTTPS clears the count.
    EXPECT_EQ(connection->metadataRetryCounts().value(kDownloadRevision), 4);
}

TEST_F(ContainerDownloadTest, ACutContainerLeavesNothingAndFallsBack)
{
    for (const bool legacyServes : { false, true }) {
        SCOPED_TRACE(legacyServes);
        if (legacyServes)
            serveContainer(kDownloadRevision, kDownloadFilesetId);
        else
            failContainer(kDownloadRevision);
        publish(40);

        EXPECT_EQ(container->downloadFilesetContainer(), legacyServes ? 0 : 13);

        EXPECT_TRUE(log.has("INFO", QStringLiteral("[downloadFilesetContainer] Failed to download fileset container "
                                                   "via HTTP for filesetId 7, falling back to the old way. "
                                                   "(Decompression of files broke.)")));
        // Only the legacy download's file is in place, nothing beside it.
        EXPECT_EQ(bvtest::readFile(containerPath()),
                  legacyServes ? bvtest::revisionWriter(kDownloadRevision, kDownloadVersion, kDownloadFilesetId).bytes() : QByteArray());
        EXPECT_EQ(QFileInfo::exists(containerPath()), legacyServes);
        EXPECT_TRUE(dataFolderLeftovers().isEmpty()) << dataFolderLeftovers().join(u' ').toStdString();
        EXPECT_TRUE(entriesOf(FilesetSyncProcessor::tempDataFolder()).isEmpty());
    }
}

TEST_F(ContainerDownloadTest, OtherAnswersAndFailuresOfTheHttpsPathFallBack)
{
    const struct {
        const char* name;
        std::optional<gpb_https_filesets::Status> status; // none: the bus request fails
        QString line;
    } cases[] = {
        { "not found", gpb_https_filesets::NotFound, {} },
        { "error", gpb_https_filesets::Error, {} },
        { "bus failure", std::nullopt,
          QStringLiteral("[downloadFilesetContainer] Failed to download fileset container via HTTP for filesetId 7, "
                         "falling back to the old way. (%1)")
              .arg(QLatin1String(FakeBusController::kNotConnected)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serveContainer(kDownloadRevision, kDownloadFilesetId);
        const int before = int(containerRequests().size());
        if (c.status)
            bus.queueReply(listOf(metadataOf(*c.status)));
        EXPECT_EQ(container->downloadFilesetContainer(), 0);
        EXPECT_EQ(containerRequests().size(), before + 1);
        if (c.line.isEmpty())
            EXPECT_FALSE(loggedWithPrefix(log, "INFO", QStringLiteral("[downloadFilesetContainer] Failed")));
        else
            EXPECT_TRUE(log.has("INFO", c.line));
        EXPECT_TRUE(nginx.accessLog().isEmpty());
    }
}

TEST_F(ContainerDownloadTest, WithoutHttpsOnlyTheRequestProtocolIsUsed)
{
    connection->setFeatureFlags({});
    failContainer(kDownloadRevision);
    EXPECT_EQ(container->downloadFilesetContainer(), 13);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("[downloadFilesetContainer] Unable to download fs container for %1 "
                                                "(version 1).  Error code: 13 (cannotLoadData)")
                                     .arg(container->getNameOrIdOrBoth(true))));
    EXPECT_FALSE(QFileInfo::exists(containerPath()));
    EXPECT_FALSE(QFileInfo::exists(containerPath() + QStringLiteral(".tmp")));

    serveContainer(kDownloadRevision, kDownloadFilesetId);
    EXPECT_EQ(container->downloadFilesetContainer(), 0);
    EXPECT_TRUE(log.has("TRACE", QStringLiteral("[downloadFilesetContainer] Successfully downloaded content to "
                                                "temporary file, moving into place.  (%1.tmp)")
                                     .arg(containerPath())));
    EXPECT_EQ(containerRequests(), (QList<quint32> { kDownloadRevision, kDownloadRevision }));
    EXPECT_EQ(bus.requestCount(), 0);
    EXPECT_TRUE(dataFolderLeftovers().isEmpty()) << dataFolderLeftovers().join(u' ').toStdString();
}

TEST_F(ContainerDownloadTest, ATemporaryFileThatCannotBeMadeIsReported)
{
    connection->setFeatureFlags({});
    ASSERT_TRUE(QDir().mkpath(containerPath() + QStringLiteral(".tmp")));
    EXPECT_EQ(container->downloadFilesetContainer(), int(QFileDevice::OpenError));
    EXPECT_TRUE(loggedWithPrefix(log, "FATAL", QStringLiteral("Unable to open file for writing: ")));
    EXPECT_TRUE(containerRequests().isEmpty());
}

TEST_F(ContainerDownloadTest, TheCatalogAnswersForContainersTheConnectionNames)
{
    BV::client::ConnectionNeighbours& neighbours = catalog;
    connection->setFeatureFlags({});
    QByteArray answer;
    EXPECT_FALSE(neighbours.filesetContainerProperties(kDownloadRevision, kDownloadVersion, answer));

    PListDocument properties;
    properties.insert(QStringLiteral("name"), QStringLiteral("Tools"));
    serveContainer(kDownloadRevision, kDownloadFilesetId, properties);
    EXPECT_EQ(neighbours.downloadFilesetContainer(kDownloadRevision, kDownloadVersion), 0);
    ASSERT_TRUE(neighbours.filesetContainerProperties(kDownloadRevision, kDownloadVersion, answer));
    EXPECT_EQ(answer, properties.toData(false));
    EXPECT_FALSE(neighbours.inventoryFileset(kDownloadRevision));
    catalog._inventory.insert(kDownloadRevision, container);
    EXPECT_EQ(neighbours.inventoryFileset(kDownloadRevision), container);

    failContainer(kDownloadRevision);
    EXPECT_EQ(neighbours.downloadFilesetContainer(kDownloadRevision, kDownloadVersion), 13);
}

TEST_F(ContainerDownloadTest, SuccessClearsTheQueuedCount)
{
    bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
    bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
    EXPECT_EQ(container->downloadFilesetContainer(), 13);
    EXPECT_EQ(container->downloadFilesetContainer(), 13);
    publish();
    EXPECT_EQ(container->downloadFilesetContainer(), 0);
    EXPECT_FALSE(connection->metadataRetryCounts().contains(kDownloadRevision));
}

TEST_F(ContainerDownloadTest, ProfileFilesetsAndDownloadResults)
{
    const struct {
        bool profile;
        int result;
        int expected;
    } cases[] = {
        { false, 0, 0 }, { false, -7, -32 }, { false, 13, 13 }, { false, -5, -5 }, { true, 0, 0 }, { true, -7, -32 },
    };
    for (const auto& c : cases) {
        auto revision = bvtest::makeContainer(catalog, kDownloadRevision, kDownloadVersion, kDownloadFilesetId, 2);
        revision->setProcessed(true);
        if (c.profile)
            revision->properties().insert(filesetSubTypeKey, 22);
        connection->revisionsDownloaded.clear();
        connection->revisionResults[kDownloadRevision] = c.result;
        EXPECT_EQ(revision->downloadEveryFile(), c.expected) << c.result;
        EXPECT_EQ(connection->revisionsDownloaded, QList<uint> { kDownloadRevision });
    }
}

} // namespace
