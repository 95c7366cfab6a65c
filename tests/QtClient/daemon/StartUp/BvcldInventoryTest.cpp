// The built bvcld against the demonstration exchange and the fake inventory service: what is
// pending when the daemon is told to stop goes up once, blocking, before it ends.

#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/DemonstrationSandbox.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/FakeManagementServer.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

using bvtest::bvcldLogText;

bool waitForLog(const QByteArray& text, int timeoutMs = 90000)
{
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (bvcldLogText().contains(text))
            return true;
        QThread::msleep(100);
    }
    return false;
}

TEST(BvcldInventoryTest, ThePendingRecordGoesUpOnceBlockingWhenTheDaemonIsTerminated)
{
    bvtest::TestCertificates certificates(bvtest::testPath("certs"));
    bvtest::FakeInventoryService inventory(certificates);
    ASSERT_TRUE(inventory.start());
    gpb_server::DjangoServerData settings;
    settings.set_host("127.0.0.1");
    settings.set_server_ssl_port(inventory.port());
    settings.set_shared_secret("inventory-secret");
    bvtest::FakeManagementServer server(certificates);
    bvtest::DemonstrationServices services;
    services.inventory = settings;
    bvtest::serveDemonstrationFileset(server, services);
    ASSERT_TRUE(server.start());
    bvtest::FakeCertificateService certificateService(certificates);
    ASSERT_TRUE(certificateService.start());
    bvtest::prepareDemonstrationSandbox(certificates, server.settingsPort(), "inventory-client");
    const QString customFile = bvtest::testPath("private/var/Brevane/custom.ini");
    ASSERT_TRUE(bvtest::writeFile(customFile, "[General]\ndepartment=Lab\n"));

    QProcess daemon;
    bvtest::prepareBvcld(daemon, {}, {}, bvtest::bvcldProgram(), bvtest::bvcldServiceEnvironment(certificateService.port()));
    daemon.start();
    ASSERT_TRUE(daemon.waitForStarted(10000));
    ASSERT_TRUE(waitForLog("|INFO|CLIENT|Installation(s) Completed.\n")) << bvcldLogText().right(4000).constData();
    ASSERT_TRUE(bvcldLogText().contains("All the scanners are going to be run every 86400 seconds"));
    // The first run of every scanner ends before the change below, which is then scanned alone.
    ASSERT_TRUE(waitForLog("scan finished. No other scanner is running, wait ")) << bvcldLogText().right(4000).constData();
    EXPECT_EQ(inventory.uploadCount(), 0) << "nothing was pending yet";

    // A changed command-line file is scanned; its result waits for the jittered upload.
    ASSERT_TRUE(bvtest::writeFile(customFile, "[General]\ndepartment=Lab 2\n"));
    // The first run's wait may still be running: the change then waits with it.
    ASSERT_TRUE(waitForLog("CustomFieldCmdLineScanner scan finished. No other scanner is running, "))
        << bvcldLogText().right(4000).constData();

    ::kill(static_cast<pid_t>(daemon.processId()), SIGTERM);
    ASSERT_TRUE(daemon.waitForFinished(30000));
    EXPECT_EQ(daemon.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(inventory.uploadCount(), 1) << bvcldLogText().right(4000).constData();
    const QVariantMap sent = inventory.uploadedBodies().value(0);
    EXPECT_EQ(sent.value("department"), "Lab 2");
    EXPECT_FALSE(sent.value("device_id").toString().isEmpty());
    // The machine's slices of the first run went up with it.
    EXPECT_EQ(sent.value("operating_system").toMap().value("type"), "OSX");
    EXPECT_TRUE(sent.contains("network_interfaces"));
    EXPECT_TRUE(sent.contains("is_system_integrity_protection_enabled"));
    EXPECT_EQ(inventory.uploads().value(0).header("Authorization"), QByteArray("inventory-secret").toBase64());
    const QByteArray log = bvcldLogText();
    EXPECT_TRUE(log.contains("|INFO|CLIENT|The client is about to exit: sending remaining data to inventory...\n"));
    EXPECT_TRUE(log.contains("|INFO|CLIENT|Data sent to inventory successfully.\n"));
}

} // namespace
