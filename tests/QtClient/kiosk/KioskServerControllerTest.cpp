#include "QtClient/kiosk/KioskServerController.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using gpb_kiosk::KioskFileset;

TEST(KioskServerControllerTest, StatusTables)
{
    const std::pair<FilesetStatusValue, KioskFileset::Status> toKiosk[] = {
        { 18, KioskFileset::NOT_INSTALLED },      { -149, KioskFileset::NOT_INSTALLED },
        { -5, KioskFileset::WAITING_FOR_INSTALLATION }, { 2, KioskFileset::DOWNLOADING },
        { 21, KioskFileset::INSTALLING },         { 2049, KioskFileset::INSTALLED },
        { 3001, KioskFileset::INSTALL_FAILED },   { 104, KioskFileset::APP_STORE_VPP_USER_NOT_ASSOCIATED },
        { 111, KioskFileset::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE }, { 1024, KioskFileset::WAITING_FOR_DOWNLOAD },
        { 2051, KioskFileset::MDM_ENROLLMENT_MISSING }, { 114, KioskFileset::MDM_OS_UPDATE_PREPARING },
    };
    for (const auto& [status, kiosk] : toKiosk)
        EXPECT_EQ(KioskServerController::convertFilesetStatusToKioskStatus(status), kiosk) << status;

    bvtest::LogCapture log;
    EXPECT_EQ(KioskServerController::convertFilesetStatusToKioskStatus(4242), KioskFileset::NOT_INSTALLED);
    EXPECT_TRUE(log.has("DEBUG", "Unexpected status 4242"));

    const std::pair<KioskFileset::Status, FilesetStatusValue> toFileset[] = {
        { KioskFileset::NOT_INSTALLED, 25 }, { KioskFileset::UNINSTALLING, 18 }, { KioskFileset::REINSTALL, 21 },
        { KioskFileset::INSTALL_FAILED, 8 }, { KioskFileset::MDM_OS_UPDATE_PREPARING, 114 },
        { KioskFileset::INVALID, 11 },
    };
    for (const auto& [kiosk, status] : toFileset)
        EXPECT_EQ(KioskServerController::convertKioskStatusToFilesetStatus(kiosk), status) << kiosk;

    EXPECT_TRUE(is_not_installed_status(KioskFileset::MDM_ENROLLMENT_MISSING));
    EXPECT_FALSE(is_not_installed_status(KioskFileset::APP_STORE_LICENSE_ASSOCIATED));
    EXPECT_FALSE(is_not_installed_status(KioskFileset::INVALID));
}

TEST(KioskServerControllerTest, SettersSignalOnlyRealChanges)
{
    KioskServerController controller;
    int changes = 0;
    QObject::connect(&controller, &KioskServerController::stateChanged, [&] { ++changes; });

    controller.setCurrentProgress(0.5);
    controller.setCurrentProgress(0.5);
    EXPECT_EQ(changes, 1);
    controller.setCurrentProgress(std::numeric_limits<double>::quiet_NaN());
    controller.setCurrentProgress(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(changes, 3) << "a NaN always differs";
    controller.setCurrentProgress(0.25);
    EXPECT_EQ(changes, 4);

    controller.setCurrentStatusText("Running...");
    controller.setCurrentStatusText("Running...");
    EXPECT_EQ(changes, 5);
    controller.setRunningStatus();
    EXPECT_EQ(controller.currentState().status_text(), "Installing Software...");
    EXPECT_EQ(changes, 6);

    controller.setRebootMessage("Restart", "Soon");
    controller.setRebootMessage("Restart", "Soon");
    EXPECT_EQ(changes, 7);

    controller.setInviteUrl("https://invite", "Org");
    EXPECT_EQ(controller.currentState().vpp_organization_name(), "Org");
    controller.setInviteUrl("", "Org");
    EXPECT_FALSE(controller.currentState().has_itunes_vpp_url());
    EXPECT_FALSE(controller.currentState().has_vpp_organization_name());
    EXPECT_EQ(changes, 7) << "invitations wait for the next change";

    controller.setCategoryResponse(gpb_kiosk::KioskCategoryResponse());
    EXPECT_EQ(changes, 7) << "an absent list equals the empty one";

    controller.setRebootFsInstallationStarted();
    controller.setRebootFsInstallationStarted();
    EXPECT_TRUE(controller.currentState().should_reboot());
    EXPECT_EQ(changes, 8);

    gpb_kiosk::ControllerState state = controller.currentState();
    controller.setCurrentControllerState(state);
    EXPECT_EQ(changes, 8);
    state.add_fileset()->set_fileset_revision_id(9);
    controller.setCurrentControllerState(state);
    EXPECT_EQ(changes, 9);

    controller.setProgressStatusForFileset(8, 2, 100, 0.5f);
    EXPECT_EQ(changes, 9) << "no such item";
    controller.setProgressStatusForFileset(9, 2, 100, 0.5f);
    controller.setProgressStatusForFileset(9, 2, 100, 0.5f);
    EXPECT_EQ(changes, 10);
    EXPECT_EQ(controller.currentState().fileset(0).status(), KioskFileset::DOWNLOADING);
    EXPECT_EQ(controller.currentState().fileset(0).status_time(), 100u);
}

TEST(KioskServerControllerTest, RequestsWithoutItemsAreDroppedUnlessTheyReportALogout)
{
    KioskServerController controller;
    int added = 0;
    QObject::connect(&controller, &KioskServerController::requestAdded, [&] { ++added; });
    controller.submitRequest(gpb_kiosk::Request());
    EXPECT_EQ(added, 0);
    gpb_kiosk::Request logout;
    logout.set_has_logged_out(true);
    controller.submitRequest(logout);
    gpb_kiosk::Request install;
    install.add_filesets_to_modify()->set_fileset_revision_id(3);
    controller.submitRequest(install);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(controller.getOutstandingRequests().size(), 2);
    controller.clearOutstandingRequests();
    EXPECT_TRUE(controller.getOutstandingRequests().isEmpty());
}

} // namespace
