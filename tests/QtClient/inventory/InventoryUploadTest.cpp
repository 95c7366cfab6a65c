// The upload of the pending record to the inventory service: pruning, put-back, retries and
// back-off, the blocking upload and the inventory settings from the server.

#include "QtClient/inventory/CustomFieldCmdLineScanner.h"
#include "tests/QtClient/inventory/InventoryFixture.h"

#include <QSignalSpy>

namespace {

using bvtest::FakeInventoryService;
using bvtest::TestScanner;
using Answer = bvtest::FakeInventoryService::Answer;
using Timer = InventoryManager::Timer;

class InventoryUploadTest : public bvtest::InventoryTest {
protected:
    // An inline scanner whose every scan reports the field with its current value.
    TestScanner* reporter(const QString& field, const QVariant& value)
    {
        auto* scanner = new TestScanner(TestScanner::inlineScan, TestScanner::express, field, value);
        scanners.append(scanner);
        manager->setScannersForTesting(scanners);
        return scanner;
    }
    // One asynchronous upload of what is pending, answered.
    void uploadAndAwait()
    {
        const int before = service.uploadCount();
        manager->updateClientInInventory(false);
        ASSERT_TRUE(service.waitForUploads(before + 1));
        ASSERT_TRUE(awaitAnswer());
    }

    QList<InventoryScanner*> scanners;
};

TEST_F(InventoryUploadTest, SuccessPrunesWhatWasAcknowledgedAndSendsLaterReportsAfterFiveSeconds)
{
    TestScanner* cpu = reporter("cpu_count", 8);
    TestScanner* name = reporter("device_name", "Lab 12");
    cpu->startScan();
    name->startScan();
    manager->updateClientInInventory(false);
    EXPECT_TRUE(manager->pendingRecord().isEmpty());
    ASSERT_FALSE(manager->inFlightRecord().isEmpty());

    // While the request is out: one field reported again unchanged, one changed.
    cpu->clearCache();
    cpu->startScan();
    name->setValue("Lab 13");
    name->startScan();
    manager->updateClientInInventory(false);
    EXPECT_TRUE(log.has("DEBUG", "Need to update inventory data, but previous data not already acknowledged by the "
                                 "server. Wait before sending again."));
    ASSERT_TRUE(awaitAnswer());
    EXPECT_EQ(service.uploadCount(), 1);
    EXPECT_TRUE(log.has("INFO", "Data successfully sent to the inventory server 127.0.0.1."));
    EXPECT_FALSE(manager->pendingRecord().contains("cpu_count")) << "acknowledged and unchanged";
    EXPECT_EQ(manager->pendingRecord().value("device_name"), "Lab 13");
    ASSERT_TRUE(active(Timer::retry));
    EXPECT_EQ(interval(Timer::retry), 5000);
    EXPECT_EQ(manager->retryDelay(), 10000);

    fire(Timer::retry);
    ASSERT_TRUE(service.waitForUploads(2));
    ASSERT_TRUE(awaitAnswer());
    const QVariantMap second = service.uploadedBodies().value(1);
    EXPECT_EQ(second.value("device_name"), "Lab 13");
    EXPECT_FALSE(second.contains("cpu_count"));
    EXPECT_TRUE(second.contains("device_id"));
    EXPECT_FALSE(active(Timer::retry));
}

TEST_F(InventoryUploadTest, FailurePutsTheDataBackWithNewerValuesWinning)
{
    service.answer({ { 500, R"({"detail":"down"})" }, { 200, "{}" } });
    TestScanner* cpu = reporter("cpu_count", 8);
    TestScanner* name = reporter("device_name", "Lab 12");
    cpu->startScan();
    name->startScan();
    manager->updateClientInInventory(false);
    name->setValue("Lab 13");
    name->startScan();
    ASSERT_TRUE(awaitAnswer());

    EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 8) << "put back";
    EXPECT_EQ(manager->pendingRecord().value("device_name"), "Lab 13") << "the newer value wins";
    EXPECT_TRUE(log.has("FATAL", "Retrying in 5 second(s)..."));
    EXPECT_EQ(interval(Timer::retry), 5000);

    fire(Timer::retry);
    ASSERT_TRUE(service.waitForUploads(2));
    ASSERT_TRUE(awaitAnswer());
    const QVariantMap retried = service.uploadedBodies().value(1);
    EXPECT_EQ(retried.value("cpu_count"), 8);
    EXPECT_EQ(retried.value("device_name"), "Lab 13");
    EXPECT_TRUE(manager->pendingRecord().isEmpty());
}

TEST_F(InventoryUploadTest, AnswersDecideTheRetryAndItsDelay)
{
    const struct {
        const char* name;
        QList<Answer> answers;
        int retryMs;      // the timer's interval after the last answer; 0: no timer
        int nextDelayMs;  // the retry delay after it
        const char* fatal; // a line logged for the last answer
    } cases[] = {
        { "first 404", { { 404, R"({"detail":"no such device"})" } }, 5000, 10000,
          "Failed to update inventory because the device doesn't exist yet (Error transferring" },
        { "later 404", { { 500, "{}" }, { 404, "{}" } }, 0, 5000, "Retrying on next scan or after a configuration change..." },
        { "400", { { 400, "{}" } }, 0, 5000, "Retrying on next scan or after a configuration change..." },
        { "500 twice", { { 500, "{}" }, { 500, "{}" } }, 10000, 20000, "Retrying in 10 second(s)..." },
        { "503 after 30", { { 503, "{}", "30" } }, 30000, 60000, "Retrying in 30 second(s)..." },
        { "503 after 0", { { 503, "{}", "0" } }, 600000, 1200000, "Retrying in 600 second(s)..." },
        { "503 after x", { { 503, "{}", "x" } }, 60000, 120000, "Retrying in 60 second(s)..." },
    };
    for (const auto& c : cases) {
        manager = std::make_unique<InventoryManager>(nullptr);
        scanners.clear();
        service.answer(c.answers);
        TestScanner* scanner = reporter("cpu_count", 8);
        scanner->startScan();
        for (int i = 0; i < c.answers.size(); ++i) {
            // Counted first: the retry's upload may reach the service before fire() returns.
            const int before = service.uploadCount();
            if (i > 0)
                fire(Timer::retry);
            if (i == 0)
                manager->updateClientInInventory(false);
            ASSERT_TRUE(service.waitForUploads(before + 1)) << c.name;
            ASSERT_TRUE(awaitAnswer()) << c.name;
        }
        EXPECT_EQ(active(Timer::retry), c.retryMs != 0) << c.name;
        if (c.retryMs != 0) {
            EXPECT_EQ(interval(Timer::retry), c.retryMs) << c.name;
        }
        EXPECT_EQ(manager->retryDelay(), c.nextDelayMs) << c.name;
        EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 8) << c.name << ": put back";
        bool found = false;
        for (const QString& line : log.messagesOf("FATAL"))
            found = found || line.startsWith(QLatin1String(c.fatal));
        EXPECT_TRUE(found) << c.name << ": " << log.text().right(2000).toStdString();
    }
}

TEST_F(InventoryUploadTest, NoAnswerAtAllIsRetried)
{
    service.stop();
    reporter("cpu_count", 8)->startScan();
    manager->updateClientInInventory(false);
    ASSERT_TRUE(awaitAnswer());
    bool found = false;
    for (const QString& line : log.messagesOf("FATAL"))
        found = found || line.startsWith("Failed to update inventory because no connection could be made to the server (");
    EXPECT_TRUE(found) << log.text().right(2000).toStdString();
    EXPECT_EQ(interval(Timer::retry), 5000);
    EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 8);
}

TEST_F(InventoryUploadTest, NothingGoesUpUnconnectedOrEmpty)
{
    QSignalSpy completed(manager.get(), &InventoryManager::expressScannersCompleted);
    manager->updateClientInInventory(false);
    EXPECT_TRUE(log.has("DEBUG", "Nothing to send to Inventory Server."));

    reporter("cpu_count", 8)->startScan();
    testCatalog().setConnected(false);
    manager->updateClientInInventory(false);
    EXPECT_TRUE(log.has("DEBUG", "This computer isn't connected to Brevane server yet. Inventory data won't be sent."));
    EXPECT_EQ(manager->pendingRecord().value("cpu_count"), 8) << "kept for later";
    EXPECT_EQ(service.uploadCount(), 0);
}

TEST_F(InventoryUploadTest, TheBlockingUploadSendsOnceAndIsRefusedDuringAFlight)
{
    TestScanner* cpu = reporter("cpu_count", 8);
    cpu->startScan();
    manager->updateClientInInventory(false);
    cpu->setValue(9);
    cpu->startScan();
    manager->updateClientInInventory(true);
    EXPECT_TRUE(log.has("DEBUG", "Need to update inventory data, but previous data not already acknowledged by the "
                                 "server. Wait before sending again."))
        << "refused while the first is in flight";
    ASSERT_TRUE(awaitAnswer());
    EXPECT_EQ(service.uploadCount(), 1);

    manager->updateClientInInventory(true);
    EXPECT_TRUE(log.has("INFO", "Data sent to inventory successfully."));
    ASSERT_EQ(service.uploadCount(), 2);
    EXPECT_EQ(service.uploadedBodies().value(1).value("cpu_count"), 9);
    EXPECT_TRUE(manager->inFlightRecord().isEmpty());
    EXPECT_TRUE(manager->pendingRecord().isEmpty());

    service.answer({ { 500, R"({"detail":"down"})" } });
    cpu->setValue(10);
    cpu->startScan();
    manager->updateClientInInventory(true);
    EXPECT_EQ(manager->inFlightRecord().value("cpu_count"), 10) << "a failed blocking upload stays in flight";
    bool found = false;
    for (const QString& line : log.messagesOf("FATAL"))
        found = found || line.startsWith("Inventory update failed (500): ");
    EXPECT_TRUE(found);
}

TEST_F(InventoryUploadTest, InventorySettingsConfigureTheClient)
{
    settings().server.value = QStringLiteral("server.example");
    const struct {
        const char* given;
        const char* used;
    } cases[] = {
        { "localhost", "server.example" },
        { "127.0.0.1", "server.example" },
        { "LOCALHOST", "LOCALHOST" },
        { "localhost.", "localhost." },
        { "inventory.example", "inventory.example" },
    };
    for (const auto& c : cases) {
        gpb_server::DjangoServerData data;
        data.set_host(c.given);
        data.set_server_ssl_port(4443);
        data.set_shared_secret("s3");
        manager->inventorySettingsChanged(data);
        EXPECT_EQ(InventoryClient::instance()->host(), c.used) << c.given;
        EXPECT_EQ(InventoryClient::instance()->port(), 4443) << c.given;
    }
}

TEST_F(InventoryUploadTest, AnEmptyHostRunsNothingAndCancelsARetry)
{
    service.answer({ { 500, "{}" } });
    TestScanner* cpu = reporter("cpu_count", 8);
    cpu->startScan();
    uploadAndAwait();
    ASSERT_TRUE(active(Timer::retry));
    QSignalSpy starting(manager.get(), &InventoryManager::startingScanners);

    gpb_server::DjangoServerData empty;
    empty.set_host("");
    manager->inventorySettingsChanged(empty);
    EXPECT_TRUE(log.has("DEBUG", "InventoryManager::inventorySettingsChanged received empty host, do nothing."))
        << log.text().right(3000).toStdString();
    EXPECT_FALSE(active(Timer::retry));
    EXPECT_EQ(starting.count(), 0);
    EXPECT_TRUE(active(Timer::runAll));
}

TEST_F(InventoryUploadTest, ACustomFieldRunFollowsOnlyAnUploadWithoutCustomFieldValues)
{
    const struct {
        const char* field;
        QVariant value;
        bool customFieldRun;
    } cases[] = {
        { "cpu_count", 8, true },
        { "CustomFields", QVariantMap { { "asset_tag", QVariantMap { { "value", "A-77" } } } }, false },
    };
    for (const auto& c : cases) {
        manager = std::make_unique<InventoryManager>(nullptr);
        scanners.clear();
        auto* commandLine = static_cast<InventoryScanner*>(manager->commandLineScanner());
        // The threaded scan may end before the upload's answer is looked at: count its reports.
        QSignalSpy scanned(commandLine, &InventoryScanner::dataScanned);
        reporter(c.field, c.value)->startScan();
        uploadAndAwait();
        ASSERT_TRUE(bvtest::runEventLoopUntil([&] { return manager->runningScanners().isEmpty(); })) << c.field;
        EXPECT_EQ(!scanned.isEmpty(), c.customFieldRun) << c.field;
    }
}

} // namespace
