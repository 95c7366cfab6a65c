#pragma once

// Verification of installed revisions whose repaired files come from the fake management server:
// the catalog's server connection is a real one pointing at it, which answers "gFIN" with found
// and "dLAF" from the forks served; statuses go to the recording request path. A revision is
// installed by activating it from its passive copies, which needs no download.

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesystem/CRC32.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/QtClient/connection/RequestPathFixture.h"

#include <QFile>

#include <sys/stat.h>

#include <vector>

namespace bvtest {

class VerificationTest : public CatalogActionTestWith<BV::Catalog, ScriptedDownloads, RequestPathTest> {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        // A connection made after the settings name the fake server.
        catalog._serverConnection = new BV::ServerConnection(&catalog);
        catalog._serverConnection->setUserId(ucgid_t((quint64(5) << 32) | 9));
        server.script(BV::BR_REQUEST_FILE_INFO_2, { FakeManagementServer::Answer::send(
                                                      FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, 0)) });
        server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
    }

    // A file of "Apps" with its content served by the fake; flags is its verification mode.
    ContainerFile served(quint32 fileId, const QString& name, const QByteArray& data, quint32 flags = 0,
                         quint32 folderId = kAppsFolder)
    {
        ContainerFile file = appsFile(fileId, name, data, folderId);
        file.flags = flags;
        server.serveFork(fileId, 'D', data);
        m_contents.insert(fileId, data);
        return file;
    }

    // The revision written, its passive copies in place and activated (statuses forgotten).
    QSharedPointer<BV::FilesetContainer> installed(quint32 revisionId, const QList<ContainerFile>& files,
                                                   const PListDocument& properties = {},
                                                   QList<ContainerFolder> folders = {})
    {
        auto container = revision(revisionId, revisionId + 1000, 3, files, properties, std::move(folders));
        for (const ContainerFile& file : files)
            writePassive(file.fileId, m_contents.value(file.fileId));
        const int fetches = server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES);
        EXPECT_EQ(container->activateAllFiles(), 0);
        EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), fetches);
        transport.requests.clear();
        return container;
    }

    static QString target(const QString& relative) { return BV::FilesetContainer::getRootPath() + relative; }

    static struct stat statOf(const QString& path)
    {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            info.st_mode = 0;
        return info;
    }
    static uint modeOf(const QString& path) { return statOf(path).st_mode & 07777; }
    static quint32 crcOf(const QString& path) { return BV::CRC32().accumulateDataToCRC32(readFile(path)); }

    // The file ids of each "dLAF" request, in order; every entry must ask for the data fork from
    // its start.
    std::vector<std::vector<quint32>> fetched() const
    {
        std::vector<std::vector<quint32>> requests;
        for (const FakeManagementServer::Request& request : server.requests()) {
            if (request.record.requestType != BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES)
                continue;
            std::vector<quint32> ids;
            for (const BV::ServerWorkItemNetwork& entry : FakeManagementServer::entriesOf(request)) {
                EXPECT_EQ(entry.fork, 'D');
                EXPECT_EQ(entry.fileOffset, 0);
                ids.push_back(entry.fileNum);
            }
            requests.push_back(ids);
        }
        return requests;
    }

    QString statusText() const { return BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(); }

private:
    QMap<quint32, QByteArray> m_contents;
};

} // namespace bvtest
