#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/ManifestPassFixtures.h"
#include "tests/QtClient/catalog/ScriptedManifestDownload.h"
#include "tests/support/FakeTime.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManifestWriter.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

using bvtest::ImagingManifestWriter;
using bvtest::makeAction;
using bvtest::makeContainer;
using bvtest::onlyAction;
using bvtest::worklistSummary;
using BV::PathTool;

constexpr quint64 kMachineA = 4294967301ULL;
constexpr quint64 kMachineB = 77;

QList<quint32> imagingRevisionsOf(const BV::Catalog& catalog, quint64 machine)
{
    QList<quint32> revisions;
    for (auto it = catalog._imagingFilesetsByClient.constFind(ucgid_t(machine));
         it != catalog._imagingFilesetsByClient.cend() && it.key() == ucgid_t(machine); ++it)
        revisions.append(it.value());
    return revisions;
}

// A server connection whose manifest download runs the test's function.
using bvtest::ScriptedManifestDownload;

class CatalogImaging : public bvtest::ManifestPassTest {
protected:
    CatalogImaging()
    {
        catalog._userId = ucgid_t(9);
        PathTool::getBasePath();
    }

    bool process(const ImagingManifestWriter& writer, const QString& path = PathTool::imagingManifestPath())
    {
        EXPECT_TRUE(writer.writeTo(path));
        return catalog.processImagingManifestFiles({ path });
    }

    void install(quint32 revision, quint32 version, quint32 filesetId)
    {
        catalog._inventory.insert(revision, makeContainer(catalog, revision, version, filesetId, 4));
    }

    ImagingManifestWriter manifest { 12 };
};

TEST_F(CatalogImaging, OneRevisionForTwoMachinesGetsOneSetOfActions)
{
    auto& a = manifest.addMachine(kMachineA, "mac-a", "SERIAL-A", { "00:11:22:33:44:55" });
    auto& entry = a.addFileset(300, 2, 30, QStringLiteral("Base image \u00e9"));
    entry.set_download_time(1000);
    entry.set_activate_time(2000);
    entry.set_critical_level(1);
    manifest.addMachine(kMachineB, "mac-b", "SERIAL-B", {}, true).addFileset(300, 2, 30, QStringLiteral("Base image \u00e9"));
    ASSERT_TRUE(process(manifest));

    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 300@0", "downloadFiles 300@1000", "activateFiles 300@2000" }));
    const BV::ActionPointer activation = onlyAction(catalog, 300, BV::activateFiles);
    ASSERT_TRUE(activation);
    EXPECT_EQ(activation->version, 2u);
    EXPECT_EQ(activation->filesetId, 30u);
    EXPECT_EQ(activation->name, QStringLiteral("Base image \u00e9"));
    EXPECT_TRUE(activation->revisionName.isEmpty());
    EXPECT_EQ(catalog._imagingFilesetsByClient.size(), 2);
    EXPECT_EQ(imagingRevisionsOf(catalog, kMachineA), QList<quint32>({ 300 }));
    EXPECT_EQ(imagingRevisionsOf(catalog, kMachineB), QList<quint32>({ 300 }));

    ASSERT_EQ(catalog._imagingClients.size(), 2);
    const BV::Catalog::ImagingClientInfo info = catalog._imagingClients.value(ucgid_t(kMachineA));
    EXPECT_EQ(info.clientName, "mac-a");
    EXPECT_EQ(info.serialNumber, "SERIAL-A");
    EXPECT_EQ(info.macAddresses, QStringList({ "00:11:22:33:44:55" }));
    EXPECT_FALSE(info.locked);
    EXPECT_TRUE(catalog._imagingClients.value(ucgid_t(kMachineB)).locked);
}

TEST_F(CatalogImaging, AMachineKeepsItsRevisionsInFileOrderAndALaterBlockReplacesItsRecord)
{
    auto& first = manifest.addMachine(kMachineA, "old name", "S1", {});
    first.addFileset(302, 1, 32);
    first.addFileset(301, 1, 31);
    first.addFileset(303, 1, 33);
    manifest.addMachine(kMachineA, "new name", "S2", { "aa" }).addFileset(304, 1, 34);
    ASSERT_TRUE(process(manifest));

    EXPECT_EQ(imagingRevisionsOf(catalog, kMachineA), QList<quint32>({ 302, 301, 303, 304 }));
    EXPECT_EQ(catalog._imagingClients.size(), 1);
    EXPECT_EQ(catalog._imagingClients.value(ucgid_t(kMachineA)).clientName, "new name");
    EXPECT_EQ(catalog._imagingClients.value(ucgid_t(kMachineA)).serialNumber, "S2");
}

TEST_F(CatalogImaging, AnInstalledRevisionIsUpdatedOnlyForANewVersion)
{
    install(310, 1, 31);
    install(311, 3, 32);
    auto& machine = manifest.addMachine(kMachineA, "mac", "S", {});
    machine.addFileset(310, 2, 31);
    machine.addFileset(311, 3, 32);
    ASSERT_TRUE(process(manifest));

    EXPECT_EQ(worklistSummary(catalog), QStringList({ "updateFileset 310@0" }));
    EXPECT_EQ(onlyAction(catalog, 310, BV::updateFileset)->version, 2u);
}

TEST_F(CatalogImaging, PlaceholderImagesAreRecordedWithoutActionsAndNotDeleted)
{
    install(198, 1, 19);
    auto& machine = manifest.addMachine(kMachineA, "mac", "S", {});
    machine.addFileset(198, 1, 19);
    machine.addFileset(199, 1, 19);
    ASSERT_TRUE(process(manifest));

    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_EQ(imagingRevisionsOf(catalog, kMachineA), QList<quint32>({ 198, 199 }));
}

TEST_F(CatalogImaging, RevisionsNoLongerListedAreDeleted)
{
    install(320, 4, 32);
    catalog._worklist.append(makeAction(500, BV::downloadFiles, 321, 7, 33));
    catalog._worklist.append(makeAction(600, BV::activateFiles, 321, 7, 33));
    catalog._worklist.append(makeAction(700, BV::checkRequirements, 322, 1, 34));
    manifest.addMachine(kMachineA, "mac", "S", {}).addFileset(198, 1, 19);
    ASSERT_TRUE(process(manifest));

    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "deleteFiles 320@0", "deleteFiles 321@0", "checkRequirements 322@700" }));
    EXPECT_EQ(onlyAction(catalog, 320, BV::deleteFiles)->version, 0u);
    EXPECT_EQ(onlyAction(catalog, 320, BV::deleteFiles)->filesetId, 32u);
    EXPECT_EQ(onlyAction(catalog, 321, BV::deleteFiles)->version, 7u);
    EXPECT_EQ(onlyAction(catalog, 321, BV::deleteFiles)->filesetId, 33u);
}

TEST_F(CatalogImaging, AFreshManifestIsKeptUnderItsModelNumberAndOldOnesGo)
{
    for (int model : { 9, 10, 11 })
        ASSERT_TRUE(bvtest::writeFile(PathTool::existingImagingManifestPathForModelNumber(model), "old"));
    manifest.addMachine(kMachineA, "mac", "S", {}).addFileset(330, 1, 33);
    QList<uint> modelNumbers;
    QObject::connect(&catalog, &BV::Catalog::newModelNumber, [&modelNumbers](uint model) { modelNumbers.append(model); });
    ASSERT_TRUE(process(manifest));

    EXPECT_EQ(catalog._modelNumber, 12);
    EXPECT_EQ(modelNumbers, QList<uint>({ 12 }));
    EXPECT_FALSE(QFile::exists(PathTool::imagingManifestPath()));
    EXPECT_EQ(bvtest::readFile(PathTool::existingImagingManifestPathForModelNumber(12)), manifest.bytes());
    EXPECT_TRUE(QFile::exists(PathTool::existingImagingManifestPathForModelNumber(11)));
    EXPECT_FALSE(QFile::exists(PathTool::existingImagingManifestPathForModelNumber(10)));
    EXPECT_FALSE(QFile::exists(PathTool::existingImagingManifestPathForModelNumber(9)));
    EXPECT_FALSE(bvtest::savedCatalogBytes().isEmpty());
}

TEST_F(CatalogImaging, AKeptManifestReprocessedLeavesTheModelNumber)
{
    catalog._modelNumber = 11;
    manifest.addMachine(kMachineA, "mac", "S", {}).addFileset(330, 1, 33);
    ASSERT_TRUE(process(manifest, PathTool::existingImagingManifestPathForModelNumber(12)));
    EXPECT_EQ(catalog._modelNumber, 11);
    EXPECT_TRUE(QFile::exists(PathTool::existingImagingManifestPathForModelNumber(12)));
}

TEST_F(CatalogImaging, ABlockWithAWrongTagStopsAndKeepsTheActionsOfEarlierBlocks)
{
    bvtest::LogCapture log;
    manifest.addMachine(kMachineA, "mac-a", "S", {}).addFileset(340, 1, 34);
    auto& bad = manifest.addMachine(kMachineB, "mac-b", "S", {});
    bad.addFileset(341, 1, 35);
    bad.records = ImagingManifestWriter::recordsOf(bad, 12);
    bad.records.replace(0, 4, "BVum");
    ASSERT_TRUE(manifest.writeTo(PathTool::imagingManifestPath()));

    EXPECT_FALSE(catalog.processImagingManifestFiles({ PathTool::imagingManifestPath() }));
    EXPECT_TRUE(log.has("INFO", QStringLiteral("Invalid Imaging Manifest file found (%1)").arg(PathTool::imagingManifestPath())));
    EXPECT_EQ(worklistSummary(catalog),
              QStringList({ "checkRequirements 340@0", "downloadFiles 340@0", "activateFiles 340@0" }));
    EXPECT_EQ(catalog._imagingClients.keys(), QList<ucgid_t>({ ucgid_t(kMachineA) }));
    EXPECT_EQ(catalog._modelNumber, 0);
    EXPECT_TRUE(QFile::exists(PathTool::imagingManifestPath()));
}

TEST_F(CatalogImaging, DamagedFilesFailWithoutACrash)
{
    manifest.addMachine(kMachineA, "mac-a", "S", {}).addFileset(350, 1, 35);
    const QByteArray whole = manifest.bytes();
    // Cut inside the block, inside the machine's record, a block length far beyond the file,
    // and a MAC address count far beyond it (the list's count precedes the locked flag).
    QByteArray hugeLength = whole;
    hugeLength.replace(4, 4, QByteArray::fromHex("7fffffff"));
    QByteArray hugeCount = whole;
    hugeCount.replace(whole.size() - 5, 4, QByteArray::fromHex("fffffff0"));
    for (const QByteArray& bytes : { whole.left(30), whole.left(whole.size() - 3), hugeLength, hugeCount }) {
        ASSERT_TRUE(bvtest::writeFile(PathTool::imagingManifestPath(), bytes));
        std::unordered_set<quint32> revisions;
        int model = 0;
        EXPECT_FALSE(catalog.processImagingManifestPath(revisions, PathTool::imagingManifestPath(), &model));
        EXPECT_EQ(model, 12);
    }
}

TEST_F(CatalogImaging, AMissingFileIsReported)
{
    bvtest::LogCapture log;
    const QString path = bvtest::testPath("nowhere/imagingManifest");
    EXPECT_FALSE(catalog.processImagingManifestFiles({ path }));
    EXPECT_TRUE(log.has("FATAL", QStringLiteral("Cannot open manifest file for reading: %1").arg(path)));
}

// ---- The imaging manifest step of an exchange ------------------------------------------------

class ImagingExchange : public CatalogImaging {
protected:
    ImagingExchange()
    {
        connection = new ScriptedManifestDownload(&catalog);
        catalog._serverConnection = connection;
        catalog._connected = true;
    }

    ScriptedManifestDownload* connection = nullptr;
};

TEST_F(ImagingExchange, TheDownloadedManifestIsProcessed)
{
    manifest.addMachine(kMachineA, "mac", "S", {}).addFileset(360, 1, 36);
    connection->download = [this](const QString& path) { return manifest.writeTo(path) ? 0 : 13; };
    EXPECT_TRUE(catalog.checkImagingManifest());
    EXPECT_EQ(connection->calls, QStringList({ PathTool::imagingManifestPath() + " 9 I 0" }));
    EXPECT_EQ(catalog._modelNumber, 12);
    EXPECT_EQ(catalog._totalActivations, 1u);
    EXPECT_TRUE(catalog._connected);
}

TEST_F(ImagingExchange, FailuresDisconnect)
{
    struct Case {
        const char* name;
        quint64 userId;
        int downloadResult;
        bool writesGarbage;
        const char* level;
        const char* line;
    };
    const Case cases[] = {
        { "no user id", 0, 0, false, "DEBUG", "Did not get imaging manifest from server, doing nothing" },
        { "download fails", 9, -32, false, "DEBUG", "Did not get imaging manifest from server, doing nothing" },
        { "processing fails", 9, 0, true, "FATAL", "[checkForNewModel] Could not process manifest file, disconnecting" },
    };
    for (const Case& test : cases) {
        bvtest::LogCapture log;
        catalog._userId = ucgid_t(test.userId);
        catalog._connected = true;
        connection->calls.clear();
        connection->download = [&test](const QString& path) {
            if (test.writesGarbage)
                bvtest::writeFile(path, QByteArray::fromHex("0000000c00000004424f4f4d"));
            return test.downloadResult;
        };
        EXPECT_FALSE(catalog.checkImagingManifest()) << test.name;
        EXPECT_FALSE(catalog._connected) << test.name;
        EXPECT_EQ(connection->calls.isEmpty(), test.userId == 0) << test.name;
        EXPECT_TRUE(log.has(test.level, test.line)) << test.name;
    }
}

TEST_F(ImagingExchange, TheRealConnectionFailsWithoutAnUpstream)
{
    // The legacy download retries with waits that are recorded, not slept.
    bvtest::RecordingSleeper sleeper;
    BV::ServerConnection real(&catalog);
    catalog._serverConnection = &real;
    EXPECT_FALSE(catalog.downloadImagingManifestFile());
    EXPECT_FALSE(catalog._connected);
    EXPECT_FALSE(sleeper.waits().empty());
    catalog._serverConnection = connection;
}

// ---- Mappings for the imaging appliance --------------------------------------------------------

TEST_F(CatalogImaging, MappingsOfTwoMachinesOneLockedMatchTheFixture)
{
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        auto* prefs = BV::BVSingleton<BV::PrefManager>::instance();
        prefs->server = QStringLiteral("server.example.com");
        prefs->primaryPort = 20015;
    }
    constexpr quint64 kBeyondDoubles = 9007199254740993ULL; // 2^53 + 1
    install(370, 1, 37);
    catalog._imagingFolders.insert(370, QStringLiteral("/images/370"));
    // A driver fileset, known as one only from its container file's properties.
    bvtest::FilesetContainerWriter driver(371, 1, 38);
    PListDocument driverProperties;
    driverProperties.insert(filesetSubTypeKey, int(BVObjectType::WIN_DRIVER_FILESET));
    driver.properties = driverProperties.toData(false);
    ASSERT_TRUE(driver.writeTo(PathTool::getFilesetContainerPathFor(371, 1)));
    install(371, 1, 38);
    catalog._imagingFolders.insert(371, QStringLiteral("/drivers/371"));
    auto& open = manifest.addMachine(kBeyondDoubles, "mac-a", "SERIAL-A", { "aa:bb", "cc:dd", "aa:bb" });
    open.addFileset(370, 1, 37);
    open.addFileset(371, 1, 38);
    manifest.addMachine(kMachineB, "mac-b", "SERIAL-B", { "ee:ff" }, true).addFileset(370, 1, 37);
    auto& placeholder = manifest.addMachine(kMachineA, "mac-c", "", { "11:22" });
    placeholder.addFileset(199, 1, 19);
    manifest.addMachine(5, "mac-d", "", {}).addFileset(199, 1, 19);
    ASSERT_TRUE(process(manifest));

    bvtest::LogCapture log;
    const QByteArray expected =
        R"({"associations":[)"
        R"({"client_id":4294967301,"client_name":"mac-c","image_path":"@","mac_addresses":["11:22"],"serial":""},)"
        R"({"client_id":9007199254740993,"client_name":"mac-a","drivers":["/drivers/371"],"fs_id":38,)"
        R"("image_path":"/images/370",)"
        R"("mac_addresses":["aa:bb","cc:dd"],"serial":"SERIAL-A"}],)"
        R"("bvxserver":{"host":"server.example.com","port":20016}})";
    EXPECT_EQ(catalog.imagingMappingsJson(), expected);
    EXPECT_TRUE(log.has("TRACE", "Client 77 is locked, not creating mapping."));
    EXPECT_TRUE(log.has("FATAL", "Can't provide imaging details for client mac-d."));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Adding imaging fileset: 37 to device %1").arg(kBeyondDoubles)));
}

} // namespace
