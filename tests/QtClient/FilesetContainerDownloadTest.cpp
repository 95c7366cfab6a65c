// The container file of a revision over HTTPS (metadata from the fake bus controller, the zstd
// container from nginx) and the download of all its files through the server connection.

#include "QtClient/FilesetContainer.h"
#include "QtClient/FilesetSyncProcessor.h"
#include "QtClient/PathTool.h"
#include "core/bus/Subjects.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "tests/QtClient/CatalogActionFixture.h"
#include "tests/QtClient/HttpsDownloadFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/ZstdTool.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

using bvtest::FakeBusController;
using gpb_https_filesets::RevisionMetadata;

constexpr quint32 kRevision = 7;
constexpr quint32 kVersion = 3;
constexpr quint32 kFilesetId = 70;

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
    item.set_revision_id(kRevision);
    item.set_fileset_version(kVersion);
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

class ContainerDownloadTest : public bvtest::HttpsDownloadTest {
protected:
    void SetUp() override
    {
        HttpsDownloadTest::SetUp();
        connection = new bvtest::ScriptedDownloads(&catalog);
        catalog._serverConnection = connection;
        connection->bindMessagingController(&bus);
        gpb_server::FeatureFlags flags;
        flags.set_is_http_filesets_enabled(true);
        connection->setFeatureFlags(flags);
        writer.addFolder(bvtest::containerFolder(200, 99, QStringLiteral("Apps")));
        writer.addFile(bvtest::containerFile(11, 200, QStringLiteral("tool")));
        writer.properties = bvtest::propertiesWith({ { QStringLiteral("name"), QStringLiteral("Tools") } }).toData(false);
    }

    // Serves the container's zstd frame (cut to a length when given) and answers the metadata
    // request with Success.
    void publish(std::optional<qsizetype> length = std::nullopt)
    {
        QByteArray frame = bvtest::zstdFrame(writer.bytes());
        ASSERT_FALSE(frame.isEmpty());
        if (length)
            frame.truncate(*length);
        ASSERT_TRUE(serve(QStringLiteral("/containers/7.zst"), frame));
        bus.queueReply(listOf(metadataOf(gpb_https_filesets::Success, nginx.url(QStringLiteral("/containers/7.zst")))));
    }

    QString containerPath() const { return BV::PathTool::getFilesetContainerPathFor(kRevision, kVersion); }
    QStringList dataFolderLeftovers() const
    {
        QStringList names = entriesOf(BV::PathTool::getBasePath());
        names.removeAll(QFileInfo(containerPath()).fileName());
        return names;
    }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingTransport transport;
    FakeBusController bus;
    BV::Catalog catalog { false };
    bvtest::ScriptedDownloads* connection = nullptr;
    bvtest::FilesetContainerWriter writer { kRevision, kVersion, kFilesetId };
    QSharedPointer<BV::FilesetContainer> container = bvtest::makeContainer(catalog, kRevision, kVersion, kFilesetId, 2);
};

TEST_F(ContainerDownloadTest, SuccessFetchesTheZstdContainerAndReadsIt)
{
    publish();
    EXPECT_EQ(container->downloadFilesetContainer(), 0);

    EXPECT_EQ(bvtest::readFile(containerPath()), writer.bytes());
    EXPECT_EQ(container->processFilesetContainer(), 0);
    EXPECT_TRUE(container->findFileByID(11));
    ASSERT_EQ(bus.requestCount(), 1);
    gpb_https_filesets::RevisionMetadataRequest asked;
    ASSERT_TRUE(asked.ParseFromArray(bus.requests()[0].data.constData(), int(bus.requests()[0].data.size())));
    ASSERT_EQ(asked.items_size(), 1);
    EXPECT_EQ(asked.items(0).revision_id(), kRevision);
    EXPECT_EQ(asked.items(0).version(), kVersion);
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
    EXPECT_TRUE(log.has("WARN", QStringLiteral("fileset container for %1, version 3 is missing, attempting to "
                                               "redownload...")
                                    .arg(container->getNameOrIdOrBoth(true))));
    EXPECT_EQ(bvtest::readFile(containerPath()), writer.bytes());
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
    EXPECT_EQ(connection->metadataRetryCounts().value(kRevision), 3);
    EXPECT_EQ(bus.requestCount(), 3);
    EXPECT_FALSE(QFileInfo::exists(containerPath()));
}

TEST_F(ContainerDownloadTest, SuccessClearsTheQueuedCount)
{
    bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
    bus.queueReply(listOf(metadataOf(gpb_https_filesets::Queued)));
    EXPECT_EQ(container->downloadFilesetContainer(), 13);
    EXPECT_EQ(container->downloadFilesetContainer(), 13);
    publish();
    EXPECT_EQ(container->downloadFilesetContainer(), 0);
    EXPECT_FALSE(connection->metadataRetryCounts().contains(kRevision));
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
        auto revision = bvtest::makeContainer(catalog, kRevision, kVersion, kFilesetId, 2);
        revision->setProcessed(true);
        if (c.profile)
            revision->properties().insert(filesetSubTypeKey, 22);
        connection->revisionsDownloaded.clear();
        connection->revisionResults[kRevision] = c.result;
        EXPECT_EQ(revision->downloadEveryFile(), c.expected) << c.result;
        EXPECT_EQ(connection->revisionsDownloaded, QList<uint> { kRevision });
    }
}

} // namespace
