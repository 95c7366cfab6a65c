#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/MessageBytes.h"
#include "core/foundation/Utilities.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeTime.h"
#include "tests/support/LogCapture.h"

#include <QSettings>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using BV::Catalog;

std::unique_ptr<QSettings> catalogStore()
{
    return BV::Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, "Client");
}

gpb_client::FilesetScriptStatus scriptStatus(quint32 fileId, int exitCode)
{
    gpb_client::FilesetScriptStatus status;
    status.set_file_id(fileId);
    status.set_exit_code(exitCode);
    status.set_script_path("/tmp/script.sh");
    return status;
}

QList<quint32> fileIds(const QList<gpb_client::FilesetScriptStatus>& statuses)
{
    QList<quint32> ids;
    for (const auto& status : statuses)
        ids.append(status.file_id());
    return ids;
}

TEST(CatalogTest, ConnectedIsSignalledOnceAndReachesTheKioskState)
{
    Catalog catalog(false);
    QList<bool> signalled;
    QObject::connect(&catalog, &Catalog::connected, [&](bool value) { signalled.append(value); });
    int stateChanges = 0;
    QObject::connect(&catalog.kioskServer().controller(), &KioskServerController::stateChanged,
                     [&] { ++stateChanges; });

    catalog.setConnected(true);
    catalog.setConnected(true);
    EXPECT_EQ(signalled, QList<bool>({ true }));
    EXPECT_TRUE(catalog.kioskServer().controller().currentState().connected());
    EXPECT_EQ(stateChanges, 1);
    EXPECT_TRUE(BV::BVSingleton<BV::StatusServer>::instance()->isConnectedToServer());

    emit catalog.serverConnection()->connectionLost();
    EXPECT_EQ(signalled, QList<bool>({ true, false }));
    EXPECT_FALSE(catalog.kioskServer().controller().currentState().connected());
}

TEST(CatalogTest, ResettingAFreshCatalogSignalsNothing)
{
    Catalog catalog(false);
    int resets = 0;
    QObject::connect(&catalog, &Catalog::wasReset, [&] { ++resets; });
    catalog.resetCatalog();
    EXPECT_EQ(resets, 0);

    catalog._userId = ucgid_t(42);
    catalog._modelNumber = 7;
    BV::BVSingleton<BV::StatusServer>::instance()->modelNumber = 7;
    catalog._inventory.insert(1, QSharedPointer<BV::FilesetContainer>::create(&catalog, 1, 1, 1, "", "", 0, 0));
    catalog._filesetsInstalledViaKiosk.insert(1);
    catalog._imagingFolders.insert(1, "/x");
    catalog.resetCatalog();
    EXPECT_EQ(resets, 1);
    EXPECT_EQ(catalog._modelNumber, 0);
    EXPECT_EQ(BV::BVSingleton<BV::StatusServer>::instance()->modelNumber.load(), 0);
    EXPECT_TRUE(catalog._inventory.isEmpty());
    EXPECT_EQ(catalog._userId, ucgid_t(42));
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk.size(), 1u);
    EXPECT_EQ(catalog._imagingFolders.size(), 1);
}

TEST(CatalogTest, ReinstallCounterKeysOutsideThirtyTwoBitsReadAsZero)
{
    catalogStore()->setValue(Catalog::kFilesetReinstallCountersKey,
                             QVariantMap { { "4294967296", 3 }, { "17", 2 }, { "x", 1 } });
    Catalog catalog(false);
    EXPECT_EQ(catalog._filesetReinstallCounters, (QMap<quint32, quint32> { { 0, 1 }, { 17, 2 } }));
}

TEST(CatalogTest, SavingWritesTheSettingsAgainWhenTheFileChangedOnDisk)
{
    Catalog catalog(false);
    catalog._filesetsInstalledViaKiosk = { 11, 12 };
    catalog._filesetReinstallCounters = { { 5, 2 } };
    catalog._scriptStatus[7].append(scriptStatus(3, 1));
    ASSERT_TRUE(catalog.saveCatalog());
    const QString path = catalogStore()->fileName();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    ASSERT_TRUE(saved.contains("FilesetsInstalledViaKiosk"));

    const auto savedAgain = [&] {
        EXPECT_TRUE(catalog.saveCatalog());
        QFile again(path);
        return again.open(QIODevice::ReadOnly) ? again.readAll() : QByteArray();
    };
    EXPECT_EQ(savedAgain(), saved);
    // Written over or removed by someone else: the next save puts the values back.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\nFilesetsInstalledViaKiosk=13\n");
    file.close();
    EXPECT_EQ(savedAgain(), saved);
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(savedAgain(), saved);
}

TEST(CatalogTest, ExtractListFromList)
{
    const QVariantList inner { 1, 2 };
    EXPECT_EQ(Catalog::extractListFromList(QVariantList { QVariant(inner) }), inner);
    const QVariantList two { QVariant(inner), 3 };
    EXPECT_EQ(Catalog::extractListFromList(two), two);
    EXPECT_EQ(Catalog::extractListFromList(QVariantList { 5 }), QVariantList { 5 });
    EXPECT_TRUE(Catalog::extractListFromList(QVariant(12)).isEmpty());
}

TEST(CatalogTest, ScriptStatusesWrappedOnceAreUnwrapped)
{
    const QByteArray a = messageBytes(scriptStatus(1, 0));
    const QByteArray b = messageBytes(scriptStatus(2, 1));
    catalogStore()->setValue(Catalog::kScriptStatusKey,
                             QVariantMap {
                                 { "5", QVariantList { QVariant(QVariantList { a, b }) } },
                                 // Two elements: used as it is, so the inner list is no status.
                                 { "6", QVariantList { QVariant(QVariantList { a }), b } },
                                 { "7", QVariantList { QByteArray(), QByteArray("not a message"), a } },
                                 { "4294967296", QVariantList { b } },
                             });
    Catalog catalog(false);
    EXPECT_EQ(fileIds(catalog.scriptStatus(5)), QList<quint32>({ 1, 2 }));
    EXPECT_EQ(fileIds(catalog.scriptStatus(6)), QList<quint32>({ 2 }));
    EXPECT_EQ(fileIds(catalog.scriptStatus(7)), QList<quint32>({ 1 }));
    EXPECT_EQ(fileIds(catalog.scriptStatus(0)), QList<quint32>({ 2 }));
    EXPECT_TRUE(catalog.scriptStatus(8).isEmpty());
}

TEST(CatalogTest, StoresRoundTripAndTheDestructorWritesTheCounters)
{
    {
        Catalog catalog(false);
        catalog._scriptStatus[10] = { scriptStatus(1, 0), scriptStatus(3, 2) };
        catalog._scriptStatus[11] = { scriptStatus(4, -1) };
        catalog.saveScriptStatus();
        catalog._filesetsInstalledViaKiosk = { 10 };
        catalog.saveInfoAboutFilesetsInstalledViaKiosk();
        catalog._filesetReinstallCounters = { { 10, 2 }, { 12, 1 } };
    }
    {
        Catalog catalog(false);
        EXPECT_EQ(fileIds(catalog.scriptStatus(10)), QList<quint32>({ 1, 3 }));
        EXPECT_EQ(catalog.scriptStatus(11).first().exit_code(), -1);
        EXPECT_EQ(catalog._filesetsInstalledViaKiosk, (std::unordered_set<quint32> { 10 }));
        EXPECT_EQ(catalog._filesetReinstallCounters, (QMap<quint32, quint32> { { 10, 2 }, { 12, 1 } }));

        catalog.removeScriptStatus(10);
        catalog.saveScriptStatus();
        catalog._filesetsInstalledViaKiosk = { 10, 20, 30 };
        catalog.saveInfoAboutFilesetsInstalledViaKiosk();
    }
    Catalog catalog(false);
    EXPECT_TRUE(catalog.scriptStatus(10).isEmpty());
    EXPECT_EQ(catalog.scriptStatus(11).size(), 1);
    EXPECT_EQ(catalog._filesetsInstalledViaKiosk, (std::unordered_set<quint32> { 10, 20, 30 }));
}

TEST(CatalogTest, SmallestRebootDeadline)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(1'000'000));
    Catalog catalog(false);
    auto add = [&](quint32 revision, quint32 deadline, int option) {
        auto container = QSharedPointer<BV::FilesetContainer>::create(&catalog, revision, 1, revision, "", "", 0, 0);
        container->setRebootDeadline(deadline);
        container->properties().insert("rebootOption", option);
        catalog._inventory.insert(revision, container);
        catalog._rebootingFilesets.insert(revision);
    };
    EXPECT_EQ(catalog.getSmallestRebootDeadlineTime(SoftReboot), 0xFFFFFFFFu);

    add(1, 2'000'000, ForcedReboot);
    add(2, 1'500'000, SoftReboot);
    add(3, 1'200'000, SoftReboot);
    // Rebooting but not in the inventory.
    catalog._rebootingFilesets.insert(4);
    EXPECT_EQ(catalog.getSmallestRebootDeadlineTime(SoftReboot), 1'200'000u);
    EXPECT_EQ(catalog.getSmallestRebootDeadlineTime(ForcedReboot), 2'000'000u);

    // No deadline counts as now, which is earlier than any deadline to come.
    add(5, 0, SoftReboot);
    EXPECT_EQ(catalog.getSmallestRebootDeadlineTime(SoftReboot), 0u);
}

TEST(CatalogTest, StatusReachesTheContainerAndTheKiosk)
{
    bvtest::LogCapture log;
    Catalog catalog(false);
    auto container = QSharedPointer<BV::FilesetContainer>::create(&catalog, 345, 3, 12, "", "", 1, 0);
    catalog._inventory.insert(345, container);
    gpb_kiosk::ControllerState state;
    state.add_fileset()->set_fileset_revision_id(345);
    catalog.kioskServer().controller().setCurrentControllerState(state);

    QList<FilesetStatusValue> signalled;
    QObject::connect(&catalog, &Catalog::filesetStatusChanged,
                     [&](uint, FilesetStatusValue status) { signalled.append(status); });
    catalog.setFilesetRevisionStatus(345, 3, 7, false, 0, "here.cpp", 12);
    EXPECT_EQ(container->status(), 7);
    EXPECT_EQ(signalled, QList<FilesetStatusValue>({ 7 }));
    EXPECT_EQ(catalog.kioskServer().controller().currentState().fileset(0).status(), gpb_kiosk::KioskFileset::INSTALLED);
    EXPECT_TRUE(log.has("TRACE", "sendFilesetStatus : 345 (3) set status 7 : 0 from here.cpp:12"));

    // A revision outside the inventory is still reported.
    catalog.setFilesetRevisionStatus(346, 1, 8, false, 0, "here.cpp", 13);
    EXPECT_TRUE(log.has("TRACE", "sendFilesetStatus : 346 (1) set status 8 : 0 from here.cpp:13"));

    // An MDM OS update reports only that it is not supported.
    container->properties().insert("subType", 40);
    catalog.sendFilesetStatus(5, 345, 3, 0, 0, "here.cpp", 14);
    catalog.sendFilesetStatus(113, 345, 3, 0, 0, "here.cpp", 15);
    EXPECT_FALSE(log.text().contains("here.cpp:14"));
    EXPECT_TRUE(log.has("TRACE", "sendFilesetStatus : 345 (3) set status 113 : 0 from here.cpp:15"));
}

TEST(CatalogTest, GuiTextReachesTheKioskState)
{
    Catalog catalog(false);
    catalog.setGuiText("Installing Office");
    EXPECT_EQ(catalog.kioskServer().controller().currentState().status_text(), "Installing Office");
    EXPECT_FALSE(catalog.kioskServer().isStarted());
    Catalog started(true);
    EXPECT_TRUE(started.kioskServer().isStarted());
}

TEST(CatalogTest, ServerConnectionTimesReachTheStatusStore)
{
    bvtest::FakeClock clock(QDateTime::fromSecsSinceEpoch(5000));
    Catalog catalog(false);
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    emit catalog.serverConnection()->serverConnectionAttempted();
    EXPECT_EQ(status->lastConnectionAttempt(), 5000);
    clock.setNow(QDateTime::fromSecsSinceEpoch(6000));
    emit catalog.serverConnection()->serverContacted();
    EXPECT_EQ(status->lastSuccessfulConnection(), 6000);
    emit catalog.newModelNumber(12);
    EXPECT_EQ(status->modelNumber.load(), 12);
    emit catalog.updatesFound(true);
    EXPECT_TRUE(status->areUpdatesFound());

    catalog.serverConnection()->setLastAllowed(true);
    EXPECT_FALSE(status->clientLock.load());
    catalog.serverConnection()->setLastAllowed(false);
    EXPECT_TRUE(status->clientLock.load());
}

TEST(CatalogTest, ContainerSignalsReachTheCatalogBeforeTheContainersOwnReceivers)
{
    Catalog catalog(false);
    BV::FilesetContainer container(&catalog, 345, 3, 12, "", "", 1, 0);
    container.setProcessed(true);
    container.properties().insert("reboot", true);
    QStringList order;
    QObject::connect(&catalog, &Catalog::filesetStatusChanged,
                     [&](uint revision, FilesetStatusValue status, uint, float progress) {
                         EXPECT_EQ(QThread::currentThread(), catalog.thread());
                         order.append(QStringLiteral("catalog %1 %2 %3").arg(revision).arg(status).arg(progress));
                     });
    QObject::connect(&catalog, &Catalog::rebootMessageChanged,
                     [&](const QString& message) { order.append("catalog " + message); });
    QObject::connect(&container, &BV::FilesetContainer::statusUpdated, [&] { order.append("container status"); });
    QObject::connect(&container, &BV::FilesetContainer::rebootMessageChanged,
                     [&] { order.append("container message"); });

    container.setStatus(7, 0.5f);
    container.setGuiText();
    EXPECT_EQ(order, QStringList({ "catalog 345 7 0.5", "container status", "catalog " + kDefaultStatusMessage(),
                                   "container message" }));

    // Blocked signals reach nobody.
    order.clear();
    container.blockSignals(true);
    container.setStatus(8);
    container.setGuiText();
    container.blockSignals(false);
    EXPECT_TRUE(order.isEmpty());

    // From another thread the catalog signals in its own thread, once the event loop runs.
    order.clear();
    std::unique_ptr<QThread> worker(QThread::create([&container] { container.setStatus(9); }));
    worker->start();
    worker->wait();
    EXPECT_EQ(order, QStringList({ "container status" }));
    bvtest::drainEvents();
    EXPECT_EQ(order, QStringList({ "container status", "catalog 345 9 0" }));
}

TEST(CatalogTest, AContainerOutlivingItsCatalogStillSetsItsStatus)
{
    auto catalog = std::make_unique<Catalog>(false);
    BV::FilesetContainer container(catalog.get(), 345, 3, 12, "", "", 1, 0);
    catalog.reset();
    int emitted = 0;
    QObject::connect(&container, &BV::FilesetContainer::statusUpdated, [&emitted] { ++emitted; });
    container.setStatus(7);
    EXPECT_EQ(container.status(), 7);
    EXPECT_EQ(emitted, 1);
}

} // namespace
