// The activation action of the catalog: dependencies, priority, the wait for a log-out before
// a reboot, the App Store, imaging and autopkg paths, and the failures that stop it.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/servers/KioskServerController.h"
#include "core/filesets/ActivationState.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/foundation/BVSingleton.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/support/LoginRecords.h"
#include "core/bus/KeyValue.h"
#include "core/bus/Subjects.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "platform/PlatformRoot.h"
#include "tests/core/software/SoftwareTestSupport.h"
#include "tests/support/FakeBusController.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/StandIns.h"

#include <QFileInfo>
#include <QSslConfiguration>

#include <stdexcept>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using BV::ActionDependency;
using bvtest::CatalogActionTest;

constexpr qint64 kNow = 1'700'000'000;

class CatalogActivation : public CatalogActionTest {
protected:
    CatalogActivation() { setUnitTestCurrentTime(kNow); }
    ~CatalogActivation() override { setUnitTestCurrentTime(0); }

    // A downloaded revision with one file whose passive copy is there.
    QSharedPointer<BV::FilesetContainer> downloaded(quint32 revisionId, const PListDocument& properties = {},
                                                    FilesetStatusValue status = 3)
    {
        const QByteArray data = "data of " + QByteArray::number(revisionId);
        writePassive(revisionId * 10, data);
        return revision(revisionId, revisionId + 1000, status,
                        { bvtest::appsFile(revisionId * 10, QStringLiteral("f%1").arg(revisionId), data) },
                        properties);
    }

    BV::ActionPointer activation(quint32 revisionId, QList<ActionDependency> dependencies = {})
    {
        auto action = bvtest::makeAction(0, BV::activateFiles, revisionId, kVersion, revisionId + 1000,
                                         std::move(dependencies));
        catalog._worklist.append(action);
        return action;
    }

    static ActionDependency dependency(quint32 revisionId) { return { revisionId, kVersion, revisionId + 1000 }; }

    static void loggedIn(bool user)
    {
        if (user)
            ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "anna", "console" } }));
        else
            ASSERT_TRUE(bvtest::useLoginRecords({ { DEAD_PROCESS, "anna", "console" } }));
    }

    bool postflightRan(const QSharedPointer<BV::FilesetContainer>& container) const
    {
        return log.has("DEBUG", QStringLiteral("Running all executables in %1, state=%2")
                                    .arg(container->getNameOrIdOrBoth(true),
                                         activationStateName(ActivationState::Postflight)));
    }

    static PListDocument rebootProperties(bool authenticated = false)
    {
        return bvtest::propertiesWith({ { rebootKey, true }, { authenticatedRestartKey, authenticated } });
    }
};

TEST_F(CatalogActivation, ActiveDependencyIsNotActivatedAgainAndTheRevisionIs)
{
    auto a = downloaded(91);
    auto b = bareRevision(92, 1092, 4);
    const auto action = activation(91, { dependency(92) });

    EXPECT_EQ(catalog.processActivateFilesAction(action), 0);
    EXPECT_TRUE(action->dependencies.isEmpty());
    EXPECT_TRUE(b->dependents().count(91));
    EXPECT_TRUE(statusesSent(92).isEmpty());
    EXPECT_EQ(b->status(), 4);
    EXPECT_EQ(a->status(), 4);
    EXPECT_EQ(statusesSent(91), (QList<int> { 21, 4 }));
    EXPECT_TRUE(postflightRan(a));
    EXPECT_FALSE(catalog._rebootRequested);
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getCurrentStatusText(), QStringLiteral("Running..."));
    EXPECT_EQ(catalog.kioskServer().controller().currentState().status_text(), "Installing Software...");
    EXPECT_EQ(catalog._completedActivations, 1u);
    EXPECT_TRUE(log.has("DEBUG", "Activation of dependency fileset ID 1092, revision ID 92, version 1 not necessary. "
                                 "Returning OK"));
}

TEST_F(CatalogActivation, DependencyWaitingForALogoutGives135)
{
    loggedIn(true);
    auto a = downloaded(93);
    auto b = downloaded(94, rebootProperties());
    const auto action = activation(93, { dependency(94) });

    EXPECT_EQ(catalog.processActivateFilesAction(action), 135);
    EXPECT_EQ(b->status(), -51);
    EXPECT_EQ(statusesSent(94), (QList<int> { -51 }));
    EXPECT_EQ(a->status(), 135);
    EXPECT_EQ(statusesSent(93), (QList<int> { 135 }));
    EXPECT_EQ(action->dependencies.size(), 1);
    EXPECT_TRUE(catalog._rebootingFilesets.count(94));
}

TEST_F(CatalogActivation, FailedDependencyKeepsItsErrorAndTheRevisionGets131)
{
    auto a = downloaded(95);
    auto b = downloaded(96);
    QFile::remove(BV::PathTool::getPassivePathForFile(960));
    connection->result = -32;
    const auto action = activation(95, { dependency(96) });

    EXPECT_EQ(catalog.processActivateFilesAction(action), 131);
    EXPECT_EQ(b->status(), -32);
    EXPECT_EQ(statusesSent(96), (QList<int> { 21, -32 }));
    EXPECT_EQ(a->status(), 131);
    EXPECT_TRUE(log.has("WARN", "Activating dependency fileset ID 1096, revision ID 96, version 1 failed"));
}

TEST_F(CatalogActivation, HigherPriorityOnItsWayMakesTheActivationWait)
{
    auto low = downloaded(101, bvtest::propertiesWith({ { priorityKey, 5 } }));
    auto high = downloaded(102, bvtest::propertiesWith({ { priorityKey, 10 } }));
    activation(102);
    const auto action = activation(101);

    EXPECT_TRUE(catalog.higherPriorityFilesetFound(101));
    EXPECT_FALSE(catalog.higherPriorityFilesetFound(102));
    EXPECT_EQ(catalog.processActivateFilesAction(action), 99);
    EXPECT_EQ(low->status(), 3);

    high->setStatus(4);
    EXPECT_FALSE(catalog.higherPriorityFilesetFound(101));
    EXPECT_EQ(catalog.processActivateFilesAction(action), 0);
    EXPECT_EQ(low->status(), 4);
}

TEST_F(CatalogActivation, HigherPriorityNotYetDueDoesNotCount)
{
    downloaded(103, bvtest::propertiesWith({ { priorityKey, 1 } }));
    downloaded(104, bvtest::propertiesWith({ { priorityKey, 2 } }));
    catalog._worklist.append(bvtest::makeAction(quint32(kNow) + 1, BV::activateFiles, 104, kVersion, 1104));
    EXPECT_FALSE(catalog.higherPriorityFilesetFound(103));
}

TEST_F(CatalogActivation, RebootFilesetWaitsWhileAUserIsLoggedInThenRequestsTheReboot)
{
    loggedIn(true);
    auto c = downloaded(111, rebootProperties(true));
    const auto action = activation(111);
    int kioskPushes = 0;
    QObject::connect(&catalog.kioskServer().controller(), &KioskServerController::stateChanged,
                     [&kioskPushes] { ++kioskPushes; });

    EXPECT_EQ(catalog.processActivateFilesAction(action), -51);
    EXPECT_EQ(catalog.processActivateFilesAction(action), -51);
    EXPECT_EQ(statusesSent(111), (QList<int> { -51 }));
    EXPECT_TRUE(log.has("TRACE", "Fileset already in kFailedToLogoutResult, not updating status"));
    EXPECT_TRUE(catalog._rebootingFilesets.count(111));
    EXPECT_FALSE(catalog.hasLoggedOut);
    catalog.checkForLoggedInUsers();
    EXPECT_FALSE(catalog.hasLoggedOut);

    EXPECT_TRUE(catalog.postponeRebootFilesetsActivationTime({ 111 }));
    EXPECT_EQ(action->time, quint32(kNow) + 10);
    EXPECT_EQ(action->originalTime, 0u);
    EXPECT_FALSE(catalog.postponeRebootFilesetsActivationTime({ 999 }));

    loggedIn(false);
    const int pushesBefore = kioskPushes;
    catalog.checkForLoggedInUsers();
    catalog.checkForLoggedInUsers();
    EXPECT_TRUE(catalog.hasLoggedOut);
    EXPECT_TRUE(catalog.kioskServer().controller().currentState().should_reboot());
    EXPECT_EQ(log.messagesOf("INFO").count(QStringLiteral("[checkForLoggedInUsers] Setting hasLoggedOut to true")), 1);
    EXPECT_EQ(kioskPushes - pushesBefore, 1);

    EXPECT_EQ(catalog.processActivateFilesAction(action), 0);
    EXPECT_EQ(c->status(), 4);
    EXPECT_TRUE(catalog._rebootRequested);
    EXPECT_TRUE(catalog._authenticatedRestartRequested);
}

TEST_F(CatalogActivation, RebootFilesetWithNobodyLoggedInActivatesAtOnce)
{
    loggedIn(false);
    auto c = downloaded(112, rebootProperties());
    EXPECT_EQ(catalog.processActivateFilesAction(activation(112)), 0);
    EXPECT_TRUE(catalog.hasLoggedOut);
    EXPECT_TRUE(catalog._rebootRequested);
    EXPECT_FALSE(catalog._authenticatedRestartRequested);
    EXPECT_EQ(statusesSent(112), (QList<int> { 21, 4 }));
}

TEST_F(CatalogActivation, AppStoreFilesetsByAppLinkType)
{
    // macOS and universal apps go to the volume-purchase installation, which on an enrolled
    // machine waits for the first MDM answer; an iOS app goes through the files.
    ASSERT_TRUE(bvtest::installEnrolmentProfile(QStringLiteral("Configuration")));
    for (const int type : { 3, 4 }) {
        SCOPED_TRACE(type);
        const quint32 revisionId = 120 + type;
        auto c = downloaded(revisionId, bvtest::propertiesWith({ { iosApplicationType, type } }));
        EXPECT_EQ(catalog.processActivateFilesAction(activation(revisionId)), -2);
        EXPECT_TRUE(statusesSent(revisionId).isEmpty());
        EXPECT_EQ(c->status(), 3);
        EXPECT_TRUE(log.has("INFO", QStringLiteral("Activating Mac App Store %1, version 1").arg(c->getNameOrIdOrBoth(true))));
        EXPECT_TRUE(log.has("DEBUG", QStringLiteral("[installVPPFileset] Activating of VPP fileset %1 is postponed, "
                                                    "because MDM information on server is not updated yet")
                                         .arg(c->getNameOrIdOrBoth(true))));
    }
    auto ios = downloaded(121, bvtest::propertiesWith({ { iosApplicationType, 1 } }));
    EXPECT_EQ(catalog.processActivateFilesAction(activation(121)), 0);
    EXPECT_EQ(ios->status(), 4);
    EXPECT_EQ(statusesSent(121), (QList<int> { 21, 4 }));
}

TEST_F(CatalogActivation, ImagingFilesetsRecordTheirFolder)
{
    struct Row {
        quint32 revisionId;
        int subType;
        QString expected;
    };
    const Row rows[] = {
        { 131, 32, QStringLiteral("Volumes/Images/win") },
        { 132, 31, QStringLiteral("Volumes/Images/img") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.revisionId);
        const quint32 base = row.revisionId * 10;
        QList<bvtest::ContainerFolder> folders;
        QList<bvtest::ContainerFile> files;
        const auto folder = [&](quint32 id, quint32 parent, const char* name) {
            bvtest::ContainerFolder made = bvtest::containerFolder(id, parent, QString::fromLatin1(name));
            made.mode = 0755;
            folders.append(made);
        };
        folder(base + 1, 99, "Volumes");
        folder(base + 2, base + 1, "Images");
        if (row.subType == 32) {
            folder(base + 3, base + 2, "win");
            folder(base + 4, base + 3, "drivers");
            folder(base + 5, base + 4, "x");
            files = { bvtest::appsFile(base + 1, QStringLiteral("a.inf"), "a", base + 3),
                      bvtest::appsFile(base + 2, QStringLiteral("y.inf"), "y", base + 5) };
        } else {
            folder(base + 3, base + 2, "img");
            files = { bvtest::appsFile(base + 1, QStringLiteral("b.txt"), "b", base + 2),
                      bvtest::appsFile(base + 2, QStringLiteral("a.dmg"), "d", base + 3) };
        }
        writePassive(base + 1, row.subType == 32 ? "a" : "b");
        writePassive(base + 2, row.subType == 32 ? "y" : "d");
        revision(row.revisionId, row.revisionId + 1000, 3, files, bvtest::propertiesWith({ { filesetSubTypeKey, row.subType } }),
                 folders);
        EXPECT_EQ(catalog.processActivateFilesAction(activation(row.revisionId)), 0);
        EXPECT_EQ(catalog._imagingFolders.value(row.revisionId), BV::FilesetContainer::getRootPath() + row.expected);
    }
}

TEST_F(CatalogActivation, FailedImagingActivationReturnsItsCodeAndRecordsNoFolder)
{
    auto c = revision(133, 1133, 3, { bvtest::appsFile(1330, QStringLiteral("a.dmg"), "d") },
                      bvtest::propertiesWith({ { filesetSubTypeKey, 31 } }));
    connection->result = -32;
    EXPECT_EQ(catalog.processActivateFilesAction(activation(133)), -32);
    EXPECT_FALSE(catalog._imagingFolders.contains(133));
    EXPECT_TRUE(log.has("FATAL", "Error while activating Imaging Filesets"));
    EXPECT_FALSE(catalog._rebootRequested);
    EXPECT_EQ(statusesSent(133), (QList<int> { 21 }));
}

TEST_F(CatalogActivation, AutopkgFilesetWithoutACatalogueEndsInError)
{
    auto c = downloaded(141, bvtest::propertiesWith({ { filesetSubTypeKey, 45 } }));
    EXPECT_EQ(catalog.processActivateFilesAction(activation(141)), 0);
    EXPECT_EQ(c->status(), 11);
    EXPECT_EQ(statusesSent(141), (QList<int> { 21, 4, 11 }));
    EXPECT_TRUE(log.has("FATAL", "An unexpected error occurred during autopkg the fetch process: no bus connection"));
    EXPECT_EQ(log.messagesOf("FATAL").count(QStringLiteral("Could not fetch a URL for autopkg package ")), 1);
}

// A bus whose server bucket holds the given autopkg catalogue.
class CatalogueBus : public bvtest::FakeBusController {
public:
    struct Reader : msg::KeyValueReaderBase {
        QByteArray value;
        msg::KeyValueResult readKey(const QByteArray& key) const override
        {
            if (key != msg::kServerAutopkgDataKey)
                throw std::out_of_range("no such key");
            return { value, {} };
        }
        void watchKey(const QByteArray&, WatchCallback) override {}
    };
    std::unique_ptr<msg::KeyValueReaderBase> createKeyValueReader(const QString& bucket) const override
    {
        if (bucket != msg::kServerBucketName)
            return nullptr;
        auto reader = std::make_unique<Reader>();
        reader->value = catalogue;
        return reader;
    }
    QByteArray catalogue;
};

TEST_F(CatalogActivation, AutopkgFilesetIsDownloadedInstalledAndActive)
{
    loggedIn(false);
    for (const char* tool : { "installer", "launchctl", "pkgutil" })
        ASSERT_TRUE(bvtest::installStandIn(QString::fromLatin1(tool)));
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::HttpsTestServer https(certificates);
    const QSslConfiguration previous = QSslConfiguration::defaultConfiguration();
    QSslConfiguration trusting = previous;
    trusting.setCaCertificates(https.caCertificates());
    QSslConfiguration::setDefaultConfiguration(trusting);
    ASSERT_TRUE(https.start());
    const QString package = bvtest::testPath("Tool-2.pkg");
    ASSERT_TRUE(bvtest::makeFlatPackage(
        package, { { QStringLiteral("PackageInfo"), bvtest::packageInfoXml("com.example.tool", "2.0") } }));
    https.route("GET", "/Tool-2.pkg", bvtest::ScriptedReply::text(200, bvtest::readFile(package)));
    CatalogueBus bus;
    bus.catalogue = QStringLiteral(R"({"tool": {"versions": [{"name": "com.example.tool", "url": "%1", "version": "2.0", "latest": true}]}})")
                        .arg(https.url("/Tool-2.pkg").toString())
                        .toUtf8();
    connection->bindMessagingController(&bus);

    PListDocument properties = bvtest::propertiesWith({ { filesetSubTypeKey, 45 } });
    FilesetPropertyTools::setAutopkgPackageName(properties, QStringLiteral("com.example.tool"));
    FilesetPropertyTools::setAutopkgPackageVersion(properties, QStringLiteral("latest"));
    auto c = downloaded(142, properties);
    QList<FilesetStatusValue> statuses;
    QObject::connect(c.data(), &BV::FilesetContainer::statusUpdated,
                     [&statuses](uint, FilesetStatusValue status, uint, float) { statuses.append(status); });

    EXPECT_EQ(catalog.processActivateFilesAction(activation(142)), 0);
    connection->bindMessagingController(nullptr);
    https.stop();
    QSslConfiguration::setDefaultConfiguration(previous);

    EXPECT_EQ(c->status(), 4);
    EXPECT_FALSE(c->updateAvailable());
    EXPECT_TRUE(QFileInfo::exists(BV::Platform::path("/var/db/receipts/com.example.tool.plist")));
    const QString folder = BV::Platform::path("/usr/local/etc/BrevaneInstallers/autopkg_1142");
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    EXPECT_FALSE(QFileInfo::exists(folder + "/Tool-2.pkg"));
    const qsizetype downloading = statuses.indexOf(2);
    ASSERT_GE(downloading, 0);
    EXPECT_EQ(statuses.mid(downloading, 2), (QList<FilesetStatusValue> { 2, 3 }));
    EXPECT_EQ(statuses.last(), 4);
    EXPECT_EQ(statusesSent(142).last(), 4);
}

TEST_F(CatalogActivation, FailedFileDownloadStopsTheActivation)
{
    for (const int error : { -5, -32 }) {
        SCOPED_TRACE(error);
        const quint32 revisionId = error == -5 ? 151 : 152;
        auto c = revision(revisionId, revisionId + 1000, 3,
                          { bvtest::appsFile(revisionId * 10, QStringLiteral("missing"), "m") });
        connection->result = error;
        EXPECT_EQ(catalog.processActivateFilesAction(activation(revisionId)), error);
        EXPECT_FALSE(postflightRan(c));
        EXPECT_EQ(statusesSent(revisionId), (QList<int> { 21 }));
        EXPECT_EQ(c->status(), 21);
        EXPECT_FALSE(c->activeFlag());
    }
}

// The download of a missing file put off between its tries, for the revision or for its
// dependency: the activation ends with -5 and no status after "Activating...", the revision
// takes back its Downloaded, the file already placed stays, and the action waits 30 s with its
// dependencies. Once the server serves the file, the next activation ends the road.
TEST_F(CatalogActivation, ADownloadPutOffBetweenItsTriesWaitsWithoutAStatusAndKeepsWhatWasPlaced)
{
    for (const bool ofDependency : { false, true }) {
        SCOPED_TRACE(ofDependency ? "the dependency's file" : "the revision's file");
        const quint32 own = ofDependency ? 157 : 155;
        const quint32 waiting = ofDependency ? 158 : 155;
        const QByteArray placedData = "placed " + QByteArray::number(waiting);
        const QByteArray missingData = "missing " + QByteArray::number(waiting);
        writePassive(waiting * 10, placedData);
        auto w = revision(waiting, waiting + 1000, 3,
                          { bvtest::appsFile(waiting * 10, QStringLiteral("placed%1").arg(waiting), placedData),
                            bvtest::appsFile(waiting * 10 + 1, QStringLiteral("missing%1").arg(waiting), missingData) });
        auto o = ofDependency ? downloaded(own) : w;
        connection->result = -5;
        connection->putOff = { waiting };
        const auto action = activation(own, ofDependency ? QList<ActionDependency> { dependency(waiting) }
                                                         : QList<ActionDependency> {});

        EXPECT_EQ(catalog.processActivateFilesAction(action), -5);
        QList<quint32> errors;
        catalog.processActionErrorCode(errors, action, -5);
        EXPECT_EQ(connection->subsetWaits.last(), BV::FilesetNeighbours::LongWaits::PutOff);
        EXPECT_EQ(bvtest::readFile(bvtest::containerTarget(QStringLiteral("Apps/placed%1").arg(waiting))), placedData);
        EXPECT_FALSE(QFileInfo::exists(bvtest::containerTarget(QStringLiteral("Apps/missing%1").arg(waiting))));
        EXPECT_EQ(w->status(), 3);
        EXPECT_EQ(o->status(), 3);
        EXPECT_EQ(statusesSent(waiting), (QList<int> { 21 }));
        EXPECT_TRUE(statusesSent(own).isEmpty() || own == waiting);
        EXPECT_FALSE(postflightRan(o));
        EXPECT_TRUE(action->delayed);
        EXPECT_EQ(action->time, quint32(kNow + 30));
        EXPECT_EQ(action->dependencies.size(), ofDependency ? 1 : 0);
        EXPECT_FALSE(log.text().contains("] failed"));
        EXPECT_FALSE(log.text().contains("Activating dependency fileset ID 1158, revision ID 158, version 1 failed"));
        EXPECT_NE(BV::BVSingleton<BV::StatusServer>::instance()->getMoreDescriptiveStatusText(),
                  QStringLiteral("Waiting for Booster - %1").arg(action->filesetDescription()));

        connection->result = 0;
        connection->putOff.clear();
        connection->contents.insert(waiting * 10 + 1, missingData);
        EXPECT_EQ(catalog.processActivateFilesAction(action), 0);
        EXPECT_EQ(bvtest::readFile(bvtest::containerTarget(QStringLiteral("Apps/missing%1").arg(waiting))),
                  missingData);
        EXPECT_EQ(bvtest::readFile(bvtest::containerTarget(QStringLiteral("Apps/placed%1").arg(waiting))), placedData);
        EXPECT_EQ(connection->requests.last(), (QList<uint> { waiting * 10 + 1 }));
        EXPECT_EQ(w->status(), 4);
        EXPECT_EQ(o->status(), 4);
        EXPECT_EQ(statusesSent(waiting).last(), 4);
        EXPECT_FALSE(statusesSent(waiting).contains(-5));
        EXPECT_FALSE(statusesSent(own).contains(131));
    }
}

TEST_F(CatalogActivation, FailedInstallerEndsTheActivationBeforeThePostflightScripts)
{
    loggedIn(false);
    // A patch install whose package is not there.
    auto c = downloaded(154, bvtest::propertiesWith({ { isPatchInstaller, true } }));
    EXPECT_EQ(catalog.processActivateFilesAction(activation(154)), 8);
    EXPECT_EQ(c->status(), 8);
    EXPECT_FALSE(postflightRan(c));
    EXPECT_EQ(statusesSent(154), (QList<int> { 21, 10, 8 }));
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Installer of %1 failed with error 8").arg(c->getNameOrIdOrBoth(true))));
}

TEST_F(CatalogActivation, PolicyFilesetFlowsOnToThePostflightScripts)
{
    auto c = downloaded(153, bvtest::propertiesWith({ { filesetSubTypeKey, 36 } }));
    EXPECT_EQ(catalog.processActivateFilesAction(activation(153)), 0);
    EXPECT_TRUE(postflightRan(c));
    EXPECT_EQ(statusesSent(153), (QList<int> { 3 }));
}

TEST_F(CatalogActivation, RevisionMissingFromTheInventory)
{
    EXPECT_EQ(catalog.processActivateFilesAction(activation(161)), -2);
    EXPECT_EQ(catalog.actionActivateFileset(161, false, 0), -5);
    downloaded(162);
    EXPECT_EQ(catalog.processActivateFilesAction(activation(162, { dependency(163) })), -2);
    EXPECT_TRUE(log.has("DEBUG", "Activation: dependency fileset ID 1163, revision ID 163, version 1 is not in the "
                                 "inventory, trying later"));
    // A status that allows no activation yet.
    bareRevision(164, 1164, 2);
    EXPECT_EQ(catalog.processActivateFilesAction(activation(164)), -2);
}

TEST_F(CatalogActivation, AnyActionsDelayed)
{
    auto action = activation(171);
    EXPECT_FALSE(catalog.anyActionsDelayed());
    action->delayed = true;
    EXPECT_TRUE(catalog.anyActionsDelayed());
}

TEST_F(CatalogActivation, ForcedRebootIgnoresTheUsers)
{
    loggedIn(true);
    catalog.scheduleForceReboot(181);
    EXPECT_TRUE(catalog._rebootingFilesets.count(181));
    EXPECT_FALSE(catalog.hasLoggedOut);
}

} // namespace
