// The rank of a local peer from its uid (root, a console user from the console's owner or the
// login records, any other account), the secrets that only some peers receive, and the item
// flags that forbid a change.

#include "QtClient/servers/LocalPeers.h"

#include "platform/ConsoleUser.h"
#include "tests/support/LoginRecords.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>

#include <gtest/gtest.h>

#include <pwd.h>
#include <utmpx.h>

namespace {

using BV::LocalPeerRank;
using BV::LocalPeers;

TEST(LocalPeersTest, RanksFromTheConsoleOwnerAndTheConsoleSessions)
{
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const quint32 nobodyUid = nobody->pw_uid;
    const quint32 stranger = 54321;
    ASSERT_EQ(::getpwuid(stranger), nullptr);

    struct Case {
        const char* name;
        QByteArray consoleOwner; // empty: no file
        const char* sessionUser; // nullptr: no records
        const char* sessionLine;
        std::optional<quint32> uid;
        LocalPeerRank rank;
    };
    const QList<Case> cases = {
        { "root without anyone at the console", {}, nullptr, nullptr, 0u, LocalPeerRank::root },
        { "nobody without anyone at the console", {}, nullptr, nullptr, nobodyUid, LocalPeerRank::other },
        { "nobody owning the console", "nobody\n", nullptr, nullptr, nobodyUid, LocalPeerRank::consoleUser },
        { "nobody with a console session", {}, "nobody", "console", nobodyUid, LocalPeerRank::consoleUser },
        { "nobody on a terminal only", {}, "nobody", "ttys001", nobodyUid, LocalPeerRank::other },
        { "nobody while another owns the console", "daemon\n", nullptr, nullptr, nobodyUid, LocalPeerRank::other },
        { "the login window", "loginwindow\n", nullptr, nullptr, nobodyUid, LocalPeerRank::other },
        { "a uid without an account", "nobody\n", nullptr, nullptr, stranger, LocalPeerRank::other },
        { "an unknown uid", "nobody\n", "nobody", "console", std::nullopt, LocalPeerRank::other },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        QFile::remove(BV::Platform::consoleUserFile());
        if (!test.consoleOwner.isEmpty()) {
            ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), test.consoleOwner));
        }
        if (test.sessionUser) {
            ASSERT_TRUE(bvtest::useLoginRecords({ { USER_PROCESS, test.sessionUser, test.sessionLine } }));
        } else {
            ASSERT_TRUE(bvtest::useLoginRecords({}));
        }
        EXPECT_EQ(LocalPeers::rankOf(test.uid), test.rank);
        EXPECT_EQ(LocalPeers::mayReceiveSecrets(test.rank), test.rank != LocalPeerRank::other);
        EXPECT_EQ(LocalPeers::mayChange(test.rank), test.rank != LocalPeerRank::other);
        EXPECT_EQ(LocalPeers::mayUseMonitorCommands(test.rank), test.rank == LocalPeerRank::root);
    }
}

TEST(LocalPeersTest, RemovingTheSecretsKeepsTheRest)
{
    gpb_kiosk::ControllerState state;
    state.set_status_text("Ready");
    state.mutable_inventory_settings()->set_shared_secret("inventory-secret");
    state.mutable_inventory_settings()->set_host("inventory.example.org");
    state.mutable_mdm_settings()->set_shared_secret("mdm-secret");
    EXPECT_TRUE(LocalPeers::hasSecrets(state));
    LocalPeers::removeSecrets(state);
    EXPECT_FALSE(LocalPeers::hasSecrets(state));
    EXPECT_EQ(state.inventory_settings().shared_secret(), "");
    EXPECT_EQ(state.mdm_settings().shared_secret(), "");
    EXPECT_EQ(state.inventory_settings().host(), "inventory.example.org");
    EXPECT_EQ(state.status_text(), "Ready");

    gpb_kiosk::ControllerState without;
    EXPECT_FALSE(LocalPeers::hasSecrets(without));
    LocalPeers::removeSecrets(without);
    EXPECT_FALSE(without.has_inventory_settings()) << "nothing added";
}

TEST(LocalPeersTest, TheItemsOwnFlagsForbidChanges)
{
    using Flag = gpb_kiosk::KioskFileset_KiokInstallability;
    using Status = gpb_kiosk::KioskFileset_Status;
    struct Case {
        Status target;
        Flag installability, uninstallability, reinstallability;
        const char* forbidden; // nullptr: allowed
    };
    const Flag I = gpb_kiosk::KioskFileset_KiokInstallability_Installable;
    const Flag U = gpb_kiosk::KioskFileset_KiokInstallability_Uninstallable;
    const Flag R = gpb_kiosk::KioskFileset_KiokInstallability_Reinstallable;
    const Status install = gpb_kiosk::KioskFileset_Status_INSTALLED;
    const Status uninstall = gpb_kiosk::KioskFileset_Status_NOT_INSTALLED;
    const Status reinstall = gpb_kiosk::KioskFileset_Status_REINSTALL;
    const QList<Case> cases = {
        { install, I, U, R, nullptr },
        { gpb_kiosk::KioskFileset_Status_APP_STORE_INSTALLED, I, U, R, nullptr },
        { install, gpb_kiosk::KioskFileset_KiokInstallability_Installed, U, R, "Installed" },
        { install, gpb_kiosk::KioskFileset_KiokInstallability_DeviceRequiresMDMEnrolment, U, R, "DeviceRequiresMDMEnrolment" },
        { install, gpb_kiosk::KioskFileset_KiokInstallability_DependencyIsNotInstallable, U, R, "DependencyIsNotInstallable" },
        { uninstall, I, U, R, nullptr },
        { uninstall, I, gpb_kiosk::KioskFileset_KiokInstallability_NotUninstallable, R, "NotUninstallable" },
        { uninstall, I, gpb_kiosk::KioskFileset_KiokInstallability_DependentIsInstalled, R, "DependentIsInstalled" },
        { uninstall, I, gpb_kiosk::KioskFileset_KiokInstallability_NotInstalled, R, "NotInstalled" },
        { uninstall, I, gpb_kiosk::KioskFileset_KiokInstallability_DeviceRequiresMDMEnrolment, R, "DeviceRequiresMDMEnrolment" },
        { reinstall, I, U, R, nullptr },
        { reinstall, I, U, gpb_kiosk::KioskFileset_KiokInstallability_VPPNotReinstallable, "VPPNotReinstallable" },
        { reinstall, I, U, gpb_kiosk::KioskFileset_KiokInstallability_NotInstalled, "NotInstalled" },
        // A flag of another change does not count.
        { install, I, gpb_kiosk::KioskFileset_KiokInstallability_NotUninstallable, gpb_kiosk::KioskFileset_KiokInstallability_VPPNotReinstallable, nullptr },
        { gpb_kiosk::KioskFileset_Status_INSTALL_FAILED, gpb_kiosk::KioskFileset_KiokInstallability_Installed, gpb_kiosk::KioskFileset_KiokInstallability_NotUninstallable, gpb_kiosk::KioskFileset_KiokInstallability_NotInstalled, nullptr },
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(gpb_kiosk::KioskFileset_Status_Name(test.target) + " " + std::to_string(test.installability) + "/"
                     + std::to_string(test.uninstallability) + "/" + std::to_string(test.reinstallability));
        gpb_kiosk::KioskFileset item;
        item.set_fileset_revision_id(1);
        item.set_installability(test.installability);
        item.set_uninstallability(test.uninstallability);
        item.set_reinstallability(test.reinstallability);
        const char* forbidden = LocalPeers::forbiddenChange(item, test.target);
        if (test.forbidden)
            EXPECT_STREQ(forbidden, test.forbidden);
        else
            EXPECT_EQ(forbidden, nullptr) << forbidden;
    }
    // Unset flags are the schema's defaults, which allow.
    gpb_kiosk::KioskFileset unset;
    unset.set_fileset_revision_id(2);
    for (const Status target : { install, uninstall, reinstall })
        EXPECT_EQ(LocalPeers::forbiddenChange(unset, target), nullptr);
}

} // namespace
