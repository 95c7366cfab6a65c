#pragma once

// The inventory manager on the process's catalog (connected), with the fake inventory service
// as the inventory client's peer and test scanners in its list.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/inventory/InventoryManager.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/http/InventoryClient.h"
#include "tests/QtClient/catalog/ProcessCatalog.h"
#include "tests/QtClient/inventory/TestScanners.h"
#include "tests/core/http/RestTestFixture.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoginRecords.h"

#include <QCoreApplication>
#include <QTimerEvent>

#include <gtest/gtest.h>

#include <memory>

namespace bvtest {

class InventoryTest : public ::testing::Test {
protected:
    static BV::Catalog& testCatalog() { return bvtest::processCatalog(); }

    void SetUp() override
    {
        ASSERT_TRUE(useLoginRecords({}));
        testCatalog().setConnected(true);
        ASSERT_TRUE(service.start());
        trustInDefaultConfiguration(service.caCertificates());
        InventoryClient::instance()->configure(QStringLiteral("127.0.0.1"), service.port(), QStringLiteral("secret"),
                                               false);
        manager = std::make_unique<InventoryManager>(nullptr);
    }

    BV::PrefManager& settings() { return *BV::BVSingleton<BV::PrefManager>::instance(); }

    // Makes the scanners the manager's list, in this order.
    template <class... Scanners>
    void useScanners(Scanners*... scanners)
    {
        manager->setScannersForTesting({ scanners... });
    }

    // Fires one of the manager's timers as its event loop would.
    void fire(InventoryManager::Timer timer)
    {
        const InventoryManager::TimerState state = manager->timerState(timer);
        ASSERT_TRUE(state.active);
        QTimerEvent event(state.id);
        QCoreApplication::sendEvent(manager.get(), &event);
    }
    bool active(InventoryManager::Timer timer) const { return manager->timerState(timer).active; }
    int interval(InventoryManager::Timer timer) const { return manager->timerState(timer).intervalMs; }

    // Runs the event loop until the manager has no upload in flight.
    bool awaitAnswer()
    {
        return runEventLoopUntil([this] { return manager->inFlightRecord().isEmpty(); });
    }

    LogCapture log;
    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    FakeInventoryService service { certificates };
    std::unique_ptr<InventoryManager> manager;
};

} // namespace bvtest
