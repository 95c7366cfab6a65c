// The kiosk synchronisation: the state the catalog builds and publishes through the real kiosk
// controller, the requests submitted as a kiosk client would turned into actions, the failed
// reports, the reinstall requests, the download counts and categories from the fake server.

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/system/ClientFingerprint.h"
#include "tests/QtClient/catalog/KioskCatalogFixture.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace {

using BV::ActionPointer;
using BV::ActionType;
using gpb_kiosk::KioskFileset;

class KioskSync : public bvtest::KioskCatalogTest {
protected:
    static void setTickleInterval(qint32 seconds)
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->tickleInterval = seconds;
    }

    // What a kiosk client sends: the revision with the status it asks for.
    void submit(quint32 revisionId, KioskFileset::Status status, const std::string& errorMessage = {},
                bool loggedOut = false)
    {
        gpb_kiosk::Request request;
        KioskFileset* item = request.add_filesets_to_modify();
        item->set_fileset_revision_id(revisionId);
        item->set_status(status);
        if (!errorMessage.empty())
            item->set_error_message(errorMessage);
        if (loggedOut)
            request.set_has_logged_out(true);
        controller().submitRequest(request);
    }

    QList<ActionType> actionTypes(quint32 revisionId) const
    {
        QList<ActionType> types;
        for (const ActionPointer& action : catalog.getAllActions(revisionId))
            types.append(action->type);
        return types;
    }

    std::optional<KioskFileset::Status> publishedStatus(quint32 revisionId)
    {
        for (const KioskFileset& item : controller().currentState().fileset()) {
            if (item.fileset_revision_id() == revisionId)
                return item.status();
        }
        return std::nullopt;
    }

    int requestsOf(quint32 code) const { return server.requestCount(code); }

    static inline const QList<ActionType> kInstall { BV::checkRequirements, BV::downloadFiles, BV::activateFiles };
};

TEST_F(KioskSync, InstallRequests)
{
    // A (10) and B (11) are revisions of fileset 100, both offered.
    const struct {
        const char* name;
        bool aInstalled;
        FilesetStatusValue bInInventory; // 0: B is not in the inventory
        bool bUpdateAvailable;
        bool bHasActivation;
        QList<ActionType> bActions;
        QList<ActionType> aActions;
        KioskFileset::Status bPublished;
    } cases[] = {
        { "B of a fileset whose A is installed", true, 0, false, false, kInstall, { BV::deleteFiles },
          KioskFileset::WAITING_FOR_INSTALLATION },
        { "B with an update available", true, 0, true, false, kInstall, {}, KioskFileset::WAITING_FOR_INSTALLATION },
        { "B already has an activation", true, 0, false, true, { BV::activateFiles }, {}, KioskFileset::NOT_INSTALLED },
        { "B failed before and is asked again", false, 8, false, false, kInstall, {},
          KioskFileset::WAITING_FOR_INSTALLATION },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        catalog._inventory.clear();
        catalog._worklist.clear();
        catalog._worklistPositionsSize = -1;
        catalog._kioskFilesets.clear();
        catalog._filesetsInstalledViaKiosk = { 10 };
        offer(10, 100);
        offer(11, 100, { 12, 13, 12 }).set_update_available(c.bUpdateAvailable);
        if (c.aInstalled)
            bareRevision(10, 100, 4);
        if (c.bInInventory != 0)
            bareRevision(11, 100, c.bInInventory);
        if (c.bHasActivation)
            catalog._worklist.append(bvtest::makeAction(0, BV::activateFiles, 11, kVersion, 100));
        catalog.mdmInformationUpdated = true;
        submit(11, KioskFileset::INSTALLED);

        catalog.syncWithKioskController(true);

        EXPECT_EQ(actionTypes(11), c.bActions);
        EXPECT_EQ(actionTypes(10), c.aActions);
        EXPECT_EQ(publishedStatus(11), c.bPublished);
        EXPECT_TRUE(controller().getOutstandingRequests().isEmpty());
        if (c.bActions == kInstall) {
            EXPECT_FALSE(catalog.mdmInformationUpdated);
            EXPECT_EQ(catalog._filesetsInstalledViaKiosk.count(11), 1u);
            for (const ActionPointer& action : catalog.getAllActions(11)) {
                const bool check = action->type == BV::checkRequirements;
                EXPECT_EQ(action->updateFiles, !check);
                EXPECT_EQ(action->rebootDeadline, check ? 1'900'000'000u : 0u);
                EXPECT_EQ(action->associationId, 70u);
                EXPECT_EQ(action->distanceToTarget, 2u);
                EXPECT_EQ(action->name, QStringLiteral("Item 11"));
                ASSERT_EQ(action->dependencies.size(), 2) << "each dependency once";
                EXPECT_EQ(action->dependencies[0].revisionId, 12u);
                EXPECT_EQ(action->dependencies[1].revisionId, 13u);
            }
        }
        if (!c.aActions.isEmpty()) {
            EXPECT_EQ(publishedStatus(10), KioskFileset::UNINSTALLING);
            EXPECT_EQ(catalog._filesetsInstalledViaKiosk.count(10), 0u);
        }
    }
}

TEST_F(KioskSync, AFailedReportIsSentWithStatus8AndMarksOnlyARevisionOfTheInventory)
{
    offer(30, 300);
    offer(31, 310);
    const auto installed = bareRevision(31, 310, 4);
    // A client's text is data, never a format.
    submit(30, KioskFileset::INSTALL_FAILED, "no room %1 on %2");
    submit(31, KioskFileset::INSTALL_FAILED, "script exited 3");

    catalog.syncWithKioskController(true);

    EXPECT_EQ(statusesSent(30), QList<int> { 8 });
    EXPECT_FALSE(catalog._inventory.contains(30)) << "no container is made for it";
    EXPECT_EQ(statusesSent(31), QList<int> { 8 });
    EXPECT_EQ(installed->status(), 8);
    EXPECT_TRUE(log.has("FATAL", "Kiosk failed to install fileset Item 30, fileset ID 300, revision ID 30: no room %1 "
                                 "on %2"));
    EXPECT_EQ(publishedStatus(30), KioskFileset::INSTALL_FAILED);
    EXPECT_TRUE(catalog._worklist.isEmpty());
}

TEST_F(KioskSync, AReinstallRequestIsQueuedWithItsDependenciesAndTheStateCarriesTheDeviceFacts)
{
    offer(40, 400, { 42, 41 });
    for (const quint32 revisionId : { 40u, 41u, 42u })
        bareRevision(revisionId, revisionId * 10, 4);
    catalog._rebootingFilesets = { 41 };
    submit(40, KioskFileset::REINSTALL, {}, true);
    QSignalSpy published(&controller(), &KioskServerController::stateChanged);

    catalog.syncWithKioskController(true);

    ASSERT_EQ(catalog._reactivationRequests.size(), 1);
    EXPECT_EQ(catalog._reactivationRequests.first().first, 40u);
    EXPECT_EQ(catalog._reactivationRequests.first().second, (QList<quint32> { 42, 41 }));
    EXPECT_EQ(catalog._filesetReinstallCounters.value(40), 1u);
    EXPECT_EQ(publishedStatus(40), KioskFileset::REINSTALL);
    EXPECT_TRUE(catalog.hasLoggedOut) << "nobody is logged in, so the client's log-out counts";

    ASSERT_EQ(published.count(), 1);
    const auto state = published.first().first().value<gpb_kiosk::ControllerState>();
    EXPECT_TRUE(state.should_reboot());
    EXPECT_TRUE(state.has_soft_reboot_deadline());
    EXPECT_TRUE(state.has_forced_reboot_deadline());
    EXPECT_EQ(state.soft_reboot_deadline(), catalog.getSmallestRebootDeadlineTime(SoftReboot));
    EXPECT_EQ(QString::fromStdString(state.device_id()),
              BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint());
    EXPECT_FALSE(state.device_id().empty());
    EXPECT_TRUE(state.connected());
    ASSERT_EQ(state.fileset_size(), 1);
    EXPECT_EQ(state.fileset(0).fileset_revision_id(), 40u);
}

TEST_F(KioskSync, WithoutAConnectionTheItemsStayUntilTheTimeOut)
{
    const struct {
        const char* name;
        quint64 userId;
        qint32 tickleInterval;
        bool kept;
    } cases[] = {
        { "time-out 900 s", 5, 120, false },
        { "time-out 1200 s", 5, 600, true },
        { "no user id", 0, 600, false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gpb_kiosk::ControllerState state;
        state.add_fileset()->set_fileset_revision_id(50);
        controller().setCurrentControllerState(state);
        catalog._connected = false;
        catalog._userId = ucgid_t(c.userId);
        catalog._lastTickleTime = clock.now().toSecsSinceEpoch() - 20 * 60;
        setTickleInterval(c.tickleInterval);

        catalog.syncWithKioskController(true);

        EXPECT_EQ(controller().currentState().fileset_size(), c.kept ? 1 : 0);
        EXPECT_FALSE(controller().currentState().connected());
    }
    EXPECT_EQ(requestsOf(BV::BR_GET_KIOSK_FILESET_INFO_LIST), 0) << "nothing is asked while not connected";
}

TEST_F(KioskSync, InventoryOnlyOffersNothingAndTurnsNoRequestIntoAnAction)
{
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->managementMode = BVIClient::EManagement_mode::Inventory_only;
    }
    offer(60, 600);
    submit(60, KioskFileset::INSTALLED);

    catalog.syncWithKioskController(true);

    EXPECT_TRUE(catalog._kioskFilesets.isEmpty());
    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_EQ(controller().currentState().fileset_size(), 0);
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->managementMode = BVIClient::EManagement_mode::Managed;
}

TEST_F(KioskSync, ARunWithoutPushKeepsTheRequestsAndPublishesNothing)
{
    offer(65, 650);
    submit(65, KioskFileset::INSTALLED);
    QSignalSpy published(&controller(), &KioskServerController::stateChanged);

    catalog.syncWithKioskController(false);

    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(controller().getOutstandingRequests().size(), 1);
    EXPECT_EQ(actionTypes(65), kInstall);

    // The next run sees the same request; the activation already queued skips it.
    catalog.syncWithKioskController(true);
    EXPECT_EQ(actionTypes(65), kInstall);
    EXPECT_EQ(published.count(), 1);
    EXPECT_TRUE(controller().getOutstandingRequests().isEmpty());
}

TEST_F(KioskSync, DownloadCountsAreAskedAtTheFirstRunAndAgainAfterTheTickleInterval)
{
    setTickleInterval(1);
    offer(70, 700);
    answerCounts({ { 70, 3 }, { 71, 5 } });

    catalog.syncWithKioskController(true);
    EXPECT_EQ(requestsOf(BV::BR_GET_KIOSK_FILESET_INFO_LIST), 1);
    EXPECT_EQ(catalog._kioskFilesets.value(70).download_count(), 3u);
    EXPECT_EQ(catalog._kioskDownloadCounts.value(70), 3u);
    EXPECT_FALSE(catalog._kioskDownloadCounts.contains(71)) << "not a kiosk item";

    catalog.syncWithKioskController(true);
    EXPECT_EQ(requestsOf(BV::BR_GET_KIOSK_FILESET_INFO_LIST), 1) << "not again within the interval";
    ASSERT_EQ(controller().currentState().fileset_size(), 1);
    EXPECT_EQ(controller().currentState().fileset(0).download_count(), 3u) << "the counts reach the state";

    server.script(BV::BR_GET_KIOSK_FILESET_INFO_LIST, { Server::Answer::withFault(Server::Fault::CloseAfterRecord) });
    QThread::msleep(1100);
    catalog.syncWithKioskController(true);
    EXPECT_GE(requestsOf(BV::BR_GET_KIOSK_FILESET_INFO_LIST), 2);
    EXPECT_TRUE(log.has("FATAL", "Error fetching kiosk fileset info from server"));
    EXPECT_EQ(catalog._kioskDownloadCounts.value(70), 3u) << "a failed request keeps the old counts";
    EXPECT_EQ(catalog._kioskFilesets.value(70).download_count(), 3u);
}

TEST_F(KioskSync, TheServersCategoriesReachTheState)
{
    gpb_kiosk::KioskCategoryResponse categories;
    gpb_kiosk::KioskCategory* category = categories.add_categories();
    category->set_id(7);
    category->set_parent_id(0);
    category->set_name("Tools");
    server.script(BV::BR_GET_KIOSK_CATEGORY_LIST, { Server::Answer::send(Server::framed(categories)) });

    catalog.updateKioskCategories();
    ASSERT_EQ(controller().currentState().category_response().categories_size(), 1);
    EXPECT_EQ(controller().currentState().category_response().categories(0).name(), "Tools");

    server.script(BV::BR_GET_KIOSK_CATEGORY_LIST, { Server::Answer::withFault(Server::Fault::CloseAfterRecord) });
    catalog.updateKioskCategories();
    EXPECT_TRUE(log.has("FATAL", "Error while getting Kiosk categories."));
    EXPECT_EQ(controller().currentState().category_response().categories_size(), 0)
        << "a failed request hands an empty list";
}

TEST_F(KioskSync, AnItemWithTooManyDependenciesIsDropped)
{
    QList<quint32> dependencies;
    for (quint32 revisionId = 1000; revisionId < 2001; ++revisionId)
        dependencies.append(revisionId);
    offer(80, 800, dependencies);
    submit(80, KioskFileset::INSTALLED);

    catalog.syncWithKioskController(true);

    EXPECT_TRUE(catalog._worklist.isEmpty());
    EXPECT_TRUE(log.has("WARN", "[syncWithKioskController] Kiosk request for revision ID 80 names 1001 dependencies; "
                                "ignoring it"));
}

TEST_F(KioskSync, AKioskEntryThatIsNoLongerOfferedUninstallsWhatTheUserInstalled)
{
    // The user installed revision 90 of fileset 900 through the kiosk; revision 91 replaced it
    // and is installed, but the manifest no longer offers it.
    bareRevision(91, 900, 4);
    catalog._filesetsInstalledViaKiosk = { 90 };
    gpb_client::UserManifestFileset entry;
    entry.set_revision_id(91);
    entry.set_version(kVersion);
    entry.set_id(900);
    entry.set_fileset_name("Tools");

    catalog.addKioskFilesetToNotAvailable(entry, { { 900, 90 } });

    EXPECT_EQ(actionTypes(91), QList<ActionType> { BV::deleteFiles });
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk.count(90), 0u);
    EXPECT_EQ(catalog._kioskFilesetsNotAvailable.value(91).status(), KioskFileset::NOT_INSTALLED);

    // Without an earlier kiosk installation nothing is scheduled.
    catalog._worklist.clear();
    catalog._worklistPositionsSize = -1;
    catalog.addKioskFilesetToNotAvailable(entry, { { 900, 90 } });
    EXPECT_TRUE(catalog._worklist.isEmpty());
}

} // namespace
