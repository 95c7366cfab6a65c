// The manifest download (bus first, then the legacy file download) and the profile download from
// the inventory service.

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "core/bus/Subjects.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/InventoryClient.h"
#include "core/system/ClientFingerprint.h"
#include "core/transport/RequestCodes.h"

#include "tests/QtClient/connection/RequestPathFixture.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/QtPrinters.h"

#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <sys/stat.h>

using BV::ServerConnection;
using BV::client::FileDownload;
using bvtest::FakeBusController;
using bvtest::FakeManagementServer;

namespace {

constexpr quint64 kOwner = (quint64(6) << 32) | 11;

QByteArray manifestReply(qint16 status, const QByteArray& data, qint64 announced = -1,
                         quint32 code = BV::BR_REQUEST_DOWNLOAD_FILE_2)
{
    return FakeManagementServer::fileReply(code, status, data, 0, announced);
}

mode_t permissionsOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0;
}

class ManifestDownloadTest : public bvtest::RequestPathTest {
protected:
    QString target = bvtest::testPath(QStringLiteral("manifest.dat"));
};

TEST_F(ManifestDownloadTest, WholeAnswerOnTheBusIsWritten)
{
    const QByteArray manifest(1000, 'm');
    FakeBusController bus;
    bus.queueReply(manifestReply(0, manifest));
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, &bus);

    EXPECT_EQ(connection.downloadManifestFileDirectlyFromServer(target, ucgid_t(kOwner), 'M', 1), 0);
    EXPECT_EQ(bvtest::readFile(target), manifest);
    EXPECT_EQ(permissionsOf(target), 0644u);
    EXPECT_EQ(server.requestCount(), 0);
    const std::vector<FakeBusController::Request> sent = bus.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, msg::kTopicServerClientRequest);
    BoosterRequest expected;
    expected.requestType = BV::BR_REQUEST_DOWNLOAD_FILE_2;
    expected.platform = quint8(sent[0].data.at(12));
    expected.kind = 'M';
    expected.word4 = 11;
    expected.word6 = 1;
    expected.word7 = 6;
    EXPECT_EQ(sent[0].data, FakeManagementServer::recordBytes(expected));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Downloaded Manifest %1 via NATS (size 1000 bytes).").arg(kOwner)));
}

TEST_F(ManifestDownloadTest, IncompleteOrFailedBusAnswerFallsBackToTheLegacyDownload)
{
    const QByteArray legacy("legacy manifest");
    const QByteArray answers[] = {
        manifestReply(0, QByteArray(600, 'p'), 1000),
        // An error answer announces no data: it must not become an empty manifest.
        manifestReply(-1, QByteArray()),
        manifestReply(0, "other", -1, BV::BR_REQUEST_FILE_INFO_2),
        QByteArray("BrVa"),
    };
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { FakeManagementServer::Answer::send(manifestReply(0, legacy)) });
    int requests = 0;
    for (const QByteArray& answer : answers) {
        FakeBusController bus;
        bus.queueReply(answer);
        ServerConnection connection(nullptr);
        connection.initServer(false, 0, &bus);

        EXPECT_EQ(connection.downloadManifestFileDirectlyFromServer(target, ucgid_t(kOwner), 'S', 1), 0);
        EXPECT_EQ(bvtest::readFile(target), legacy);
        EXPECT_EQ(server.requestCount(), ++requests);
        EXPECT_EQ(bus.requestCount(), 1);
    }
}

TEST_F(ManifestDownloadTest, WithoutBusTheLegacyDownloadCarriesKindAndFlag)
{
    const struct {
        char kind;
        quint32 flag;
    } cases[] = { { 'M', 1 }, { 'I', 0 }, { 'S', 1 } };
    server.script(BV::BR_REQUEST_DOWNLOAD_FILE_2, { FakeManagementServer::Answer::send(manifestReply(0, "x")) });
    ServerConnection connection(nullptr);
    connection.initServer(false, 0, nullptr);
    for (const auto& c : cases) {
        EXPECT_EQ(connection.downloadManifestFileDirectlyFromServer(target, ucgid_t(kOwner), c.kind, c.flag), 0);
        const BoosterRequest sent = server.requests().back().record;
        EXPECT_EQ(sent.kind, quint8(c.kind));
        EXPECT_EQ(sent.word4, 11u);
        EXPECT_EQ(sent.word5, 0u);
        EXPECT_EQ(sent.word6, c.flag) << c.kind;
        EXPECT_EQ(sent.word7, 6u);
    }
    EXPECT_EQ(server.requestCount(), 3);
}

class ProfileDownloadTest : public bvtest::RequestPathTest {
protected:
    void SetUp() override
    {
        RequestPathTest::SetUp();
        ASSERT_TRUE(inventory.start());
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setCaCertificates(configuration.caCertificates() + inventory.caCertificates());
        QSslConfiguration::setDefaultConfiguration(configuration);
        InventoryClient::instance()->setPort(inventory.port());
        fingerprint = BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
        ASSERT_FALSE(fingerprint.isEmpty());
        QDir().mkpath(QFileInfo(passive).path());
    }

    QByteArray profilePath(const QByteArray& rest) const
    {
        return "/inv/api/v1/mac_profile/" + rest;
    }

    bvtest::HttpsTestServer inventory { certificates };
    QString fingerprint;
    QString passive = BV::PathTool::getPassivePathForFile(501);
};

TEST_F(ProfileDownloadTest, EmptyBodyWritesAnEmptyPrivateFile)
{
    inventory.route("GET", "/inv/api/v1/mac_profile/*", bvtest::ScriptedReply::text(200, ""));
    ServerConnection connection(nullptr);
    ASSERT_TRUE(bvtest::writeFile(passive, "older profile"));

    EXPECT_EQ(connection.downloadProfileFile(QStringLiteral("p7"), 501, QString()), 0);
    EXPECT_TRUE(QFileInfo::exists(passive));
    EXPECT_EQ(bvtest::readFile(passive), QByteArray());
    EXPECT_EQ(permissionsOf(passive), 0600u);
    ASSERT_EQ(inventory.requestCount(), 1);
    EXPECT_EQ(inventory.requests()[0].path, profilePath("p7/" + QUrl::toPercentEncoding(fingerprint)));
}

TEST_F(ProfileDownloadTest, UserNameIsOneSegment)
{
    inventory.route("GET", "/inv/api/v1/mac_profile/*", bvtest::ScriptedReply::text(200, "<plist/>"));
    ServerConnection connection(nullptr);

    EXPECT_EQ(connection.downloadProfileFile(QStringLiteral("p7"), 501, QStringLiteral("a/b?c")), 0);
    EXPECT_EQ(bvtest::readFile(passive), "<plist/>");
    ASSERT_EQ(inventory.requestCount(), 1);
    EXPECT_EQ(inventory.requests()[0].path, profilePath("p7/" + QUrl::toPercentEncoding(fingerprint) + "/a%2Fb%3Fc"));
    EXPECT_TRUE(inventory.requests()[0].query.isEmpty());

    // A dot segment cannot be sent as a value: nothing goes out and nothing is written.
    QFile::remove(passive);
    EXPECT_EQ(connection.downloadProfileFile(QStringLiteral("p7"), 501, QStringLiteral("..")), -5);
    EXPECT_EQ(inventory.requestCount(), 1);
    EXPECT_FALSE(QFileInfo::exists(passive));
}

TEST_F(ProfileDownloadTest, FailedRequestReturnsItsStatusAndWritesNothing)
{
    inventory.route("GET", "/inv/api/v1/mac_profile/*", bvtest::ScriptedReply::json(404, R"({"detail":"none"})"));
    ServerConnection connection(nullptr);

    EXPECT_EQ(connection.downloadProfileFile(QStringLiteral("p8"), 501, QStringLiteral("ann")), 404);
    EXPECT_FALSE(QFileInfo::exists(passive));
    EXPECT_TRUE(log.has("FATAL", "error receiving profile id p8, status code is 404"));
}

TEST_F(ProfileDownloadTest, UnwritableTargetGivesMinusOne)
{
    inventory.route("GET", "/inv/api/v1/mac_profile/*", bvtest::ScriptedReply::text(200, "profile"));
    ServerConnection connection(nullptr);
    QFile::remove(passive);
    ASSERT_TRUE(QDir().mkpath(passive + QStringLiteral("/occupied")));

    EXPECT_EQ(connection.downloadProfileFile(QStringLiteral("p9"), 501, QString()), -1);
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("failed to open file %1 to write profile id p9").arg(passive)));
}

} // namespace
