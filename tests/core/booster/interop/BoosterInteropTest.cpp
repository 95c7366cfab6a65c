// The client's download path against the engine, through the booster test host: fileset files
// ("dLAF") are first loaded from the fake management server while the client is told to ask
// again, then served with their CRCs; the properties ("FSpt") and the container ("dlFI", 'F')
// come through the booster too; a revoked client is refused and counted.

#include "core/booster/SslServer.h"
#include "core/filesystem/CRC32.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/connection/FilesetDownloadFixture.h"
#include "tests/support/BoosterTestHost.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/EventLoop.h"

#include <gtest/gtest.h>

namespace {

using bvtest::DemonstrationFileset;

class BoosterInterop : public bvtest::FilesetDownloadTest {
protected:
    void SetUp() override
    {
        FilesetDownloadTest::SetUp();
        host = std::make_unique<bvtest::BoosterTestHost>(certificates, bvtest::testPath(QStringLiteral("booster")),
                                                         server.port());
        // The upstream has the demonstration fileset's two files and its container.
        host->setUpstreamHas([](const BV::ServerWorkItem& item) {
            if (item.kindLetter == 'F')
                return item.fileNum == DemonstrationFileset::kRevision && item.fileVersion == DemonstrationFileset::kVersion;
            return item.kindLetter == 'D' && (item.fileNum == 1 || item.fileNum == 2);
        });
        ASSERT_TRUE(host->start());
        setBooster(1, host->settingsPort());
        connection = std::make_unique<BV::ServerConnection>(nullptr);
        connection->setUserId(ucgid_t((quint64(5) << 32) | 9));
        ASSERT_EQ(connection->currentUpstreamPort(), host->port());
    }

    void TearDown() override
    {
        connection.reset();
        FilesetDownloadTest::TearDown();
    }

    int serverRequests(quint32 code, char kind) const
    {
        int count = 0;
        for (const bvtest::FakeManagementServer::Request& request : server.requests())
            count += request.record.requestType == code && request.record.kind == quint8(kind) ? 1 : 0;
        return count;
    }

    std::unique_ptr<bvtest::BoosterTestHost> host;
};

TEST_F(BoosterInterop, FilesetFilesAreLoadedUpstreamThenServedWithTheirCrcs)
{
    serveDemonstrationFileset(server);
    const FileMap files = mapOf({ file(1, DemonstrationFileset::topData()), file(2, DemonstrationFileset::nestedData()) });
    Entries entries;
    qint64 total = 0;
    qint64 remaining = 0;
    connection->_buildListOfFilesToDownload(entries, files, total, remaining);
    ASSERT_EQ(entries.size(), 2u);

    BV::ServerConnection::RequestStatus status = BV::ServerConnection::RequestStatus::Completed;
    Entries crcFailed;
    Entries first = entries;
    EXPECT_EQ(connection->_downloadFilesetFiles(kRevision, first, files, total, remaining, status, crcFailed), -5)
        << "the booster loads the files and asks the client to come back";
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return host->loadsDone() == 2; }));
    EXPECT_EQ(serverRequests(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'D'), 2) << "each file loaded once";
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0);

    EXPECT_EQ(download(files), 0);
    for (const QSharedPointer<BV::File>& one : files) {
        SCOPED_TRACE(one->fileId);
        EXPECT_EQ(crcOf(bvtest::readFile(passive(one->fileId))), one->dataCrc);
    }
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_DOWNLOAD_ALL_FILESET_FILES), 0) << "every file came from the booster";
    EXPECT_EQ(host->server().rejectedCount(), 0u);
}

TEST_F(BoosterInterop, PropertiesAndTheContainerComeThroughTheBooster)
{
    serveDemonstrationFileset(server);
    gpb_server::FilesetPropertiesList list;
    auto* asked = list.add_fs_property();
    asked->set_id(DemonstrationFileset::kRevision);
    asked->set_version(DemonstrationFileset::kVersion);
    asked->set_found(false);
    gpb_server::FilesetPropertiesList firstAnswer = list;
    ASSERT_TRUE(connection->getFilesetPropertiesList(firstAnswer));
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return host->loadsDone() == 1; }));
    EXPECT_EQ(serverRequests(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F'), 1) << "the container loaded once";

    gpb_server::FilesetPropertiesList answer = list;
    ASSERT_TRUE(connection->getFilesetPropertiesList(answer));
    ASSERT_EQ(answer.fs_property_size(), 1);
    EXPECT_TRUE(answer.fs_property(0).found());
    EXPECT_EQ(server.requestCount(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST), 0);

    const QString path = bvtest::testPath(QStringLiteral("container"));
    EXPECT_EQ(connection->downloadMacFileFork(DemonstrationFileset::kRevision, DemonstrationFileset::kVersion, 'F', path),
              BV::client::FileDownload::success);
    EXPECT_EQ(bvtest::readFile(path), DemonstrationFileset::container());
    EXPECT_EQ(serverRequests(BV::BR_REQUEST_DOWNLOAD_FILE_2, 'F'), 1) << "the client's copy came from the booster";
}

TEST_F(BoosterInterop, ARevokedClientIsRefusedAndCounted)
{
    serveDemonstrationFileset(server);
    const bvtest::CertFiles revoked = certificates.revokedClient();
    std::vector<CertificateRevocationList> lists;
    lists.emplace_back(bvtest::readFile(certificates.clientCaCrlPath()));
    Security::replaceRevocationLists(std::move(lists));
    QSslConfiguration& configuration = identity->securityContext()->sslConfiguration;
    configuration.setLocalCertificate(bvtest::certificateOf(revoked));
    configuration.setPrivateKey(bvtest::privateKeyOf(revoked));

    const qint16 found = connection->fileOnBooster(1, 'D', 0);
    EXPECT_NE(found, 0) << "the booster answers nothing to a revoked client";
    ASSERT_TRUE(bvtest::runEventLoopUntil([this] { return host->server().rejectedCount() >= 1; }));
    bvtest::runEventLoop(200);
    EXPECT_GE(host->server().rejectedCount(), 1u);
    EXPECT_EQ(host->loadsDone(), 0);
    Security::replaceRevocationLists({});
}

} // namespace
