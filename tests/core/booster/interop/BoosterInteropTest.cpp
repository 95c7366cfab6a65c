// The client's download path against the engine, through the booster test host: fileset files
// ("dLAF") are first loaded from the fake management server while the client is told to ask
// again, then served with their CRCs; the properties ("FSpt") and the container ("dlFI", 'F')
// come through the booster too; a revoked client is refused and counted; one peer address cannot
// hold more than its cap of connections before their handshake, and a client that reads too
// slowly is dropped.

#include "core/booster/SslServer.h"
#include "core/foundation/BuildInfo.h"
#include "core/transport/BoosterRecords.h"
#include "core/filesystem/CRC32.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/connection/FilesetDownloadFixture.h"
#include "tests/support/BoosterTestHost.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/EventLoop.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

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

    // A plain TCP connection to the booster from a loopback address of the test's choice.
    std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from) const
    {
        auto socket = std::make_unique<QTcpSocket>();
        EXPECT_TRUE(socket->bind(from));
        socket->connectToHost(QHostAddress::LocalHost, host->port());
        return socket;
    }

    std::unique_ptr<bvtest::BoosterTestHost> host;
};

TEST_F(BoosterInterop, OneAddressHoldsAtMostItsCapOfConnectionsBeforeTheirHandshake)
{
    // Idle connections stay until the test closes them.
    BV::SslSocketTimings timings;
    timings.firstDataPeriod = std::chrono::minutes(10);
    BV::SslSocket::setTimingsForTest(timings);
    serveDemonstrationFileset(server);
    const BV::PendingHandshakes& pending = host->server().acceptor()->ioThreadMgr().pendingHandshakes();
    constexpr int kCap = BV::IOThreadMgr::kMaxHandshakesPerAddress;
    const QHostAddress idle(QStringLiteral("127.0.0.2"));

    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int one = 0; one < kCap; ++one)
        held.push_back(connectFrom(idle));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return pending.count(idle) == kCap; }));
    const auto refused = connectFrom(idle);
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return host->server().rejectedCount() == 1; }));
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return refused->state() == QAbstractSocket::UnconnectedState; }))
        << "the connection over the cap is closed at once";
    EXPECT_EQ(pending.count(idle), kCap);

    const QHostAddress other(QStringLiteral("127.0.0.3"));
    const auto fromOther = connectFrom(other);
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return pending.count(other) == 1; })) << "another address is let in";

    // A certified client gets its answer meanwhile: the files are to be loaded first.
    const FileMap files = mapOf({ file(1, DemonstrationFileset::topData()) });
    Entries entries;
    qint64 total = 0;
    qint64 remaining = 0;
    connection->_buildListOfFilesToDownload(entries, files, total, remaining);
    BV::ServerConnection::RequestStatus status = BV::ServerConnection::RequestStatus::Completed;
    Entries crcFailed;
    EXPECT_EQ(connection->_downloadFilesetFiles(kRevision, entries, files, total, remaining, status, crcFailed), -5);

    // A connection that goes gives its place back.
    held.back()->abort();
    held.pop_back();
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return pending.count(idle) == kCap - 1; }));
    held.push_back(connectFrom(idle));
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return pending.count(idle) == kCap; }));
    EXPECT_EQ(host->server().rejectedCount(), 1u);
    BV::SslSocket::setTimingsForTest({});
}

TEST_F(BoosterInterop, AClientReadingOneKibPerSecondIsDroppedByTheReplyRateFloor)
{
    gMinReplyBytesPerSecond = 16 * 1024;
    gMinReplyRateWindow = std::chrono::seconds(1);
    constexpr quint32 kFileNum = 150;
    const QString path = BV::servedFilePath(kFileNum, 'D', 0, true);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    constexpr qint64 kSize = 64 * 1024 * 1024;
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(kSize));
    }

    QSslSocket client;
    QSslConfiguration configuration = identity->securityContext()->sslConfiguration;
    configuration.setCaCertificates({ bvtest::certificateOf(certificates.clientCa()->files) });
    client.setSslConfiguration(configuration);
    client.setPeerVerifyName(QStringLiteral(BV_BUS_TLS_HOSTNAME));
    // What the client has not taken stays in the kernel's buffers, and the booster's writes stall.
    client.setReadBufferSize(64 * 1024);
    client.connectToHostEncrypted(QStringLiteral("127.0.0.1"), host->port());
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return client.isEncrypted(); }));
    BoosterRequest request;
    request.requestType = BV::BR_REQUEST_DOWNLOAD_FILE_2;
    request.kind = 'D';
    request.word4 = kFileNum;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    request.toStream(stream);
    client.write(bytes);

    qint64 received = 0;
    QTimer reader;
    QObject::connect(&reader, &QTimer::timeout, [&] { received += client.read(1024).size(); });
    reader.start(1000);
    // The engine drops the client: its socket goes, with the WARN line.
    const auto dropped = [this] {
        for (const QString& line : log.newMessagesOf(QStringLiteral("WARN"))) {
            if (line.contains(QLatin1String("below 16384 bytes per second: closing")))
                return true;
        }
        return false;
    };
    ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return dropped() && BV::SslSocket::socketCount() == 0; }))
        << "received " << received;
    EXPECT_LT(received, kSize);
    gMinReplyRateWindow = std::chrono::seconds(30);
}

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
