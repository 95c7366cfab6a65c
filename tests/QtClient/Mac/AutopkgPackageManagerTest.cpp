// Autopkg filesets: the catalogue on the bus and its lookup, the download over HTTPS into a
// folder of root's, the installation through the installer stand-in, and the package check.

#include "QtClient/Mac/AutopkgPackageManager.h"

#include "QtClient/filesets/FilesetContainer.h"
#include "core/bus/KeyValue.h"
#include "core/bus/Subjects.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/connection/RecordingNeighbours.h"
#include "tests/core/bus/BusTestSupport.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/StandIns.h"

#include <QDir>
#include <QFileInfo>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr uint kRevision = 345;
constexpr uint kFilesetId = 12;

// A reader whose catalogue is given.
class GivenCatalogue : public AutopkgReader {
public:
    explicit GivenCatalogue(QByteArray json)
        : m_json(std::move(json))
    {
    }
    QByteArray fetchData(const msg::MessagingControllerBase*) override { return m_json; }

private:
    QByteArray m_json;
};

// A key-value reader that answers with a value or throws.
class ScriptedReader : public msg::KeyValueReaderBase {
public:
    std::function<msg::KeyValueResult()> answer;
    msg::KeyValueResult readKey(const QByteArray&) const override { return answer(); }
    void watchKey(const QByteArray&, WatchCallback) override {}
};

const QByteArray kCatalogue = R"({
    "b-second": {"publisher": "B", "versions": [
        {"name": "Tool", "url": "https://b/tool-9.pkg", "version": "9.0", "latest": true}]},
    "a-first": {"publisher": "A", "description": "first", "versions": [
        {"name": "Tool", "url": "https://a/tool-1.pkg", "version": "1.0", "latest": false},
        {"name": "Tool", "url": "https://a/tool-2.pkg", "version": "2.0", "latest": true},
        {"name": "Tool", "url": "https://a/tool-3.pkg", "version": "3.0", "latest": true},
        {"name": "Odd", "url": 5, "version": ["1"], "latest": "true", "revision": "r"}]},
    "c-broken": {"versions": {"name": "Tool"}},
    "d-not-an-object": 3
})";

TEST(AutopkgReader, LookupPicksTheFirstMatchInCatalogueOrder)
{
    GivenCatalogue reader(kCatalogue);
    struct Case {
        const char* name;
        std::string version;
        bool latest;
        std::pair<std::string, std::string> found;
    };
    const std::vector<Case> cases {
        { "latest: the first entry marked latest", "whatever", true, { "https://a/tool-2.pkg", "2.0" } },
        { "a version: exactly that one", "1.0", false, { "https://a/tool-1.pkg", "1.0" } },
        { "a version of a later package", "9.0", false, { "https://b/tool-9.pkg", "9.0" } },
        { "no prefix match", "2", false, {} },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(reader.getAutopkgUrlByName(nullptr, "Tool", c.version, c.latest), c.found);
    }
    EXPECT_EQ(reader.getAutopkgUrlByName(nullptr, "tool", "1.0", false), (std::pair<std::string, std::string> {}));

    const std::vector<AutopkgInfo> entries = AutopkgReader::parseJsonData(kCatalogue);
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].publisher, "A");
    EXPECT_EQ(entries[0].description, "first");
    EXPECT_EQ(entries[4].publisher, "B");
    // Members of the wrong type read as empty.
    const AutopkgInfo& odd = entries[3];
    EXPECT_EQ(odd.name, "Odd");
    EXPECT_EQ(odd.url, "");
    EXPECT_EQ(odd.version, "");
    EXPECT_FALSE(odd.latest);
    EXPECT_EQ(odd.revision, "r");
    EXPECT_TRUE(AutopkgReader::parseJsonData("[1, 2]").empty());
    EXPECT_TRUE(AutopkgReader::parseJsonData("not json").empty());
}

TEST(AutopkgReader, ReaderFailuresGiveAnEmptyCatalogue)
{
    bvtest::LogCapture log;
    AutopkgReader reader;
    auto scripted = std::make_unique<ScriptedReader>();
    ScriptedReader* answers = scripted.get();
    const std::unique_ptr<msg::KeyValueReaderBase> kv = std::move(scripted);

    answers->answer = [] () -> msg::KeyValueResult { throw std::out_of_range("key not found"); };
    EXPECT_TRUE(reader.fetchData(kv).isEmpty());
    EXPECT_TRUE(log.has("FATAL", "Autopkg catalogue key autopkg_data does not exist: key not found"));

    answers->answer = [] () -> msg::KeyValueResult { throw std::logic_error("bucket gone"); };
    EXPECT_TRUE(reader.fetchData(kv).isEmpty());
    EXPECT_TRUE(log.has("FATAL", "An unexpected error occurred during autopkg the fetch process: bucket gone"));

    answers->answer = [] { return msg::KeyValueResult { QByteArray(AutopkgReader::kMaxCatalogueSize + 1, ' '), {} }; };
    EXPECT_TRUE(reader.fetchData(kv).isEmpty());
    answers->answer = [] { return msg::KeyValueResult { QByteArray(AutopkgReader::kMaxCatalogueSize, ' '), {} }; };
    EXPECT_EQ(reader.fetchData(kv).size(), AutopkgReader::kMaxCatalogueSize);

    EXPECT_TRUE(reader.fetchData(static_cast<const msg::MessagingControllerBase*>(nullptr)).isEmpty());
}

TEST(AutopkgPackageManager, PackageFileNames)
{
    const std::vector<std::pair<QString, QString>> cases {
        { "https://h/dl/App-1.2.pkg?x=1", "App-1.2.pkg" },
        { "https://h/dl/App-1.2.pkg", "App-1.2.pkg" },
        { "https://h/dl/", "package.pkg" },
        { "https://h/dl/..", "package.pkg" },
        { "https://h/dl/.?x", "package.pkg" },
    };
    for (const auto& [url, name] : cases)
        EXPECT_EQ(AutopkgPackageManager::packageFileName(url), name) << url.toStdString();
}

// A manager whose catalogue is given; the rest is real.
class TestManager : public AutopkgPackageManager {
public:
    TestManager(BV::FilesetContainer* container, QByteArray catalogue)
        : AutopkgPackageManager(container, nullptr)
        , m_catalogue(std::move(catalogue))
    {
    }
    std::unique_ptr<AutopkgReader> autopkgReader() const override { return std::make_unique<GivenCatalogue>(m_catalogue); }

private:
    QByteArray m_catalogue;
};

QByteArray catalogueFor(const QString& url, const char* version = "2.0", bool latest = true)
{
    return QStringLiteral(R"({"p": {"versions": [{"name": "com.example.tool", "url": "%1", "version": "%2", "latest": %3}]}})")
        .arg(url, QLatin1String(version), latest ? QStringLiteral("true") : QStringLiteral("false"))
        .toUtf8();
}

void writeReceipt(const QString& identifier, const QString& version)
{
    ASSERT_TRUE(bvtest::writePlist(BV::Platform::path(QStringLiteral("/var/db/receipts/%1.plist").arg(identifier)),
                                   { { "PackageIdentifier", identifier }, { "PackageVersion", version } }));
}

class AutopkgFileset : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        ASSERT_TRUE(bvtest::installStandIn(QStringLiteral("pkgutil")));
        container.setProcessed(true);
        setVersion("latest");
        QObject::connect(&container, &BV::FilesetContainer::statusUpdated,
                         [this](uint, FilesetStatusValue status, uint, float) { statuses.append(status); });
    }
    void setVersion(const QString& version)
    {
        PListDocument& properties = container.properties();
        properties.insert(QStringLiteral("subType"), 45);
        FilesetPropertyTools::setAutopkgPackageName(properties, QStringLiteral("com.example.tool"));
        FilesetPropertyTools::setAutopkgPackageVersion(properties, version);
    }
    QString folder() const
    {
        return AutopkgPackageManager::tempDownloadDirectory(QString::number(kFilesetId)).absolutePath();
    }

    bvtest::LogCapture log { TRACE };
    bvtest::RecordingSleeper sleeper;
    bvtest::RecordingNeighbours neighbours;
    BV::FilesetContainer container { nullptr, kRevision, 2, kFilesetId, QStringLiteral("Tool"), QStringLiteral("r1"), 4, 0 };
    QList<FilesetStatusValue> statuses;
};

TEST_F(AutopkgFileset, VerificationByStatusReceiptAndVersion)
{
    struct Case {
        const char* name;
        FilesetStatusValue status;
        QString receipt; // empty: none
        const char* catalogueVersion;
        const char* wanted;
        FilesetStatusValue after;
        bool upgrade;
    };
    const std::vector<Case> cases {
        { "active and missing", 4, "", "2.0", "latest", 3500, true },
        { "passive and missing", 5, "", "2.0", "latest", 5, true },
        { "older receipt following latest", 4, "1.0", "2.0", "latest", 3501, true },
        { "newer receipt", 4, "3.0", "2.0", "latest", 4, false },
        { "same receipt", 7, "2.0", "2.0", "latest", 7, false },
        { "older receipt at a fixed version", 4, "1.0", "2.0", "2.0", 4, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(BV::Platform::path("/var/db/receipts/com.example.tool.plist"));
        if (!c.receipt.isEmpty())
            writeReceipt("com.example.tool", c.receipt);
        setVersion(c.wanted);
        container.setStatus(c.status, 0);
        container.setUpdateAvailable(!c.upgrade);
        TestManager manager(&container, catalogueFor("https://h/tool.pkg", c.catalogueVersion, true));
        manager.verifyFileset();
        EXPECT_EQ(container.status(), c.after);
        EXPECT_EQ(container.updateAvailable(), c.upgrade);
    }
}

TEST_F(AutopkgFileset, OnlyHttpsUrlsAreFetched)
{
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::HttpsTestServer plain(certificates, { .plainHttp = true });
    ASSERT_TRUE(plain.start());
    for (const QString& url : { plain.url("/tool.pkg").toString(), QStringLiteral("ftp://h/tool.pkg"), QString() }) {
        SCOPED_TRACE(url.toStdString());
        container.setStatus(4, 0);
        TestManager manager(&container, catalogueFor(url));
        EXPECT_EQ(manager.installPackage(), -1);
        EXPECT_EQ(container.status(), 11);
    }
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_EQ(log.messagesOf("FATAL").count("Could not fetch a URL for autopkg package com.example.tool"), 3);
}

class AutopkgDownload : public AutopkgFileset {
protected:
    void SetUp() override
    {
        AutopkgFileset::SetUp();
        previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previousDefault;
        trusting.setCaCertificates(server.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
        ASSERT_TRUE(server.start());
    }
    void TearDown() override
    {
        server.stop();
        QSslConfiguration::setDefaultConfiguration(previousDefault);
    }

    bvtest::TestCertificates certificates { bvtest::testPath("certs") };
    bvtest::HttpsTestServer server { certificates };
    QSslConfiguration previousDefault;
};

TEST_F(AutopkgDownload, ThreeFailedDownloadsEndInError)
{
    server.route("GET", "/tool.pkg", bvtest::ScriptedReply::text(404, "gone"));
    TestManager manager(&container, catalogueFor(server.url("/tool.pkg").toString()));
    EXPECT_EQ(manager.installPackage(), -1);
    EXPECT_EQ(container.status(), 11);
    EXPECT_EQ(server.requests().size(), 3);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(log.has("FATAL", QStringLiteral("Error trying to fetch URL for package com.example.tool, retrying - %1").arg(attempt)));
    EXPECT_TRUE(log.has("FATAL", "Error trying to fetch URL for package com.example.tool."));
    EXPECT_EQ(sleeper.waits(), (std::vector<std::chrono::milliseconds> { 1s, 1s }));
    EXPECT_EQ(statuses, (QList<FilesetStatusValue> { 2, 13, 2, 13, 2, 13, 11 }));
    EXPECT_TRUE(QDir(folder()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(AutopkgDownload, AFolderPlantedAsALinkIsRefused)
{
    server.route("GET", "/tool.pkg", bvtest::ScriptedReply::text(200, "package"));
    const QString elsewhere = bvtest::testPath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // An earlier download in the same process may have left the real folder.
    QFile::remove(folder());
    ASSERT_TRUE(QDir(folder()).removeRecursively());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder()).path()));
    ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(folder()).constData()), 0);

    TestManager manager(&container, catalogueFor(server.url("/tool.pkg").toString()));
    EXPECT_EQ(manager.installPackage(), -1);
    EXPECT_EQ(container.status(), 11);
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(server.requests().isEmpty());
    // The link would stand in the way of the next download in the same process.
    EXPECT_TRUE(QFile::remove(folder()));
}

// The whole road over the real bus: the catalogue from the server's bucket, the package from
// the HTTPS server, installed by the installer stand-in.
class AutopkgOverTheBus : public bustest::BusTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bvtest::useLoginRecords({}));
        for (const char* tool : { "installer", "launchctl", "pkgutil" })
            ASSERT_TRUE(bvtest::installStandIn(QString::fromLatin1(tool)));
        server = &startServer();
        fake = std::make_unique<bvtest::FakeBusServer>(*server, clientCertificate, clientCertificate.certPem());
        ASSERT_TRUE(fake->isReady());
        controller = makeController();
        controller->configureClientConnection(configurationFor({ server }));
        ASSERT_TRUE(controller->isUp());

        previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previousDefault;
        trusting.setCaCertificates(https.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
        ASSERT_TRUE(https.start());
    }
    void TearDown() override
    {
        https.stop();
        QSslConfiguration::setDefaultConfiguration(previousDefault);
    }

    bvtest::NatsServer* server = nullptr;
    std::unique_ptr<bvtest::FakeBusServer> fake;
    std::unique_ptr<msg::nats::MessagingController> controller;
    bvtest::TestCertificates httpsCertificates { bvtest::testPath("https-certs") };
    bvtest::HttpsTestServer https { httpsCertificates };
    QSslConfiguration previousDefault;
    bvtest::RecordingNeighbours neighbours;
};

TEST_F(AutopkgOverTheBus, TheCatalogueComesFromTheBucketAndThePackageIsInstalled)
{
    const QString package = bvtest::testPath("App-1.2.pkg");
    ASSERT_TRUE(bvtest::makeFlatPackage(
        package, { { QStringLiteral("PackageInfo"), bvtest::packageInfoXml("com.example.app", "1.2") } }));
    https.route("GET", "/dl/App-1.2.pkg", bvtest::ScriptedReply::text(200, bvtest::readFile(package), "application/octet-stream"));
    ASSERT_TRUE(fake->putValue(msg::kServerAutopkgDataKey,
                               QStringLiteral(R"({"app": {"versions": [{"name": "com.example.app", "url": "%1", "version": "1.2", "latest": true}]}})")
                                   .arg(https.url("/dl/App-1.2.pkg?x=1").toString())
                                   .toUtf8()));

    BV::FilesetContainer container { nullptr, kRevision, 2, kFilesetId, QStringLiteral("App"), QStringLiteral("r1"), 3, 0 };
    container.setProcessed(true);
    container.properties().insert(QStringLiteral("subType"), 45);
    FilesetPropertyTools::setAutopkgPackageName(container.properties(), QStringLiteral("com.example.app"));
    FilesetPropertyTools::setAutopkgPackageVersion(container.properties(), QStringLiteral("latest"));
    QList<FilesetStatusValue> statuses;
    QObject::connect(&container, &BV::FilesetContainer::statusUpdated,
                     [&statuses](uint, FilesetStatusValue status, uint, float) { statuses.append(status); });

    AutopkgPackageManager manager(&container, controller.get());
    EXPECT_FALSE(manager.isPackageInstalled());
    EXPECT_EQ(manager.installPackage(), 0);
    ASSERT_EQ(https.requests().size(), 1);
    EXPECT_EQ(https.requests()[0].query, "x=1");
    const QString folder = AutopkgPackageManager::tempDownloadDirectory(QString::number(kFilesetId)).absolutePath();
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(folder + "/App-1.2.pkg"));
    EXPECT_TRUE(QFileInfo::exists(BV::Platform::path("/var/db/receipts/com.example.app.plist")));
    EXPECT_TRUE(manager.isPackageInstalled());
    EXPECT_FALSE(manager.isUpgradeAvailable());
    EXPECT_EQ(statuses.mid(0, 2), (QList<FilesetStatusValue> { 2, 3 }));
}

} // namespace
