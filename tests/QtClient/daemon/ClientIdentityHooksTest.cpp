// What the daemon gives the client identity: its settings, the imaging flag, a check after
// every settings change, and the catalog's connection reset.

#include "QtClient/daemon/ClientIdentityHooks.h"

#include "QtClient/catalog/Catalog.h"
#include "QtClient/daemon/MainController.h"
#include "QtClient/settings/PrefManager.h"
#include "core/net/ClientSecurity.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class CountingIdentity : public ClientSecurity {
public:
    CountingIdentity()
        : ClientSecurity(bvtest::testPath(QStringLiteral("identity")))
    {
    }
    bool checkCertificateImpl() override
    {
        ++checks;
        return true;
    }
    int checks = 0;
};

TEST(ClientIdentityHooks, TheIdentityReadsTheSettingsAndChecksAfterEveryChange)
{
    BV::PrefManager settings;
    settings.server = QStringLiteral("server.example");
    settings.boosters[0].host = QStringLiteral("booster1.example");
    settings.boosters[0].port = 20013;
    // A booster without port still names a bus server.
    settings.boosters[2].host = QStringLiteral("booster3.example");
    settings.tickleInterval = 45;
    CountingIdentity identity;
    BV::connectClientIdentity(&settings, &identity);

    const gpb_server::NatsConfiguration configuration = identity.natsConfiguration();
    EXPECT_EQ(std::vector<std::string>(configuration.servers().begin(), configuration.servers().end()),
              (std::vector<std::string> { "tls://booster1.example:20026", "tls://booster3.example:20026",
                                          "tls://server.example:20022" }));
    identity.retryLaterCheckCertificate();
    EXPECT_EQ(identity.pendingRecheck(), std::chrono::milliseconds(45s));

    emit settings.preferencesChanged(&settings);
    EXPECT_EQ(identity.checks, 1);
    EXPECT_FALSE(identity.pendingRecheck());

    EXPECT_FALSE(ClientSecurity::imagingMode());
    BV::MainController::m_IsImagingMode = true;
    EXPECT_TRUE(ClientSecurity::imagingMode());
    BV::MainController::m_IsImagingMode = false;
    ClientSecurity::setSettingsView({});
}

TEST(ClientIdentityHooks, ANewCertificateMarksTheCatalogNotConnected)
{
    bvtest::LogCapture log;
    CountingIdentity identity;
    BV::Catalog catalog(false);
    catalog.setConnected(true);
    QList<bool> signalled;
    QObject::connect(&catalog, &BV::Catalog::connected, [&](bool value) { signalled.append(value); });

    EXPECT_FALSE(identity.writeCertificateOnDiskAndUpdate(QByteArray()));
    EXPECT_EQ(signalled, QList<bool> { false });
}

} // namespace
