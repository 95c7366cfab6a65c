#pragma once

// A catalog action test whose server connection fetches container files ('F' downloads) from
// the fake management server: a served revision and version answers with its container bytes,
// any other with "not found". Statuses still go to the recording request path.

#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/connection/RequestPathFixture.h"

#include <QFile>
#include <QMap>

#include <mutex>

namespace bvtest {

class ContainerServerTest : public CatalogActionTestWith<BV::Catalog, ScriptedDownloads, RequestPathTest> {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        // A connection made after the settings name the fake server.
        connection = new ScriptedDownloads(&catalog);
        catalog._serverConnection = connection;
        server.setHandler([this](const FakeManagementServer::Request& request) {
            std::lock_guard lock(m_mutex);
            if (request.record.requestType == BV::BR_REQUEST_DOWNLOAD_FILE_2 && m_busy.value(request.record.word4) > 0) {
                --m_busy[request.record.word4];
                return FakeManagementServer::Answer::send(
                    FakeManagementServer::fileReply(BV::BR_REQUEST_DOWNLOAD_FILE_2, -5));
            }
            // Of a container the request names the version in word 5.
            const auto served = m_containers.constFind({ request.record.word4, request.record.word5 });
            if (request.record.requestType != BV::BR_REQUEST_DOWNLOAD_FILE_2 || served == m_containers.cend())
                return FakeManagementServer::Answer::send(
                    FakeManagementServer::fileReply(BV::BR_REQUEST_DOWNLOAD_FILE_2, -1));
            return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
                BV::BR_REQUEST_DOWNLOAD_FILE_2, 0, served.value(), BV::CRC32().accumulateDataToCRC32(served.value())));
        });
    }

    // The server holds the revision's container (revisionWriter); its file is not on disk.
    void serveContainer(quint32 revisionId, quint32 filesetId, const PListDocument& properties = {})
    {
        serveContainer(revisionWriter(revisionId, kVersion, filesetId, {}, properties));
    }
    // The server holds the container the writer makes; its file is not on disk.
    void serveContainer(const FilesetContainerWriter& writer)
    {
        QFile::remove(BV::PathTool::getFilesetContainerPathFor(writer.revisionId, writer.version));
        std::lock_guard lock(m_mutex);
        m_containers.insert({ writer.revisionId, writer.version }, writer.bytes());
    }
    // The server answers the revision's next downloads "busy", that many times.
    void busyContainer(quint32 revisionId, int times)
    {
        std::lock_guard lock(m_mutex);
        m_busy.insert(revisionId, times);
    }
    // The server does not have it.
    void failContainer(quint32 revisionId)
    {
        removeContainerFile(revisionId);
        std::lock_guard lock(m_mutex);
        m_containers.remove({ revisionId, kVersion });
    }
    static void removeContainerFile(quint32 revisionId)
    {
        QFile::remove(BV::PathTool::getFilesetContainerPathFor(revisionId, kVersion));
    }

    // The revisions whose container was asked for, in order.
    QList<quint32> containerRequests() const
    {
        QList<quint32> revisions;
        for (const FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType == BV::BR_REQUEST_DOWNLOAD_FILE_2 && request.record.kind == 'F')
                revisions.append(request.record.word4);
        }
        return revisions;
    }

private:
    std::mutex m_mutex;
    QMap<QPair<quint32, quint32>, QByteArray> m_containers;
    QMap<quint32, int> m_busy;
};

// The same, as the catalog's instance at a fixed time, for the retry waits put off (30 s).
class ContainerServerPutOffTest : public ContainerServerTest {
protected:
    static constexpr qint64 kNow = 1'700'000'000;

    void SetUp() override
    {
        ContainerServerTest::SetUp();
        ASSERT_TRUE(BV::BVSingleton<BV::Catalog>::setTestInstance(&catalog));
        setUnitTestCurrentTime(kNow);
    }
    void TearDown() override
    {
        setUnitTestCurrentTime(0);
        BV::BVSingleton<BV::Catalog>::setTestInstance(nullptr);
        ContainerServerTest::TearDown();
    }

    qsizetype fetchesOf(quint32 revisionId) const { return containerRequests().count(revisionId); }
};

} // namespace bvtest
