#include "QtClient/servers/KioskServerController.h"

#include "platform/ConsoleUser.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestEnvironment.h"

#include <google/protobuf/util/message_differencer.h>

#include <QFile>

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace {

using gpb_kiosk::KioskFileset;
using google::protobuf::util::MessageDifferencer;

// The five lists of one analysis, in argument order.
struct Actions {
    QList<KioskFileset> install;
    QList<KioskFileset> uninstall;
    QList<KioskFileset> reinstall;
    QList<KioskFileset> failed;
    QList<KioskFileset> enrolmentMissing;

    QList<KioskFileset>* list(int index)
    {
        QList<KioskFileset>* lists[] = { &install, &uninstall, &reinstall, &failed, &enrolmentMissing };
        return lists[index];
    }
};

Actions analyze(KioskServerController& controller, const gpb_kiosk::ControllerState& state)
{
    Actions actions;
    controller.analyzeRequestsAndDetermineActions(state, actions.install, actions.uninstall, actions.reinstall,
                                                  actions.failed, actions.enrolmentMissing);
    return actions;
}

KioskFileset item(quint32 revisionId, KioskFileset::Status status)
{
    KioskFileset fileset;
    fileset.set_fileset_revision_id(revisionId);
    fileset.set_status(status);
    return fileset;
}

gpb_kiosk::Request request(std::initializer_list<KioskFileset> items, const char* user = "")
{
    gpb_kiosk::Request request;
    for (const KioskFileset& fileset : items)
        *request.add_filesets_to_modify() = fileset;
    request.set_logged_in_user_name(user);
    return request;
}

// The console's owner for the analysis; nullopt for nobody.
void useConsoleUser(const std::optional<QString>& name)
{
    if (!name) {
        QFile::remove(BV::Platform::consoleUserFile());
        return;
    }
    ASSERT_TRUE(bvtest::writeFile(BV::Platform::consoleUserFile(), name->toUtf8() + '\n'));
}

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

TEST(KioskServerControllerTest, TheQueueBetweenTwoSynchronisationsDropsItsOldest)
{
    KioskServerController controller;
    bvtest::LogCapture log(WARN);
    for (quint32 revision = 1; revision <= KioskServerController::kMaxOutstandingRequests + 2; ++revision) {
        gpb_kiosk::Request install;
        install.add_filesets_to_modify()->set_fileset_revision_id(revision);
        controller.submitRequest(install);
    }
    const QList<gpb_kiosk::Request> queued = controller.getOutstandingRequests();
    ASSERT_EQ(queued.size(), KioskServerController::kMaxOutstandingRequests);
    EXPECT_EQ(queued.first().filesets_to_modify(0).fileset_revision_id(), 3u);
    EXPECT_EQ(queued.last().filesets_to_modify(0).fileset_revision_id(), KioskServerController::kMaxOutstandingRequests + 2);
    // One line for the burst.
    EXPECT_EQ(log.messagesOf("WARN").size(), 1);
}

enum ListName { Install, Uninstall, Reinstall, Failed, EnrolmentMissing, NoList };

TEST(KioskServerControllerTest, RequestsAreSortedByCurrentAndRequestedStatus)
{
    struct Case {
        const char* name;
        KioskFileset::Status current;
        KioskFileset::Status requested;
        bool updateAvailable;
        bool profileOnly;
        ListName list;
    };
    const Case cases[] = {
        { "install of an installed item", KioskFileset::INSTALLED, KioskFileset::INSTALLED, false, false, NoList },
        { "install of an installed item with an update", KioskFileset::INSTALLED, KioskFileset::INSTALLED, true,
          false, Install },
        { "install of a not installed item", KioskFileset::NOT_INSTALLED, KioskFileset::INSTALLED, false, false,
          Install },
        { "store install of a failed item", KioskFileset::INSTALL_FAILED, KioskFileset::APP_STORE_INSTALLED, false,
          false, Install },
        { "install with a licence associated", KioskFileset::APP_STORE_LICENSE_ASSOCIATED, KioskFileset::INSTALLED,
          false, false, NoList },
        { "uninstall of an installed item", KioskFileset::INSTALLED, KioskFileset::NOT_INSTALLED, false, false,
          Uninstall },
        { "uninstall of a not installed item", KioskFileset::NOT_INSTALLED, KioskFileset::NOT_INSTALLED, false, false,
          NoList },
        { "reinstall of an installed item", KioskFileset::INSTALLED, KioskFileset::REINSTALL, false, false,
          Reinstall },
        { "reinstall of a failed item", KioskFileset::INSTALL_FAILED, KioskFileset::REINSTALL, false, false,
          Reinstall },
        { "reinstall while downloading", KioskFileset::DOWNLOADING, KioskFileset::REINSTALL, false, false, NoList },
        { "failure of a downloading item", KioskFileset::DOWNLOADING, KioskFileset::INSTALL_FAILED, false, false,
          Failed },
        { "install while the enrolment is missing", KioskFileset::MDM_ENROLLMENT_MISSING, KioskFileset::INSTALLED,
          false, false, EnrolmentMissing },
        { "uninstall while the enrolment is missing", KioskFileset::MDM_ENROLLMENT_MISSING,
          KioskFileset::NOT_INSTALLED, false, false, EnrolmentMissing },
        { "failure of a profile", KioskFileset::NOT_INSTALLED, KioskFileset::INSTALL_FAILED, false, true, Failed },
        { "install of a profile", KioskFileset::NOT_INSTALLED, KioskFileset::INSTALLED, false, true, NoList },
        { "uninstall of a profile", KioskFileset::INSTALLED, KioskFileset::NOT_INSTALLED, false, true, NoList },
    };
    for (const Case& c : cases) {
        KioskServerController controller;
        gpb_kiosk::ControllerState state;
        if (c.profileOnly) {
            gpb_kiosk::ModelProfile* profile = state.add_profiles();
            profile->set_profile_id("com.example.wifi");
            profile->set_fs_id(10);
            profile->set_version(3);
        } else {
            KioskFileset* current = state.add_fileset();
            *current = item(10, c.current);
            current->set_update_available(c.updateAvailable);
        }
        KioskFileset requested = item(10, c.requested);
        requested.set_update_available(c.updateAvailable);
        controller.submitRequest(request({ requested }));

        Actions actions = analyze(controller, state);
        for (int list = Install; list < NoList; ++list) {
            const QList<KioskFileset>& got = *actions.list(list);
            if (list != c.list) {
                EXPECT_TRUE(got.isEmpty()) << c.name << ": list " << list;
                continue;
            }
            ASSERT_EQ(got.size(), 1) << c.name;
            EXPECT_EQ(got[0].fileset_revision_id(), 10u) << c.name;
            EXPECT_EQ(got[0].status(), c.requested) << c.name;
        }
    }
}

TEST(KioskServerControllerTest, RequestForAnItemInNoStateIsIgnored)
{
    bvtest::LogCapture log;
    KioskServerController controller;
    gpb_kiosk::ControllerState state;
    *state.add_fileset() = item(10, KioskFileset::NOT_INSTALLED);
    controller.submitRequest(request({ item(11, KioskFileset::INSTALLED), item(10, KioskFileset::INSTALLED) }));
    const Actions actions = analyze(controller, state);
    ASSERT_EQ(actions.install.size(), 1);
    EXPECT_EQ(actions.install[0].fileset_revision_id(), 10u);
    EXPECT_TRUE(log.has("DEBUG", "Catalog::syncWithKioskController() found a command for fileset id: 11 that is not "
                                 "in the kiosk state. Ignoring it."));
    EXPECT_EQ(controller.getOutstandingRequests().size(), 1) << "the catalog clears the queue";
}

TEST(KioskServerControllerTest, LastRequestForARevisionWins)
{
    KioskServerController controller;
    gpb_kiosk::ControllerState state;
    *state.add_fileset() = item(10, KioskFileset::INSTALLED);
    *state.add_fileset() = item(12, KioskFileset::NOT_INSTALLED);
    KioskFileset update = item(10, KioskFileset::INSTALLED);
    controller.submitRequest(request({ item(12, KioskFileset::INSTALLED), update }));
    controller.submitRequest(request({ item(10, KioskFileset::NOT_INSTALLED) }));
    const Actions actions = analyze(controller, state);
    ASSERT_EQ(actions.uninstall.size(), 1);
    EXPECT_EQ(actions.uninstall[0].fileset_revision_id(), 10u);
    ASSERT_EQ(actions.install.size(), 1) << "the other item of the first request stays";
    EXPECT_EQ(actions.install[0].fileset_revision_id(), 12u);
}

TEST(KioskServerControllerTest, LogoutIsTakenFromTheActiveUserOrWhileNobodyIsLoggedIn)
{
    struct Case {
        std::optional<QString> console;
        const char* eventUser;
        bool loggedOut;
        bool flag;
    };
    const Case cases[] = {
        { QStringLiteral("anna"), "anna", true, true },
        { std::nullopt, "anna", true, true },
        { QStringLiteral("loginwindow"), "ben", true, true },
        { QStringLiteral("anna"), "ben", true, false },
        { QStringLiteral("anna"), "Anna", true, false },
        { QStringLiteral("anna"), "", true, false },
        { QStringLiteral("anna"), "anna", false, false },
    };
    for (const Case& c : cases) {
        useConsoleUser(c.console);
        KioskServerController controller;
        gpb_kiosk::Request logout = request({}, c.eventUser);
        logout.set_has_logged_out(c.loggedOut);
        logout.add_filesets_to_modify()->set_fileset_revision_id(10);
        controller.submitRequest(logout);
        analyze(controller, gpb_kiosk::ControllerState());
        EXPECT_EQ(controller.userLoggedOut(), c.flag)
            << c.console.value_or("nobody").toStdString() << " / " << c.eventUser << " / " << c.loggedOut;
    }

    // Not cleared by the queue's clearing, nor by a later analysis that would not set it, while
    // the session lasts (its user logged out: nobody at the console); it ends when another user
    // takes the console, for good.
    useConsoleUser(QStringLiteral("anna"));
    KioskServerController controller;
    gpb_kiosk::Request logout = request({}, "anna");
    logout.set_has_logged_out(true);
    controller.submitRequest(logout);
    analyze(controller, gpb_kiosk::ControllerState());
    controller.clearOutstandingRequests();
    useConsoleUser(std::nullopt);
    analyze(controller, gpb_kiosk::ControllerState());
    EXPECT_TRUE(controller.userLoggedOut());
    useConsoleUser(QStringLiteral("ben"));
    EXPECT_FALSE(controller.userLoggedOut());
    controller.submitRequest(logout);
    analyze(controller, gpb_kiosk::ControllerState());
    EXPECT_FALSE(controller.userLoggedOut()) << "anna's report is not ben's";
    controller.clearOutstandingRequests();
    useConsoleUser(std::nullopt);
    analyze(controller, gpb_kiosk::ControllerState());
    EXPECT_FALSE(controller.userLoggedOut()) << "the ended session's report does not come back";

    // A report with nobody at the console ends when someone logs in.
    KioskServerController unattended;
    gpb_kiosk::Request loginWindow;
    loginWindow.set_has_logged_out(true);
    unattended.submitRequest(loginWindow);
    analyze(unattended, gpb_kiosk::ControllerState());
    EXPECT_TRUE(unattended.userLoggedOut());
    useConsoleUser(QStringLiteral("anna"));
    EXPECT_FALSE(unattended.userLoggedOut());
}

TEST(KioskServerControllerTest, EachUsersRequestsAreBoundApartAndARepeatedLogoutIsNotQueued)
{
    KioskServerController controller;
    bvtest::LogCapture log(WARN);
    gpb_kiosk::Request install = request({ item(7, KioskFileset::INSTALLED) }, "anna");
    controller.submitRequest(install);
    // Another user's flood: its own logouts once, its own changes up to the bound.
    gpb_kiosk::Request logout = request({}, "ben");
    logout.set_has_logged_out(true);
    for (int round = 0; round < 3 * KioskServerController::kMaxOutstandingRequests; ++round) {
        controller.submitRequest(logout);
        controller.submitRequest(request({ item(quint32(100 + round), KioskFileset::INSTALLED) }, "ben"));
    }
    const QList<gpb_kiosk::Request> queued = controller.getOutstandingRequests();
    EXPECT_EQ(queued.size(), KioskServerController::kMaxOutstandingRequests + 1);
    EXPECT_EQ(queued.first().logged_in_user_name(), "anna") << "anna's install stays first";
    EXPECT_LE(std::count_if(queued.cbegin(), queued.cend(),
                            [](const gpb_kiosk::Request& queuedRequest) {
                                return queuedRequest.filesets_to_modify_size() == 0;
                            }),
              1)
        << "ben's logout is queued at most once";
    EXPECT_EQ(log.messagesOf("WARN").size(), 1);
}

TEST(KioskServerControllerTest, ListsHoldTheDaemonsOwnEntriesNotTheClientsCopies)
{
    KioskServerController controller;
    gpb_kiosk::ControllerState state;
    KioskFileset offered = item(10, KioskFileset::NOT_INSTALLED);
    offered.set_version(3);
    offered.set_fileset_id(100);
    offered.set_trigger_association_id(5);
    offered.set_distance(1);
    offered.mutable_kiosk_info()->set_title("Office");
    offered.set_error_message("earlier failure");
    gpb_kiosk::KioskFilesetDependency* dependency = offered.add_dependencies();
    dependency->set_fileset_revision_id(11);
    dependency->set_version(1);
    *state.add_fileset() = offered;
    KioskFileset installed = offered;
    installed.set_fileset_revision_id(12);
    installed.set_status(KioskFileset::INSTALLED);
    *state.add_fileset() = installed;
    KioskFileset upToDate = installed;
    upToDate.set_fileset_revision_id(13);
    *state.add_fileset() = upToDate;
    gpb_kiosk::ModelProfile* profile = state.add_profiles();
    profile->set_profile_id("com.example.vpn");
    profile->set_fs_id(20);
    profile->set_version(4);

    // What a forging client sends for each: other dependencies, fileset id, version, deadline
    // and title, and an update that the kiosk does not offer.
    const auto forged = [](KioskFileset fileset, const char* errorMessage) {
        fileset.set_version(9);
        fileset.set_fileset_id(555);
        fileset.set_trigger_association_id(77);
        fileset.set_reboot_deadline_date(123);
        fileset.set_update_available(true);
        fileset.mutable_kiosk_info()->set_title("Something else");
        fileset.clear_dependencies();
        for (quint32 revision : { 98u, 99u }) {
            gpb_kiosk::KioskFilesetDependency* injected = fileset.add_dependencies();
            injected->set_fileset_revision_id(revision);
            injected->set_version(1);
        }
        if (errorMessage)
            fileset.set_error_message(errorMessage);
        else
            fileset.clear_error_message();
        return fileset;
    };
    controller.submitRequest(request({ forged(item(10, KioskFileset::INSTALLED), nullptr),
                                       forged(item(12, KioskFileset::INSTALL_FAILED), "Disk full"),
                                       forged(item(13, KioskFileset::INSTALLED), nullptr),
                                       forged(item(20, KioskFileset::INSTALL_FAILED), "Profile refused") }));
    const Actions actions = analyze(controller, state);

    KioskFileset expectedInstall = offered;
    expectedInstall.set_status(KioskFileset::INSTALLED);
    ASSERT_EQ(actions.install.size(), 1) << "an update the kiosk does not offer installs nothing";
    EXPECT_TRUE(MessageDifferencer::Equals(actions.install[0], expectedInstall)) << actions.install[0].DebugString();

    ASSERT_EQ(actions.failed.size(), 2);
    KioskFileset expectedFailure = installed;
    expectedFailure.set_status(KioskFileset::INSTALL_FAILED);
    expectedFailure.set_error_message("Disk full");
    EXPECT_TRUE(MessageDifferencer::Equals(actions.failed[0], expectedFailure)) << actions.failed[0].DebugString();
    KioskFileset expectedProfile = item(20, KioskFileset::INSTALL_FAILED);
    expectedProfile.set_version(4);
    expectedProfile.set_error_message("Profile refused");
    EXPECT_TRUE(MessageDifferencer::Equals(actions.failed[1], expectedProfile)) << actions.failed[1].DebugString();
    EXPECT_TRUE(actions.uninstall.isEmpty());
    EXPECT_TRUE(actions.reinstall.isEmpty());
    EXPECT_TRUE(actions.enrolmentMissing.isEmpty());
}

TEST(KioskServerControllerTest, FailureWithoutAMessageCarriesNone)
{
    KioskServerController controller;
    gpb_kiosk::ControllerState state;
    KioskFileset offered = item(10, KioskFileset::DOWNLOADING);
    offered.set_error_message("earlier failure");
    *state.add_fileset() = offered;
    controller.submitRequest(request({ item(10, KioskFileset::INSTALL_FAILED) }));
    const Actions actions = analyze(controller, state);
    ASSERT_EQ(actions.failed.size(), 1);
    EXPECT_FALSE(actions.failed[0].has_error_message()) << "the message is the client's, also when it has none";
}

TEST(KioskServerControllerTest, FilesetWithIdAndUpdateFileset)
{
    KioskServerController controller;
    gpb_kiosk::ControllerState state;
    KioskFileset first = item(10, KioskFileset::DOWNLOADING);
    first.set_version(3);
    first.add_dependencies()->set_fileset_revision_id(11);
    *state.add_fileset() = first;
    *state.add_fileset() = item(10, KioskFileset::INSTALLED);
    controller.setCurrentControllerState(state);

    EXPECT_TRUE(MessageDifferencer::Equals(controller.filesetWithId(10), first)) << "the first item of the revision";
    try {
        controller.filesetWithId(12);
        ADD_FAILURE() << "no exception";
    } catch (const NoFilesetException& error) {
        EXPECT_STREQ(error.what(), "Unable to find a fileset with that id");
    }

    int stateChanges = 0;
    QList<KioskFileset> updates;
    QObject::connect(&controller, &KioskServerController::stateChanged, [&] { ++stateChanges; });
    QObject::connect(&controller, &KioskServerController::statusUpdated,
                     [&](const KioskFileset& fileset) { updates.append(fileset); });
    KioskFileset change = item(10, KioskFileset::INSTALLING);
    change.set_progress(0.5f);
    change.add_dependencies()->set_fileset_revision_id(12);
    controller.updateFileset(change);
    controller.updateFileset(item(14, KioskFileset::INSTALLED));

    KioskFileset merged = first;
    merged.set_status(KioskFileset::INSTALLING);
    merged.set_progress(0.5f);
    merged.add_dependencies()->set_fileset_revision_id(12);
    ASSERT_EQ(updates.size(), 1);
    EXPECT_TRUE(MessageDifferencer::Equals(updates[0], merged)) << updates[0].DebugString();
    EXPECT_TRUE(MessageDifferencer::Equals(controller.currentState().fileset(0), merged));
    EXPECT_EQ(controller.currentState().fileset(1).status(), KioskFileset::INSTALLED) << "only the first is merged";
    EXPECT_EQ(stateChanges, 0);
}

TEST(KioskServerControllerTest, ShouldRebootSignalsOnlyAChange)
{
    KioskServerController controller;
    int changes = 0;
    QObject::connect(&controller, &KioskServerController::stateChanged, [&] { ++changes; });
    controller.QAsetShouldReboot(false);
    EXPECT_EQ(changes, 0);
    controller.QAsetShouldReboot(true);
    controller.QAsetShouldReboot(true);
    EXPECT_EQ(changes, 1);
    controller.setRebootFsInstallationStarted();
    EXPECT_EQ(changes, 1);
    controller.QAsetShouldReboot(false);
    EXPECT_FALSE(controller.currentState().should_reboot());
    EXPECT_EQ(changes, 2);
}

} // namespace
