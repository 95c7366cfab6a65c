#pragma once

// Tests of requests that travel to the fake management server and boosters over TLS: the client
// identity installed, the settings pointing at the server (written, since every retry wait
// re-reads them), the log at TRACE and the retry waits recorded instead of slept.

#include "QtClient/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/net/ClientSecurity.h"
#include "core/net/Security.h"

#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeTime.h"
#include "tests/support/HttpsTestServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <vector>

namespace bvtest {

class RequestPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = ClientSecurity::instance();
        QDir().mkpath(QFileInfo(identity->certificatePath()).path());
        const CertFiles client = certificates.client();
        ASSERT_TRUE(writeFile(identity->certificatePath(), client.certPem()));
        ASSERT_TRUE(writeFile(identity->privateKeyPath(), client.keyPem()));
        QSslConfiguration& configuration = identity->securityContext()->sslConfiguration;
        configuration.setLocalCertificate(certificateOf(client));
        configuration.setPrivateKey(privateKeyOf(client));
        configuration.addCaCertificate(certificateOf(certificates.rootCa()->files));
        Security::caForClientsCerts() = { certificateOf(certificates.clientCa()->files) };

        prefs = BV::BVSingleton<BV::PrefManager>::instance();
        ASSERT_TRUE(prefs->setConfigPath(QString(), true));
        prefs->server = QStringLiteral("127.0.0.1");
        prefs->debugLevel = TRACE;
        dlog_set_threshold(TRACE);
        prefs->connectorProbeAttempts = 1;
        prefs->connectorProbeAttemptDelay = 0;
        ASSERT_TRUE(server.start());
        prefs->primaryPort = server.settingsPort();
        ASSERT_TRUE(prefs->writeConfig());
    }

    // Sets booster n (from 1) to the port the settings name for it and writes the settings.
    void setBooster(int number, qint32 settingsPort)
    {
        prefs->boosters[number - 1].host = QStringLiteral("127.0.0.1");
        prefs->boosters[number - 1].port = settingsPort;
        ASSERT_TRUE(prefs->writeConfig());
    }

    std::vector<qint64> waits() const
    {
        std::vector<qint64> values;
        for (const auto wait : sleeper.waits())
            values.push_back(wait.count());
        return values;
    }

    // The waits of one upstream that retries every attempt of a preset.
    static std::vector<qint64> presetWaits(unsigned int attempts, qint64 step, qint64 maxDelay)
    {
        std::vector<qint64> values;
        for (unsigned int attempt = 0; attempt < attempts; ++attempt)
            values.push_back(std::min<qint64>(maxDelay, qint64(attempt + 1) * step));
        return values;
    }

    LogCapture log;
    TestCertificates certificates { testPath(QStringLiteral("certs")) };
    FakeManagementServer server { certificates };
    RecordingSleeper sleeper;
    ClientSecurity* identity = nullptr;
    BV::PrefManager* prefs = nullptr;
};

} // namespace bvtest
