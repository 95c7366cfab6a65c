// The catalog's processing tick: the dispatch of actions, the result table, the postponing
// helpers, the worklist pass, the server exchange up to the manifests, the imaging mappings
// post and a download retry over two passes.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"
#include "core/transport/FilterMatch.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"
#include "tests/QtClient/catalog/CatalogActionFixture.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/ManifestWriter.h"
#include "tests/support/TestCertificates.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QSignalSpy>
#include <QSslConfiguration>

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace {

using BV::ActionPointer;
using BV::ActionType;

// The handlers not built yet answer from a script per type (0 when none); every call is
// recorded as (type, revision).
class ScriptedCatalog : public BV::Catalog {
public:
    explicit ScriptedCatalog(bool startKioskServer)
        : Catalog(startKioskServer)
    {
    }

    // A passed check reports 1024 for a revision of the inventory, as the real check does.
    int processCheckRequirementsAction(const ActionPointer& action) override
    {
        const int result = scripted(action);
        if (result == 0 && _inventory.contains(action->revisionId))
            setFilesetRevisionStatus(action->revisionId, action->version, 1024, false, 0, __FILE__, __LINE__);
        return result;
    }
    int processMakeFilesPassiveAction(const ActionPointer& action) override { return scripted(action); }
    int processDeleteFilesAction(const ActionPointer& action) override { return scripted(action); }
    int processUpdateFilesAction(const ActionPointer& action) override { return scripted(action); }
    int processUpdateDependenciesAction(const ActionPointer& action) override { return scripted(action); }

    std::map<ActionType, int> results;
    QList<QPair<ActionType, quint32>> ran;

private:
    int scripted(const ActionPointer& action)
    {
        ran.append({ action->type, action->revisionId });
        const auto found = results.find(action->type);
        return found == results.end() ? 0 : found->second;
    }
};

// The logon, tickle and standing of the server connection, scripted.
class ScriptedExchange : public bvtest::ScriptedDownloads {
public:
    using ScriptedDownloads::ScriptedDownloads;

    bool logonToServer(const QString& clientName, ucgid_t* userId) override
    {
        logons.append(clientName);
        setUserId(logonUserId);
        *userId = logonUserId;
        return logonReplied;
    }
    int sendTickle() override
    {
        ++tickles;
        return tickleResult;
    }
    bool archived() const override { return archivedMark; }
    int lastModelVersion() const override { return modelNumber; }
    bool imagingMode() const override { return imaging; }
    quint32 getImagingServerPort() const override { return imagingPort; }
    gpb_server::DjangoServerData currentInventorySettings() const override { return inventorySettings; }
    void sendLastInventoryConfiguration() override { ++inventoryConfigurationsSent; }
    // An empty manifest of the logged-on user for the tickle's model number.
    int downloadManifestFileDirectlyFromServer(const QString& path, ucgid_t, char, uint) override
    {
        manifestDownloads.append(QFileInfo(path).fileName());
        return bvtest::ManifestWriter(modelNumber, userId().value()).writeTo(path) ? 0 : 13;
    }

    // Every fileset-properties request fails.
    bool getFilesetPropertiesList(gpb_server::FilesetPropertiesList&) override
    {
        ++propertyRequests;
        return false;
    }

    ucgid_t logonUserId { 77 };
    QStringList manifestDownloads;
    int propertyRequests = 0;
    bool logonReplied = true;
    QStringList logons;
    int tickleResult = 0;
    int tickles = 0;
    bool archivedMark = false;
    qint32 modelNumber = 0;
    bool imaging = false;
    quint32 imagingPort = 0;
    gpb_server::DjangoServerData inventorySettings;
    int inventoryConfigurationsSent = 0;
};

class CatalogProcessing : public bvtest::CatalogActionTestWith<ScriptedCatalog, ScriptedExchange> {
protected:
    CatalogProcessing()
    {
        // Every pass re-reads the settings: these keep the log level and the client name.
        PListDocument settings;
        settings.insert(QStringLiteral("debugLevel"), TRACE);
        settings.insert(QStringLiteral("syncComputerName"), 0);
        settings.insert(QStringLiteral("bvUser"), QStringLiteral("client-a"));
        QDir().mkpath(BV::Platform::path(QStringLiteral("/usr/local/etc")));
        EXPECT_TRUE(settings.save(BV::Platform::path(QStringLiteral("/usr/local/etc/bvcld.plist")), true));
        EXPECT_TRUE(BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QString(), true));

        gpb_client::RestrictionsResponse restrictions;
        restrictions.set_contents(PListDocument().toData(false).toStdString());
        transport.replies.insert(BV::BR_SERVER_GET_RESTRICTIONS,
                                 QByteArray::fromStdString(restrictions.SerializeAsString()));
        connection->setLastAllowed(true);
        BV::Catalog::setSaveFileFactory([this](const QString& path) {
            ++saves;
            return std::make_unique<QSaveFile>(path);
        });
    }
    ~CatalogProcessing() override { BV::Catalog::setSaveFileFactory({}); }

    quint32 now() const { return quint32(clock.now().toSecsSinceEpoch()); }

    ActionPointer add(ActionType type, quint32 revisionId, quint32 time = 0, std::string timeslots = {})
    {
        auto action = bvtest::makeAction(time, type, revisionId, kVersion, revisionId + 1000, {}, std::move(timeslots));
        catalog._worklist.append(action);
        return action;
    }

    // A revision with one file whose content the scripted server serves.
    QSharedPointer<BV::FilesetContainer> servedRevision(quint32 revisionId, FilesetStatusValue status)
    {
        const QByteArray data = "content of " + QByteArray::number(revisionId);
        connection->contents.insert(revisionId * 10, data);
        return revision(revisionId, revisionId + 1000, status,
                        { bvtest::appsFile(revisionId * 10, QStringLiteral("f%1").arg(revisionId), data) });
    }

    QStringList startedActions() const
    {
        const QString prefix = QStringLiteral("DEBUG|Processing: start action: ");
        QStringList started;
        for (const QString& message : log.messages()) {
            if (message.startsWith(prefix))
                started.append(message.mid(prefix.size()));
        }
        return started;
    }

    int logCount(const QString& message) const { return int(log.messages().count(message)); }

    bvtest::FakeClock clock;
    int saves = 0;
};

// ---- Retry delays and the result table -------------------------------------------------------

TEST_F(CatalogProcessing, RetryDelays)
{
    const std::pair<int, quint32> cases[] = {
        { 0, 0 },   { 94, 0 },    { 96, 0 },   { 97, 0 },  { 98, 0 },   { 9, 1800 },  { 99, 5 },
        { -149, 3600 }, { -51, 10 }, { -5, 30 }, { 95, 120 }, { 11, 120 }, { -67, 120 },
    };
    for (const auto& [result, delay] : cases)
        EXPECT_EQ(BV::Catalog::delayTimeForError(result), delay) << result;
}

TEST_F(CatalogProcessing, FailedDownloadPostponesTheFourActionsOfTheRevisionByItsDelay)
{
    for (const auto& [result, delay] : { std::pair { 9, 1800u }, { -149, 3600u }, { 95, 120u } }) {
        SCOPED_TRACE(result);
        catalog._worklist.clear();
        bareRevision(10, 1010, 2);
        const auto check = add(BV::checkRequirements, 10);
        const auto dependencies = add(BV::updateFilesetDependencies, 10, now() + 50);
        const auto download = add(BV::downloadFiles, 10);
        const auto activation = add(BV::activateFiles, 10, now() + 100);
        const auto other = add(BV::downloadFiles, 11);
        const auto deletion = add(BV::deleteFiles, 10);
        QList<quint32> errors;

        catalog.processActionErrorCode(errors, download, result);

        EXPECT_EQ(check->time, now() + delay);
        EXPECT_EQ(dependencies->time, now() + 50 + delay);
        EXPECT_EQ(download->time, now() + delay);
        EXPECT_EQ(activation->time, now() + 100 + delay);
        EXPECT_EQ(other->time, 0u);
        EXPECT_EQ(deletion->time, 0u);
        EXPECT_EQ(catalog._inventory.value(10)->status(), result);
        EXPECT_EQ(statusesSent(10).last(), result);
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_EQ(catalog._worklist.size(), 6);
    }
}

TEST_F(CatalogProcessing, RequirementsNotMetRemoveEveryActionOfTheFilesetWithoutPostponing)
{
    auto container = bareRevision(20, 1020, 1);
    const auto check = add(BV::checkRequirements, 20);
    add(BV::downloadFiles, 20);
    // Another revision of the same fileset.
    catalog._worklist.append(bvtest::makeAction(0, BV::activateFiles, 21, kVersion, 1020));
    const auto other = add(BV::downloadFiles, 22);
    QList<quint32> errors;

    catalog.processActionErrorCode(errors, check, 96);

    EXPECT_EQ(catalog._worklist, QList<ActionPointer> { other });
    EXPECT_EQ(other->time, 0u);
    EXPECT_FALSE(catalog._inventory.contains(20));
    EXPECT_EQ(catalog._failedRequirementsInventory.value(20), container);
    EXPECT_EQ(statusesSent(20), QList<int> { 96 });
    EXPECT_TRUE(log.has("INFO", QStringLiteral("The requirements for %1 were not met, download/activation cancelled.")
                                    .arg(check->filesetDescription())));
    EXPECT_FALSE(log.text().contains("Postpone action:"));
}

TEST_F(CatalogProcessing, DeleteThatMustWaitIsMovedBy120SecondsAndOtherFailuresLeaveIt)
{
    const auto deletion = add(BV::deleteFiles, 30);
    const auto passive = add(BV::makeFilesPassive, 31);
    QList<quint32> errors;

    catalog.processActionErrorCode(errors, deletion, -67);
    EXPECT_EQ(deletion->time, now() + 120);

    for (const auto& action : { deletion, passive }) {
        const quint32 before = action->time;
        catalog.processActionErrorCode(errors, action, 11);
        EXPECT_EQ(action->time, before);
    }
    EXPECT_EQ(catalog._worklist.size(), 2);
    EXPECT_TRUE(statusesSent(30).isEmpty());
    EXPECT_TRUE(statusesSent(31).isEmpty());
}

TEST_F(CatalogProcessing, FailingDeleteRunsOnEveryPassAndMustWaitHoldsItBack)
{
    const auto deletion = add(BV::deleteFiles, 32);
    catalog.results[BV::deleteFiles] = 8;
    catalog.processWorklist();
    catalog.processWorklist();
    EXPECT_EQ(catalog.ran.size(), 2);
    EXPECT_EQ(deletion->time, 0u);

    catalog.results[BV::deleteFiles] = -67;
    catalog.processWorklist();
    catalog.processWorklist();
    EXPECT_EQ(catalog.ran.size(), 3);
    EXPECT_EQ(deletion->time, now() + 120);
    EXPECT_EQ(catalog._worklist.size(), 1);
}

TEST_F(CatalogProcessing, UpdateOfARevisionOutsideTheInventoryStartsOver)
{
    auto update = std::make_shared<BV::ActionContainer>(0, BV::updateFileset, 40, 3, 1040, QStringLiteral("name"),
                                                        QStringLiteral("rev"),
                                                        QList<BV::ActionDependency> { { 41, 1, 1041 } }, false, 900, 7,
                                                        2, std::string("slots"));
    catalog._worklist.append(update);
    QList<quint32> errors;

    catalog.processActionErrorCode(errors, update, 11);

    ASSERT_EQ(catalog._worklist.size(), 4);
    const QList<ActionType> types { BV::checkRequirements, BV::updateFilesetDependencies, BV::downloadFiles,
                                    BV::activateFiles };
    for (int i = 0; i < 4; ++i) {
        const ActionPointer& fresh = catalog._worklist[i];
        EXPECT_EQ(fresh->type, types[i]);
        EXPECT_EQ(fresh->time, now() + 120);
        EXPECT_EQ(fresh->revisionId, 40u);
        EXPECT_EQ(fresh->version, 3u);
        EXPECT_EQ(fresh->filesetId, 1040u);
        EXPECT_EQ(fresh->name, "name");
        EXPECT_EQ(fresh->revisionName, "rev");
        EXPECT_EQ(fresh->dependencies.size(), 1);
        EXPECT_EQ(fresh->associationId, 7u);
        EXPECT_EQ(fresh->distanceToTarget, 2u);
        EXPECT_EQ(fresh->rebootDeadline, 900u);
        EXPECT_EQ(fresh->allowedTimeslots, "slots");
        EXPECT_TRUE(fresh->updateFiles);
    }
    EXPECT_EQ(statusesSent(40), QList<int> { 11 });

    // In the inventory it is only postponed.
    bareRevision(42, 1042, 4);
    const auto kept = add(BV::updateFileset, 42);
    catalog.processActionErrorCode(errors, kept, 11);
    EXPECT_EQ(kept->time, now() + 120);
    EXPECT_TRUE(catalog._worklist.contains(kept));
}

TEST_F(CatalogProcessing, WaitingForABoosterMovesTheDownloadAndActivationsOfTheSameTime)
{
    const quint32 planned = now() - 5;
    const auto download = add(BV::downloadFiles, 50, planned);
    const auto activation = add(BV::activateFiles, 50, planned);
    const auto otherActivation = add(BV::activateFiles, 51, planned);
    const auto laterActivation = add(BV::activateFiles, 52, planned + 1);
    QList<quint32> errors;

    catalog.processActionErrorCode(errors, download, -5);

    for (const auto& moved : { download, activation, otherActivation })
        EXPECT_EQ(moved->time, now() + 30);
    EXPECT_EQ(laterActivation->time, planned + 1);
    EXPECT_TRUE(download->delayed);
    EXPECT_FALSE(activation->delayed);
    EXPECT_EQ(statusesSent(50), QList<int> { -5 });
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->getMoreDescriptiveStatusText(),
              QStringLiteral("Waiting for Booster - %1").arg(download->filesetDescription()));
}

TEST_F(CatalogProcessing, ResultsThatEndOrWaitWithoutPostponing)
{
    struct Case {
        int result;
        ActionType type;
        bool removed;
        bool waitsForLogout;
        quint32 delay;
    };
    const Case cases[] = {
        { 0, BV::activateFiles, true, false, 0 },   { 210, BV::downloadFiles, true, false, 0 },
        { 11, BV::downloadFiles, true, false, 0 },  { 2050, BV::activateFiles, true, false, 0 },
        { 220, BV::checkRequirements, true, false, 0 }, { 135, BV::activateFiles, false, true, 0 },
        { -51, BV::activateFiles, false, true, 0 }, { 99, BV::activateFiles, false, false, 5 },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.result);
        catalog._worklist.clear();
        catalog._kioskListChanged = false;
        const auto action = add(test.type, 60);
        QList<quint32> errors;

        catalog.processActionErrorCode(errors, action, test.result);

        EXPECT_EQ(catalog._worklist.contains(action), !test.removed);
        EXPECT_EQ(errors, test.waitsForLogout ? QList<quint32> { 60 } : QList<quint32> {});
        if (!test.removed) {
            EXPECT_EQ(action->time, test.delay == 0 ? 0u : now() + test.delay);
        }
        EXPECT_EQ(catalog._kioskListChanged, test.result == 0 || (test.result == 210 && test.type != BV::downloadFiles));
    }
}

TEST_F(CatalogProcessing, ActionTypeOutsideTheTableGivesMinusOneAndStays)
{
    const auto unknown = add(ActionType(9), 70);
    EXPECT_EQ(catalog.processAction(unknown, false), -1);
    catalog.processWorklist();
    EXPECT_EQ(catalog._worklist, QList<ActionPointer> { unknown });
    EXPECT_EQ(unknown->time, 0u);
    EXPECT_TRUE(statusesSent(70).isEmpty());
}

// ---- Dispatch --------------------------------------------------------------------------------

TEST_F(CatalogProcessing, ActionNotDueOrOutsideItsTimeSlotsIsLeftAlone)
{
    // One window, two months after the fake clock's day.
    const std::string timeslots = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VEVENT\r\nUID:1\r\n"
                              "DTSTAMP:20240101T000000Z\r\nDTSTART:20250310T100000\r\nDTEND:20250310T110000\r\n"
                              "END:VEVENT\r\nEND:VCALENDAR\r\n";
    const auto outside = add(BV::downloadFiles, 80, 0, timeslots);
    const auto later = add(BV::checkRequirements, 81, now() + 60);
    // Deletions are not held back by time slots.
    const auto deletion = add(BV::deleteFiles, 82, 0, timeslots);
    catalog.results[BV::deleteFiles] = 8;

    EXPECT_EQ(catalog.processAction(outside, false), -2);
    EXPECT_EQ(catalog.processAction(later, true), -2);
    EXPECT_EQ(catalog.processAction(deletion, true), -1);
    EXPECT_TRUE(catalog.ran.isEmpty());
    catalog.processWorklist();
    catalog.processWorklist();

    EXPECT_EQ(outside->time, 0u);
    EXPECT_EQ(later->time, now() + 60);
    EXPECT_EQ(catalog._worklist.size(), 3);
    EXPECT_TRUE(statusesSent(80).isEmpty());
    EXPECT_EQ(catalog.ran.size(), 2);
    EXPECT_EQ(saves, 2);
    EXPECT_TRUE(log.has("DEBUG", QStringLiteral("Not processing the action type checkRequirements for %1 yet. Still "
                                                "waiting 60 seconds.")
                                     .arg(later->filesetDescription())));
}

TEST_F(CatalogProcessing, UpdateActionsAreCarriedOut)
{
    BV::Catalog plain { false };
    plain._serverConnection = connection;
    // Nothing to update among the dependencies: done; a revision to merge must be installed.
    for (const ActionType type : { BV::updateFileset, BV::updateFilesetDependencies }) {
        const auto action = bvtest::makeAction(0, type, 90, kVersion, 1090);
        action->updateFiles = false;
        EXPECT_EQ(plain.processAction(action, false), 0) << type;
    }
    const auto merge = bvtest::makeAction(0, BV::updateFileset, 90, kVersion, 1090);
    merge->updateFiles = true;
    EXPECT_EQ(plain.processAction(merge, false), 11);
}

TEST_F(CatalogProcessing, InventoryOnlyClientAnswersNonCriticalActionsWith23)
{
    bareRevision(95, 1095, 1);
    const auto download = add(BV::downloadFiles, 95);
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->managementMode = BVIClient::EManagement_mode::Inventory_only;
    }
    EXPECT_EQ(catalog.processAction(download, false), 23);
    QList<quint32> errors;
    catalog.processActionErrorCode(errors, download, 23);
    EXPECT_EQ(statusesSent(95), QList<int> { 23 });
    EXPECT_EQ(download->time, now() + 120);
    EXPECT_TRUE(connection->requests.isEmpty());
}

// ---- The worklist pass -----------------------------------------------------------------------

TEST_F(CatalogProcessing, ShutdownSavesTheCatalogAndRunsNothing)
{
    add(BV::checkRequirements, 96);
    setShutdownRequested();
    catalog.processWorklist();
    EXPECT_TRUE(catalog.ran.isEmpty());
    EXPECT_EQ(saves, 1);
    EXPECT_TRUE(log.has("INFO", "[processWorklist] About to Quit: saving the catalog...."));
}

TEST_F(CatalogProcessing, RebootIsRequestedOnceTheUsersLoggedOut)
{
    setUnitTesting();
    int reboots = 0;
    QObject::connect(BV::BVSingleton<BV::MainController>::instance(), &BV::MainController::qa_rebootNow,
                     [&reboots] { ++reboots; });
    catalog._rebootingFilesets = { 98 };
    catalog._rebootRequested = true;
    ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, "anna", "console" } }));
    catalog.processWorklist();
    EXPECT_EQ(reboots, 0);

    ASSERT_TRUE(bvtest::useLoginRecords({ { DEAD_PROCESS, "anna", "console" } }));
    catalog.processWorklist();
    EXPECT_EQ(reboots, 1);
    EXPECT_TRUE(log.has("INFO", "[processWorklist] Requesting reboot, there are 1 rebooting filesets"));
}

TEST_F(CatalogProcessing, VerificationPassWaitsWhileTheClientIsLocked)
{
    bareRevision(97, 1097, 4);
    // Its missing container file cannot be had.
    const BV::client::FileDownloadMock missingContainer(97, kVersion, BV::client::FileDownload::cannotLoadData);
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    status->clientLock = true;
    catalog.checkAllFilesets(false, false, false);
    EXPECT_TRUE(log.has("INFO", "Can't start checking all files, because this client is locked"));
    EXPECT_FALSE(catalog._newUserManifestDownloaded);

    status->clientLock = false;
    catalog.checkAllFilesets(false, false, false);
    EXPECT_TRUE(log.has("INFO", "Start checking all files..."));
    EXPECT_TRUE(log.has("INFO", "Done checking all files..."));
    EXPECT_EQ(status->getCurrentStatusText(), "Running..");
    EXPECT_TRUE(catalog._newUserManifestDownloaded);
}


TEST_F(CatalogProcessing, ThreeDueActionsOfARevisionRunInOrderInOnePass)
{
    auto container = servedRevision(100, 1);
    catalog._worklist.append(bvtest::makeAction(0, BV::activateFiles, 100, kVersion, 1100));
    catalog._worklist.append(bvtest::makeAction(0, BV::downloadFiles, 100, kVersion, 1100));
    catalog._worklist.append(bvtest::makeAction(0, BV::checkRequirements, 100, kVersion, 1100));
    catalog._sendFullStatusWhenDone = true;
    QSignalSpy completed(&catalog, &BV::Catalog::installationsCompleted);

    catalog.processWorklist();

    const QStringList started = startedActions();
    ASSERT_EQ(started.size(), 3);
    EXPECT_TRUE(started[0].contains("checkRequirements"));
    EXPECT_TRUE(started[1].contains("downloadFiles"));
    EXPECT_TRUE(started[2].contains("activateFiles"));
    EXPECT_TRUE(catalog._worklist.isEmpty());
    // One save after each action, and the download's own when it stores status 3.
    EXPECT_EQ(saves, 3 + 1);
    EXPECT_EQ(container->status(), 4);
    EXPECT_TRUE(container->activeFlag());
    EXPECT_EQ(statusesSent(100), (QList<int> { 1024, 2, 3, 21, 4 }));
    EXPECT_EQ(logCount("INFO|Installation(s) Completed."), 1);
    EXPECT_EQ(transport.sent<gpb_client::FilesetStatusList>(BV::BR_SERVER_SEND_FULL_STATUS_2).size(), 1);
    EXPECT_FALSE(catalog._sendFullStatusWhenDone);
    EXPECT_EQ(completed.count(), 1);

    catalog.processWorklist();
    EXPECT_EQ(logCount("INFO|Installation(s) Completed."), 1);
    EXPECT_EQ(completed.count(), 1);
    EXPECT_EQ(transport.sent<gpb_client::FilesetStatusList>(BV::BR_SERVER_SEND_FULL_STATUS_2).size(), 1);
}

TEST_F(CatalogProcessing, PassDoesNothingWhileTheServerDoesNotAllowTheClient)
{
    add(BV::checkRequirements, 110);
    connection->setLastAllowed(false);
    catalog.processWorklist();
    EXPECT_TRUE(catalog.ran.isEmpty());
    EXPECT_EQ(saves, 0);
}

TEST_F(CatalogProcessing, ActivationWaitingForABoosterIsRetriedOnceItsFilesAreServed)
{
    auto container = servedRevision(120, 3);
    const auto activation = add(BV::activateFiles, 120);
    connection->result = -5;

    catalog.processWorklist();
    EXPECT_EQ(container->status(), -5);
    EXPECT_EQ(activation->time, now() + 30);
    EXPECT_TRUE(activation->delayed);
    EXPECT_FALSE(container->activeFlag());

    // Served now, but not due yet.
    connection->result = 0;
    clock.advance(std::chrono::seconds(29));
    catalog.processWorklist();
    EXPECT_EQ(connection->requests.size(), 1);
    EXPECT_EQ(catalog._worklist.size(), 1);

    clock.advance(std::chrono::seconds(1));
    catalog.processWorklist();
    EXPECT_EQ(container->status(), 4);
    EXPECT_TRUE(container->activeFlag());
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_EQ(statusesSent(120).last(), 4);
    EXPECT_TRUE(statusesSent(120).contains(-5));
}

// ---- The server exchange ---------------------------------------------------------------------

TEST_F(CatalogProcessing, LogonConnectsAndTakesTheUserId)
{
    QSignalSpy connectedSpy(&catalog, &BV::Catalog::connected);
    connection->modelNumber = 1;
    catalog.checkForNewModel(true);
    EXPECT_TRUE(catalog._connected);
    EXPECT_EQ(catalog._userId, ucgid_t(77));
    EXPECT_EQ(connection->manifestDownloads, QStringList { "newUserManifest" });
    EXPECT_EQ(catalog._modelNumber, 1);
    // The new user resets the catalog (disconnected), then the logon counts as connected.
    ASSERT_FALSE(connectedSpy.isEmpty());
    EXPECT_TRUE(connectedSpy.last().first().toBool());
    EXPECT_TRUE(log.has("DEBUG", "Forcing connected status"));
    EXPECT_EQ(connection->tickles, 1);
    EXPECT_EQ(connection->logons, QStringList { "client-a" });

    catalog.checkForNewModel(true);
    EXPECT_EQ(connection->logons.size(), 1);
    EXPECT_EQ(connection->tickles, 2);
}

TEST_F(CatalogProcessing, APassAfterAManifestCheckWithNothingToDoEndsTheWorklist)
{
    QSignalSpy done(&catalog, &BV::Catalog::worklistDone);
    QSignalSpy completed(&catalog, &BV::Catalog::installationsCompleted);
    // Before any check an empty worklist says nothing.
    catalog.processWorklist();
    EXPECT_EQ(done.count(), 0);

    connection->modelNumber = 1;
    catalog.checkForNewModel(true);
    ASSERT_TRUE(catalog._connected);
    ASSERT_TRUE(catalog._worklist.isEmpty());
    catalog.processWorklist();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(completed.count(), 0);

    // The next pass waits for the next check.
    catalog.processWorklist();
    EXPECT_EQ(done.count(), 1);
    catalog.checkForNewModel(true);
    catalog.processWorklist();
    EXPECT_EQ(done.count(), 2);
}

TEST_F(CatalogProcessing, AModelCheckWithNothingToProcessAsksForKioskPropertiesAgainWhenTheServerSaidSo)
{
    connection->modelNumber = 1;
    catalog.checkForNewModel(true);
    ASSERT_TRUE(catalog._connected);
    gpb_kiosk::KioskFileset item;
    item.set_fileset_revision_id(10);
    item.set_version(1);
    catalog._kioskFilesets.insert(10, item);

    catalog.checkForNewModel(true);
    EXPECT_TRUE(log.has("DEBUG", "No static or dynamic manifest to process, doing nothing"));
    EXPECT_EQ(connection->propertyRequests, 0);

    catalog._kioskPropertiesAskAgainLater = true;
    catalog.checkForNewModel(true);
    EXPECT_EQ(connection->propertyRequests, 1);
    EXPECT_FALSE(catalog._kioskPropertiesAskAgainLater);
    EXPECT_TRUE(log.has("FATAL", "Failed downloading fileset properties list to update kiosk filesets"));
    EXPECT_TRUE(catalog._kioskFilesets.contains(10));
}

TEST_F(CatalogProcessing, LogonWithoutAUserIdStaysDisconnected)
{
    for (const bool replied : { false, true }) {
        SCOPED_TRACE(replied);
        catalog._userId = ucgid_t(5);
        connection->logonUserId = ucgid_t(0);
        connection->logonReplied = replied;
        catalog.checkForNewModel(true);
        EXPECT_FALSE(catalog._connected);
        // A reply without an id forgets the user; a failed logon keeps it.
        EXPECT_EQ(catalog._userId, replied ? ucgid_t(0) : ucgid_t(5));
        EXPECT_EQ(log.has("DEBUG", "Connected to server but got null user ID"), replied);
        EXPECT_EQ(connection->tickles, 0);
    }
}

TEST_F(CatalogProcessing, WithoutARequestPathTheLogonFailsAndTheTickleIsNotSent)
{
    BV::Catalog plain { false };
    BV::ServerConnection* own = plain.serverConnection();
    ASSERT_NE(own, nullptr);
    plain.checkForNewModel(true);
    EXPECT_FALSE(plain._connected);
    EXPECT_EQ(plain._userId, ucgid_t(0));
    EXPECT_TRUE(log.has("FATAL", "[readResponse] Couldn't read gpb response from server for logonToServer"));

    EXPECT_EQ(own->sendTickle(), 3);
    own->setUserId(ucgid_t(8));
    EXPECT_EQ(own->sendTickle(), 2);
    EXPECT_TRUE(log.has("FATAL", "Could not send tickle to server - doing nothing, will retry later."));
}

TEST_F(CatalogProcessing, TickleResults)
{
    struct Case {
        int result;
        bool staysConnected;
        const char* level;
        const char* line;
    };
    const Case cases[] = {
        { 1, true, "INFO",
          "Could not send Tickle to Server, already busy sending a request ; will try again later." },
        { 2, false, "DEBUG", "Error sending Tickle to Server, reset connection" },
        { 3, true, "DEBUG", "No User Id yet, tickle could not be sent" },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.result);
        transport.requests.clear();
        catalog._connected = true;
        catalog._userId = ucgid_t(77);
        catalog._lastTickleTime = 0;
        connection->tickleResult = test.result;

        catalog.checkForNewModel(true);

        EXPECT_EQ(catalog._connected, test.staysConnected);
        EXPECT_TRUE(log.has(test.level, test.line));
        EXPECT_EQ(catalog._lastTickleTime, 0);
        EXPECT_TRUE(transport.requests.isEmpty());
    }
}

TEST_F(CatalogProcessing, ArchivedClientDisconnectsAndLockedClientFindsNoUpdates)
{
    QSignalSpy updates(&catalog, &BV::Catalog::updatesFound);
    catalog._connected = true;
    catalog._userId = ucgid_t(77);
    connection->archivedMark = true;
    catalog.checkForNewModel(true);
    EXPECT_FALSE(catalog._connected);
    EXPECT_TRUE(log.has("DEBUG", "Client archived, doing nothing"));
    EXPECT_EQ(catalog._lastTickleTime, clock.now().toSecsSinceEpoch());

    connection->archivedMark = false;
    connection->setLastAllowed(false);
    catalog.checkForNewModel(true);
    EXPECT_TRUE(catalog._connected);
    EXPECT_TRUE(log.has("DEBUG", "Client not allowed, doing nothing"));
    ASSERT_EQ(updates.size(), 1);
    EXPECT_FALSE(updates.first().first().toBool());
    EXPECT_TRUE(transport.requests.isEmpty());
}

TEST_F(CatalogProcessing, FailedIdentitiesExchangeDisconnects)
{
    transport.failing.append(BV::BR_SERVER_SEND_IDENTITY);
    catalog.checkForNewModel(true);
    EXPECT_FALSE(catalog._connected);
    EXPECT_TRUE(log.has("DEBUG", "WARN: identity call failed, aborting from check for new model"));
    EXPECT_TRUE(transport.sent<gpb_client::RestrictionsRequest>(BV::BR_SERVER_GET_RESTRICTIONS).isEmpty());
}

TEST_F(CatalogProcessing, ChangedMatchesFetchTheRestrictionsOnceAndClearTheMark)
{
    QSignalSpy updates(&catalog, &BV::Catalog::updatesFound);
    connection->setBlocked(true);
    ASSERT_TRUE(connection->filterMatchesChanged());

    catalog.checkForNewModel(true);
    catalog.checkForNewModel(true);

    EXPECT_EQ(transport.sent<gpb_client::RestrictionsRequest>(BV::BR_SERVER_GET_RESTRICTIONS).size(), 1);
    EXPECT_FALSE(connection->filterMatchesChanged());
    EXPECT_EQ(transport.sent<gpb_server::ClientIdentitySet>(BV::BR_SERVER_SEND_IDENTITY).size(), 2);
    // The blocker script's result is the blocked mark; a policy without a script does not block,
    // and the exchange goes on to the manifests.
    EXPECT_FALSE(connection->blocked());
    ASSERT_EQ(updates.size(), 2);
    EXPECT_FALSE(updates.last().first().toBool());
}

// ---- Imaging mappings ------------------------------------------------------------------------

class CatalogImagingMappings : public CatalogProcessing {
protected:
    void SetUp() override
    {
        previousDefault = QSslConfiguration::defaultConfiguration();
        QSslConfiguration trusting = previousDefault;
        trusting.setCaCertificates(appliance.caCertificates());
        QSslConfiguration::setDefaultConfiguration(trusting);
        ASSERT_TRUE(appliance.start());
        connection->imaging = true;
        connection->imagingPort = appliance.port();

        const ucgid_t machine { (quint64(1) << 53) + 1 };
        catalog._imagingFilesetsByClient.insert(machine, 198);
        catalog._imagingClients.insert(machine, { QStringLiteral("pc"), QStringLiteral("SN1"), {}, false });
    }
    void TearDown() override
    {
        appliance.stop();
        QSslConfiguration::setDefaultConfiguration(previousDefault);
    }

    QList<bvtest::RecordedRequest> posts() const { return appliance.requests(); }

    bvtest::TestCertificates certificates { bvtest::testPath("certs") };
    bvtest::HttpsTestServer appliance { certificates };
    QSslConfiguration previousDefault;
};

TEST_F(CatalogImagingMappings, UnchangedMappingsArePostedOnceAndAFailedPostIsRepeated)
{
    appliance.route("POST", "/imaging/set_mappings/",
                    QList<bvtest::ScriptedReply> { bvtest::ScriptedReply::json(500, "{}"),
                                                   bvtest::ScriptedReply::json(200, "{}") });
    catalog.processWorklist();
    ASSERT_EQ(posts().size(), 1);
    EXPECT_TRUE(catalog._lastImagingMappings.isEmpty());
    EXPECT_TRUE(log.text().contains("|FATAL|CLIENT|Could not update Imaging mapping on appliance - imaging will not work : "));

    catalog.processWorklist();
    catalog.processWorklist();
    const QList<bvtest::RecordedRequest> sent = posts();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[1].body, catalog.imagingMappingsJson());
    EXPECT_EQ(catalog._lastImagingMappings, sent[1].body);
    // The machine id above 2^53 stays exact.
    EXPECT_TRUE(sent[1].body.contains("\"client_id\":9007199254740993"));
}

TEST_F(CatalogImagingMappings, ChangedInventorySettingsArePassedOnOnce)
{
    appliance.route("POST", "/imaging/set_mappings/", bvtest::ScriptedReply::json(200, "{}"));
    connection->inventorySettings.set_host("inventory.example");
    catalog.processWorklist();
    catalog.processWorklist();
    EXPECT_EQ(connection->inventoryConfigurationsSent, 1);
    EXPECT_EQ(catalog._lastInventoryConfiguration.host(), "inventory.example");
}

TEST_F(CatalogImagingMappings, ApplianceWithAnUntrustedCertificateIsNotGivenTheMappings)
{
    bvtest::HttpsTestServer untrusted { certificates, { false, true, false } };
    untrusted.route("POST", "/imaging/set_mappings/", bvtest::ScriptedReply::json(200, "{}"));
    ASSERT_TRUE(untrusted.start());
    connection->imagingPort = untrusted.port();
    catalog.processWorklist();
    EXPECT_EQ(untrusted.requestCount(), 0);
    EXPECT_TRUE(catalog._lastImagingMappings.isEmpty());
    untrusted.stop();
}

TEST(CatalogProcessingSteps, TheCatalogRegistersAsTheTicksStepsAndAnswersForItsConnection)
{
    BV::Catalog catalog(false);
    ASSERT_EQ(BV::ProcessingSteps::registered(), &catalog);
    BV::ProcessingSteps* steps = BV::ProcessingSteps::registered();
    BV::ServerConnection* connection = catalog.serverConnection();

    steps->initServer(true, 12, nullptr);
    EXPECT_TRUE(connection->imagingMode());
    EXPECT_EQ(connection->lastModelVersion(), 12);
    EXPECT_FALSE(steps->isArchived());
    EXPECT_FALSE(steps->isRequestInFlight());
    connection->setBlocked(true);
    EXPECT_TRUE(steps->isBlocked());
    connection->setBlocked(false);
    EXPECT_FALSE(steps->isBlocked());
}

} // namespace
