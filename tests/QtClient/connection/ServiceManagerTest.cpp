#include "QtClient/connection/ServiceManager.h"

#include "tests/QtClient/connection/ServiceControlFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include <gtest/gtest.h>

namespace {

using ServiceManagerTest = bvtest::ServiceControlTest;

TEST_F(ServiceManagerTest, StopsTheRunningServicesAndCountsTheStoppedOnesAsDone)
{
    setServiceState("com.example.a", "running");
    bvtest::LogCapture log;
    ServiceManager manager({ "com.example.a", "com.example.b" });
    EXPECT_TRUE(manager.stopServices());

    EXPECT_EQ(journal(), (QStringList { "launchctl list com.example.a",
                                        "launchctl unload /Library/LaunchDaemons/com.example.a.plist",
                                        "launchctl list com.example.b" }));
    EXPECT_EQ(serviceState("com.example.a"), QString());
    EXPECT_EQ(sleeper.waits(), seconds({ 2 }));
    EXPECT_EQ(executor.timeouts(), (QStringList { "list 5000", "unload 30000", "list 5000" }));
    EXPECT_TRUE(log.has("DEBUG", "[ServiceManager] Service com.example.b already stopped"));
    EXPECT_TRUE(log.has("INFO", "[ServiceManager] All services stopped successfully"));
    EXPECT_TRUE(manager.verifyAllServicesState(ServiceManager::ServiceState::Stopped));
}

TEST_F(ServiceManagerTest, AnUnloadThatFailsOrHangsDoesNotCountAsStopped)
{
    setServiceState("com.example.a", "running");
    controlService("com.example.a", "unload", "3\nbusy");
    bvtest::LogCapture log;
    ServiceManager manager({ "com.example.a" });
    EXPECT_FALSE(manager.stopServices());
    EXPECT_EQ(log.messagesOf("WARN").filter("launchctl unload returned non-zero exit code 3 for com.example.a: busy").size(),
              3);
    EXPECT_FALSE(log.has("INFO", "[ServiceManager] Service unloaded: com.example.a"));
    EXPECT_EQ(log.newMessagesOf("FATAL"), QStringList { "[ServiceManager] Failed to stop all services after retries" });
    EXPECT_EQ(sleeper.waits(), seconds({ 10, 20 }));
    EXPECT_EQ(serviceState("com.example.a"), "running");

    // An unload past its time-out fails the pass; three passes, 10 and 20 s apart.
    executor.timeOut("unload");
    bvtest::LogCapture timeouts;
    EXPECT_FALSE(manager.stopServices());
    EXPECT_EQ(timeouts.newMessagesOf("FATAL"), (QStringList { "[ServiceManager] Timeout unloading service: com.example.a",
                                                      "[ServiceManager] Timeout unloading service: com.example.a",
                                                      "[ServiceManager] Timeout unloading service: com.example.a",
                                                      "[ServiceManager] Failed to stop all services after retries" }));
    EXPECT_EQ(sleeper.waits(), seconds({ 10, 20, 10, 20 }));
    EXPECT_TRUE(log.has("WARN", "[ServiceManager] Not all services stopped, waiting 10s before retry 1"));
    EXPECT_TRUE(log.has("WARN", "[ServiceManager] Not all services stopped, waiting 20s before retry 2"));

    // A restart whose stop failed starts nothing.
    clearJournal();
    EXPECT_FALSE(manager.restartServices());
    for (const QString& line : journal())
        EXPECT_TRUE(line.startsWith("launchctl list")) << line.toStdString();
}

TEST_F(ServiceManagerTest, APassEndsAtTheFirstServiceThatDoesNotStart)
{
    controlService("com.example.b", "load", "5\nbad item");
    bvtest::LogCapture log;
    ServiceManager manager({ "com.example.a", "com.example.b", "com.example.c" });
    EXPECT_FALSE(manager.startServices());

    const QStringList failingB { "launchctl list com.example.b", "launchctl kickstart -k system/com.example.b",
                                 "launchctl load /Library/LaunchDaemons/com.example.b.plist", "launchctl start com.example.b" };
    QStringList expected { "launchctl list com.example.a", "launchctl kickstart -k system/com.example.a",
                           "launchctl load /Library/LaunchDaemons/com.example.a.plist" };
    expected << failingB;
    // The later passes find the first running, and never reach the third.
    for (int pass = 0; pass < 2; ++pass)
        expected << "launchctl list com.example.a" << failingB;
    EXPECT_EQ(journal(), expected);
    EXPECT_EQ(sleeper.waits(), seconds({ 2, 10, 20 }));
    EXPECT_EQ(serviceState("com.example.a"), "running");
    EXPECT_EQ(serviceState("com.example.c"), QString());
    EXPECT_EQ(log.newMessagesOf("DEBUG").count("[ServiceManager] Service com.example.a already running"), 2);
    EXPECT_TRUE(log.has("DEBUG", "[ServiceManager] load attempt returned: bad item"));
    EXPECT_TRUE(log.newMessagesOf("FATAL").contains("[ServiceManager] launchctl start returned non-zero exit code 113 for "
                                                 "com.example.b: Could not find service \"com.example.b\" in domain for "
                                                 "system\n"));
    EXPECT_TRUE(log.has("WARN", "[ServiceManager] Not all services started, waiting 10s before retry 1"));
    EXPECT_TRUE(log.has("FATAL", "[ServiceManager] Failed to start all services after retries"));
    EXPECT_FALSE(manager.verifyAllServicesState(ServiceManager::ServiceState::Running));
    EXPECT_TRUE(log.has("DEBUG", "[ServiceManager] Service com.example.b is not running, expected running"));
}

TEST_F(ServiceManagerTest, EachStartCommandIsTriedInTurn)
{
    struct Case {
        const char* name;
        QByteArray state;            // before the start
        QByteArray kickstartControl; // empty: none
        QStringList commands;        // after the check
    };
    const QList<Case> table {
        { "kickstart restarts a loaded service", "loaded", {}, { "kickstart -k system/com.example.a" } },
        { "load of an unloaded service", {}, {},
          { "kickstart -k system/com.example.a", "load /Library/LaunchDaemons/com.example.a.plist" } },
        { "an already loaded service goes on to start", "loaded", "1\nrefused",
          { "kickstart -k system/com.example.a", "load /Library/LaunchDaemons/com.example.a.plist",
            "start com.example.a" } },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        clearJournal();
        QFile::remove(BV::Platform::path("/private/var/db/bvcld-launchctl/control/com.example.a.kickstart"));
        QFile::remove(BV::Platform::path("/private/var/db/bvcld-launchctl/state/com.example.a"));
        if (!row.state.isEmpty())
            setServiceState("com.example.a", row.state);
        if (!row.kickstartControl.isEmpty())
            controlService("com.example.a", "kickstart", row.kickstartControl);

        bvtest::LogCapture log;
        EXPECT_TRUE(ServiceManager({ "com.example.a" }).startServices());
        QStringList expected { "launchctl list com.example.a" };
        for (const QString& command : row.commands)
            expected << "launchctl " + command;
        EXPECT_EQ(journal(), expected);
        EXPECT_EQ(serviceState("com.example.a"), "running");
        for (const QString& message : log.newMessagesOf("DEBUG"))
            EXPECT_FALSE(message.startsWith("[ServiceManager] load attempt returned")) << message.toStdString();
        EXPECT_EQ(log.has("DEBUG", "[ServiceManager] Trying legacy start command"), row.commands.size() == 3);
    }
}

TEST_F(ServiceManagerTest, EmptyListsDoNothing)
{
    bvtest::LogCapture log;
    ServiceManager manager({});
    EXPECT_FALSE(manager.stopServices());
    EXPECT_FALSE(manager.startServices());
    EXPECT_FALSE(manager.verifyAllServicesState(ServiceManager::ServiceState::Stopped));
    EXPECT_EQ(log.newMessagesOf("WARN"), (QStringList { "[ServiceManager] No services provided",
                                                     "[ServiceManager] No services to stop",
                                                     "[ServiceManager] No services to start",
                                                     "[ServiceManager] No services to verify" }));
    EXPECT_TRUE(journal().isEmpty());
}

} // namespace
