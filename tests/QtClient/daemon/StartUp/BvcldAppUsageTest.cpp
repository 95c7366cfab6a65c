// The built bvcld's application scan on a usage database that a user rewrote: the scan ends, the
// next run of the scanners is not refused, and a term signal ends the daemon.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/EventLoop.h"
#include "tests/support/FakeKioskClient.h"
#include "tests/support/PlantedUsageDatabase.h"

#include <QDeadlineTimer>
#include <QDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

const QString kApp = QStringLiteral("/Applications/Editor.app");

using bvtest::bvcldLogText;

// Call with ASSERT_NO_FATAL_FAILURE.
void scanPlanted(const QStringList& statements, bool ignored)
{
    const QString failure = bvtest::plantUsageDatabase(
        bvtest::testPath(QStringLiteral("private/var/Brevane/appusage/appusage.db")), kApp, statements);
    ASSERT_TRUE(failure.isEmpty()) << failure.toStdString();
    // An application the scan finds and looks up.
    ASSERT_TRUE(QDir().mkpath(bvtest::testPath(QStringLiteral("Applications/Editor.app/Contents"))));

    bvtest::KioskDemonstration demonstration;
    ASSERT_NO_FATAL_FAILURE(demonstration.start());
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [] { return bvcldLogText().contains("|INFO|CLIENT|finished scan for ApplicationScanner\n"); }, 120000))
        << bvcldLogText().right(4000).constData();
    EXPECT_EQ(bvcldLogText().contains("ignoring application usage database"), ignored) << bvcldLogText().right(4000).constData();

    // A verification the kiosk asks for runs the express scanners once the first run has ended.
    const qsizetype runs = bvcldLogText().count("InventoryManager::runScanners: running ");
    bvtest::FakeKioskClient kiosk;
    ASSERT_TRUE(kiosk.connectWithin(demonstration.kioskPort, 30000));
    gpb_kiosk::MsgWrapper verify;
    verify.set_msgtype(gpb_kiosk::verifyReq);
    verify.mutable_verifyreq()->set_requestid(1);
    kiosk.sendEnvelope(verify);
    ASSERT_TRUE(bvtest::runEventLoopUntil(
        [&] { return bvcldLogText().count("InventoryManager::runScanners: running ") > runs; }, 180000))
        << bvcldLogText().right(4000).constData();

    ::kill(static_cast<pid_t>(demonstration.daemon.processId()), SIGTERM);
    ASSERT_TRUE(demonstration.daemon.waitForFinished(30000)) << bvcldLogText().right(4000).constData();
    EXPECT_EQ(demonstration.daemon.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demonstration.daemon.exitCode(), 0);
    EXPECT_TRUE(bvcldLogText().endsWith("============= FOOTER =============\n\n"));
}

TEST(BvcldAppUsageTest, ARecursiveViewInPlaceOfTheApplicationsTableHoldsNothingUp)
{
    ASSERT_NO_FATAL_FAILURE(scanPlanted(bvtest::recursiveViewStatements(kApp), true));
}

TEST(BvcldAppUsageTest, TriggersBesideTheApplicationsTableNeverRun)
{
    const QString database = bvtest::testPath(QStringLiteral("private/var/Brevane/appusage/appusage.db"));
    ASSERT_NO_FATAL_FAILURE(scanPlanted(bvtest::triggerStatements(kApp), false));
    // The reader changed nothing: the trigger that empties the table never ran, nor the one
    // that logs.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspector")).setDatabaseName(database);
    {
        QSqlDatabase inspector = QSqlDatabase::database(QStringLiteral("inspector"));
        ASSERT_TRUE(inspector.isOpen());
        QSqlQuery count(QStringLiteral("SELECT (SELECT count(*) FROM applications), (SELECT count(*) FROM log)"),
                        inspector);
        ASSERT_TRUE(count.next());
        EXPECT_EQ(count.value(0).toInt(), 1);
        EXPECT_EQ(count.value(1).toInt(), 0);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspector"));
}

} // namespace
