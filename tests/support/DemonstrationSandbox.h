#pragma once

// The test root as the run command prepares its sandbox for the built bvcld: the stand-ins and
// key files (scripts/sandbox.sh), the demonstration root CA in the trust store, and the settings
// naming the management server, with more settings keys when the test gives them; and the
// demonstration offered in the kiosk with the daemon running there. The including program names
// the built bvcld in PROGRAMS (bvcldProgram).

#include "tests/support/BuildPaths.h"
#include "tests/support/BvcldProcess.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeMdmService.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace bvtest {

// extraSettings: "<key>...</key><value>" lines of the settings' dictionary (see withOwnKioskPort);
// debugLevel the log's.
inline void prepareDemonstrationSandbox(TestCertificates& certificates, qint32 serverPort, const QByteArray& user,
                                        const QByteArray& extraSettings = {}, int debugLevel = 101)
{
    QProcess sandbox;
    sandbox.start(buildPaths::source(QStringLiteral("scripts/sandbox.sh")), { testRoot() });
    ASSERT_TRUE(sandbox.waitForFinished(60000));
    ASSERT_EQ(sandbox.exitCode(), 0) << sandbox.readAllStandardError().constData();
    ASSERT_TRUE(writeFile(testPath("private/var/Brevane/trust_store/root-ca.pem"),
                          readFile(certificates.rootCa()->files.certPath)));
    ASSERT_TRUE(writeFile(testPath("usr/local/etc/bvcld.plist"), QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
	<key>server</key><string>127.0.0.1</string>
	<key>primaryPort</key><integer>)") + QByteArray::number(serverPort) + R"(</integer>
	<key>bvUser</key><string>)" + user + R"(</string>
	<key>syncComputerName</key><integer>0</integer>
	<key>debugLevel</key><integer>)" + QByteArray::number(debugLevel) + R"(</integer>
)" + withOwnKioskPort(extraSettings) + R"(</dict>
</plist>
)"));
}

// The fake management server offering the demonstration fileset in the kiosk (or serving the
// exchange start is given), the certificate service with the MDM service beside it (named in the
// logon and tickle replies; it knows the devices the certificate service issued to), the sandbox
// with the daemon's kiosk server, and the built bvcld running there until the object goes (it is
// killed then). Every port is one the kernel gave this test (kioskPort, certificateService.port());
// the daemon is told them.
struct KioskDemonstration {
    KioskDemonstration()
        : certificates(testPath("certs"))
        , server(certificates)
        , certificateService(certificates)
        , mdm(certificateService.server(),
              [this](const QString& device) { return !certificateService.issued(device).isEmpty(); })
    {
    }
    ~KioskDemonstration()
    {
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(30000);
        }
    }

    using Exchange = void (*)(FakeManagementServer&, const DemonstrationServices&);

    // Call with ASSERT_NO_FATAL_FAILURE. The exchange sets up what the server serves.
    void start(const QByteArray& user = "kiosk-client", Exchange exchange = offerDemonstrationFilesetInKiosk)
    {
        ASSERT_TRUE(certificateService.start());
        DemonstrationServices services;
        services.mdm = demonstrationMdmSettings(mdm);
        exchange(server, services);
        ASSERT_TRUE(server.start());
        kioskPort = freeLoopbackPort();
        ASSERT_NE(kioskPort, 0);
        prepareDemonstrationSandbox(certificates, server.settingsPort(), user,
                                    "\t<key>kioskPort</key><integer>" + QByteArray::number(kioskPort) + "</integer>\n"
                                        + extraSettings);
        prepareBvcld(daemon, arguments, {}, bvcldProgram(), bvcldServiceEnvironment(certificateService.port()));
        daemon.start();
        ASSERT_TRUE(daemon.waitForStarted(10000));
    }

    // Set before start(): the daemon's command-line arguments, and settings lines as
    // prepareDemonstrationSandbox takes them.
    QStringList arguments;
    QByteArray extraSettings;
    TestCertificates certificates;
    FakeManagementServer server;
    FakeCertificateService certificateService;
    FakeMdmService mdm;
    quint16 kioskPort = 0;
    QProcess daemon;
};

} // namespace bvtest
