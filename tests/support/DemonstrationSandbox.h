#pragma once

// The test root as the run command prepares its sandbox for the built bvcld: the stand-ins and
// key files (scripts/sandbox.sh), the demonstration root CA in the trust store, and the settings
// naming the management server, with more settings keys when the test gives them. The including
// target defines BV_SOURCE_DIR.

#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QProcess>

#include <gtest/gtest.h>

namespace bvtest {

// extraSettings: "<key>...</key><value>" lines of the settings' dictionary.
inline void prepareDemonstrationSandbox(TestCertificates& certificates, qint32 serverPort, const QByteArray& user,
                                        const QByteArray& extraSettings = {})
{
    QProcess sandbox;
    sandbox.start(QStringLiteral(BV_SOURCE_DIR "/scripts/sandbox.sh"), { testRoot() });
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
	<key>debugLevel</key><integer>101</integer>
)" + extraSettings + R"(</dict>
</plist>
)"));
}

} // namespace bvtest
