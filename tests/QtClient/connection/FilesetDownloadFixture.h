#pragma once

// Whole-fileset downloads against the fake management server: one revision whose container the
// recording neighbours give, files built from their bytes (sizes and CRCs taken from them, and
// "dLAF" answered from them), status uploads acknowledged, and plenty of free disk space.

#include "QtClient/connection/FilesetFileDownloads.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/ResourceFork.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/RequestCodes.h"
#include "platform/MetadataStore.h"

#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/QtClient/connection/RequestPathFixture.h"

#include <QFileInfo>

#include <memory>
#include <optional>
#include <vector>

namespace bvtest {

class FilesetDownloadTest : public RequestPathTest {
protected:
    static constexpr unsigned int kRevision = 700;
    static constexpr unsigned int kVersion = 3;
    static constexpr unsigned int kFilesetId = 70;
    static constexpr unsigned int kAssociation = 17;
    static constexpr qint64 kMargin = 5368709120LL;

    using FileMap = BV::ServerConnection::FileMap;
    using Entries = BV::ServerConnection::FileEntries;

    void SetUp() override
    {
        RequestPathTest::SetUp();
        setFreeSpaceOnRootVolumeForTests(qint64(1) << 50);
        BV::PathTool::getBasePath();
        container = QSharedPointer<BV::FilesetContainer>::create(nullptr, kRevision, kVersion, kFilesetId,
                                                                 QStringLiteral("Tools"), QStringLiteral("r1"), 1, 0);
        container->setAssociationId(kAssociation);
        neighbours.inventory.insert(kRevision, container);
        acknowledgeStatusUploads();
        server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
        connection = std::make_unique<BV::ServerConnection>(nullptr);
        connection->setUserId(ucgid_t((quint64(5) << 32) | 9));
    }

    void TearDown() override { setFreeSpaceOnRootVolumeForTests(std::nullopt); }

    void acknowledgeStatusUploads()
    {
        BoosterRequest record;
        record.requestType = BV::BR_SERVER_SEND_FS_STATUS;
        server.script(BV::BR_SERVER_SEND_FS_STATUS,
                      { FakeManagementServer::Answer::send(FakeManagementServer::serverReplyBytes(serverReply(record))) });
    }

    static quint32 crcOf(const QByteArray& bytes)
    {
        BV::CRC32 crc;
        return crc.accumulateDataToCRC32(bytes);
    }

    // A file of the revision with these forks, served by the fake; a CRC of 0 when asked.
    QSharedPointer<BV::File> file(quint32 id, const QByteArray& data, const QByteArray& resource = {},
                                  bool withCrc = true)
    {
        auto made = QSharedPointer<BV::File>::create(kRevision, id, 99, QStringLiteral("file%1").arg(id), 0, 0, 0, 0,
                                                    data.size(), resource.size(), withCrc ? crcOf(data) : 0,
                                                    withCrc && !resource.isEmpty() ? crcOf(resource) : 0, 0,
                                                    accessRecord {}, 0, QByteArray());
        server.serveFork(id, 'D', data);
        if (!resource.isEmpty())
            server.serveFork(id, 'R', resource);
        return made;
    }

    static FileMap mapOf(const QList<QSharedPointer<BV::File>>& files)
    {
        FileMap map;
        for (const QSharedPointer<BV::File>& one : files)
            map.insert(one->fileId, one);
        return map;
    }

    static BV::ServerWorkItemNetwork entry(quint32 id, char fork, qint64 size, quint32 crc, qint64 offset = 0)
    {
        BV::ServerWorkItemNetwork made;
        made.fileNum = id;
        made.fork = static_cast<signed char>(fork);
        made.fileSize = size;
        made.fileCRC = crc;
        made.fileOffset = offset;
        return made;
    }

    // Builds the list of the files and runs the transfer on it.
    qint16 download(const FileMap& files)
    {
        Entries entries;
        qint64 total = 0;
        qint64 remaining = 0;
        connection->_buildListOfFilesToDownload(entries, files, total, remaining);
        return connection->downloadFilesetFiles(kRevision, entries, files, total, remaining, kVersion);
    }

    static FakeManagementServer::FilesetAnswer answerWithStatus(qint16 status)
    {
        FakeManagementServer::FilesetAnswer answer;
        answer.status = status;
        return answer;
    }

    // The download action's transfer, called again on the list the disk gives each time it is
    // put off, as the worklist does after its delay: the result of each call and what each
    // waited in place.
    struct PutOffCalls {
        std::vector<qint16> results;
        std::vector<qint64> waited;
    };
    PutOffCalls downloadPuttingOff(const FileMap& files, int maxCalls = 100)
    {
        PutOffCalls calls;
        for (int call = 0; call < maxCalls; ++call) {
            const std::size_t before = sleeper.waits().size();
            Entries entries;
            qint64 total = 0;
            qint64 remaining = 0;
            connection->_buildListOfFilesToDownload(entries, files, total, remaining);
            calls.results.push_back(connection->downloadFilesetFiles(kRevision, entries, files, total, remaining,
                                                                     kVersion, BV::ServerConnection::LongWaits::PutOff));
            qint64 waited = 0;
            for (std::size_t index = before; index < sleeper.waits().size(); ++index)
                waited += sleeper.waits()[index].count();
            calls.waited.push_back(waited);
            if (!connection->transferPutOff(kRevision))
                break;
        }
        return calls;
    }

    static QString passive(quint32 id) { return BV::PathTool::getPassivePathForFile(id); }
    static QString forkPath(quint32 id) { return BV::Platform::MetadataStore::resourceForkPath(passive(id)); }

    // Both forks of the file in place with these bytes, and no temporary copy of the resource
    // fork left.
    static void expectForksInPlace(quint32 id, const QByteArray& data, const QByteArray& resource)
    {
        EXPECT_EQ(readFile(passive(id)), data);
        EXPECT_EQ(readFile(forkPath(id)), resource);
        EXPECT_FALSE(QFileInfo::exists(passive(id) + "R"));
    }

    // (file id, fork, offset) of each entry of each recorded "dLAF" request.
    struct Asked {
        quint32 id;
        char fork;
        qint64 offset;
        bool operator==(const Asked&) const = default;
    };
    std::vector<std::vector<Asked>> askedEntries() const
    {
        std::vector<std::vector<Asked>> asked;
        for (const FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType != BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
                continue;
            std::vector<Asked> one;
            for (const BV::ServerWorkItemNetwork& item : FakeManagementServer::entriesOf(request))
                one.push_back({ item.fileNum, char(item.fork), item.fileOffset });
            asked.push_back(one);
        }
        return asked;
    }

    // (status, percentage) of every status upload.
    std::vector<std::pair<int, int>> uploads() const
    {
        std::vector<std::pair<int, int>> sent;
        for (const FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType != BV::BR_SERVER_SEND_FS_STATUS)
                continue;
            gpb_client::FilesetStatus status;
            EXPECT_TRUE(status.ParseFromArray(request.body.constData(), int(request.body.size())));
            EXPECT_EQ(status.fs_revision_id(), kRevision);
            EXPECT_EQ(status.version(), kVersion);
            EXPECT_EQ(status.trigger_association_id(), kAssociation);
            sent.emplace_back(int(status.status()), int(status.percentage()));
        }
        return sent;
    }

    RecordingNeighbours neighbours;
    QSharedPointer<BV::FilesetContainer> container;
    std::unique_ptr<BV::ServerConnection> connection;
};

} // namespace bvtest
