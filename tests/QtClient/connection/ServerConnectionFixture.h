#pragma once

// A server connection's surroundings: the client identity, the settings file pointing at a fake
// management server on 127.0.0.1, the log at TRACE and a recording sleeper. Tests write the
// settings (writeConfig) after changing them: every retry wait reads the file again.

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/net/ClientSecurity.h"

#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace bvtest {

class ServerConnectionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = ClientSecurity::instance();
        QDir().mkpath(QFileInfo(identity->certificatePath()).path());
        installIdentity();
        Security::caForClientsCerts() = { certificateOf(certificates.clientCa()->files) };

        prefs = BV::BVSingleton<BV::PrefManager>::instance();
        ASSERT_TRUE(prefs->setConfigPath(QString(), true));
        prefs->server = QStringLiteral("127.0.0.1");
        // Reading the settings sets the log threshold.
        prefs->debugLevel = TRACE;
        dlog_set_threshold(TRACE);
        prefs->connectorProbeAttempts = 1;
        prefs->connectorProbeAttemptDelay = 0;
        ASSERT_TRUE(server.start());
        prefs->primaryPort = server.settingsPort();
        ASSERT_TRUE(prefs->writeConfig());
    }

    void installIdentity()
    {
        const CertFiles client = certificates.client();
        ASSERT_TRUE(writeFile(identity->certificatePath(), client.certPem()));
        ASSERT_TRUE(writeFile(identity->privateKeyPath(), client.keyPem()));
        QSslConfiguration& configuration = identity->securityContext()->sslConfiguration;
        configuration.setLocalCertificate(certificateOf(client));
        configuration.setPrivateKey(privateKeyOf(client));
        configuration.addCaCertificate(certificateOf(certificates.rootCa()->files));
    }

    LogCapture log;
    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    FakeManagementServer server { certificates };
    RecordingSleeper sleeper;
    ClientSecurity* identity = nullptr;
    BV::PrefManager* prefs = nullptr;
};

} // namespace bvtest
