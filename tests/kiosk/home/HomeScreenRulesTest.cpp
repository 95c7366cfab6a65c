#include "kiosk/home/HomeScreenRules.h"

#include <gtest/gtest.h>

using namespace kiosk;

namespace {

FilesetModel item(const QString& title, FilesetType type, FilesetStatus status)
{
    FilesetModel model;
    model.title = title;
    model.type = type;
    model.statusModel = std::make_shared<FilesetInstallationStatusModel>();
    model.statusModel->updateStatus(status, std::nullopt);
    return model;
}

QStringList titles(const QList<FilesetModel>& items)
{
    QStringList result;
    for (const FilesetModel& model : items)
        result.append(model.title);
    return result;
}

TEST(HomeScreenRulesTest, UpdatesNotInstalledComeFirstThenEverythingByLowerCasedTitle)
{
    const QList<FilesetModel> items = {
        item("zebra", FilesetType::app, FilesetStatus::notInstalled),
        item("Beta update", FilesetType::update, FilesetStatus::notInstalled),
        // Installed, or on the way out of it: takes its place by title.
        item("Installed update", FilesetType::update, FilesetStatus::installed),
        item("leaving update", FilesetType::update, FilesetStatus::pendingUninstallation),
        item("failed removal", FilesetType::update, FilesetStatus::uninstallationError),
        // Pending or failed installations still count as not installed.
        item("alpha update", FilesetType::update, FilesetStatus::installationError),
        item("Apple", FilesetType::app, FilesetStatus::installed),
        // Code units of the lower-cased titles: "_" before letters, "é" after "z".
        item("_underscore", FilesetType::book, FilesetStatus::notInstalled),
        item("Éclair", FilesetType::profile, FilesetStatus::notInstalled),
    };
    EXPECT_EQ(titles(sortNotInstalledUpdatesToTheTop(items)),
              QStringList({ "alpha update", "Beta update", "_underscore", "Apple", "failed removal",
                            "Installed update", "leaving update", "zebra", "Éclair" }));
}

TEST(HomeScreenRulesTest, TheTrayIconIsWantedOnlyOnAnEnrolledDeviceWithSomethingToShow)
{
    struct Case {
        const char* what;
        bool hasState;
        bool enrolled;
        protocol::TrackingState tracking;
        bool empty;
        bool locked;
        bool wanted;
    };
    const QList<Case> cases = {
        { "no state yet, items", false, false, protocol::TrackingState::untracked, false, false, true },
        { "no state yet, nothing", false, false, protocol::TrackingState::untracked, true, false, false },
        { "enrolled with items", true, true, protocol::TrackingState::tracked, false, false, true },
        { "enrolled, empty, tracked", true, true, protocol::TrackingState::tracked, true, false, false },
        { "enrolled, empty, locked", true, true, protocol::TrackingState::untracked, true, true, true },
        { "enrolled, empty, missing", true, true, protocol::TrackingState::missing, true, false, true },
        { "not enrolled with items", true, false, protocol::TrackingState::tracked, false, false, false },
        { "not enrolled, locked and missing", true, false, protocol::TrackingState::missing, false, true, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<protocol::ControllerState> state;
        if (c.hasState) {
            state.emplace();
            state->enrolled = c.enrolled;
            state->trackingState = c.tracking;
        }
        EXPECT_EQ(isTrayIconWanted(state, c.empty, c.locked), c.wanted);
    }
}

TEST(HomeScreenRulesTest, TheBannerShowsTheLinkThatIsDownOrNotConnectedOnADeviceNotEnrolled)
{
    using S = ConnectionStatus;
    struct Case {
        const char* what;
        bool hasState;
        std::optional<bool> enrolled;
        S status;
        std::optional<S> banner;
    };
    const QList<Case> cases = {
        { "connected and enrolled", true, true, S::connected, std::nullopt },
        { "no state", false, std::nullopt, S::notConnected, S::notConnected },
        { "daemon link down", true, true, S::notConnectedToBVCLD, S::notConnectedToBVCLD },
        { "not enrolled though connected", true, false, S::connected, S::notConnected },
        { "enrolment unknown", true, std::nullopt, S::connected, S::notConnected },
        { "not enrolled and link down", true, false, S::notConnectedToBVCLD, S::notConnectedToBVCLD },
        { "no state and link down", false, std::nullopt, S::notConnectedToBVCLD, S::notConnectedToBVCLD },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<protocol::ControllerState> state;
        if (c.hasState) {
            state.emplace();
            state->enrolled = c.enrolled;
        }
        EXPECT_EQ(noConnectionBannerStatus(state, c.status), c.banner);
    }
}

TEST(HomeScreenRulesTest, SplitSizesSurviveAFirstLayoutAtWidthZeroAndFollowTheWidthAfterwards)
{
    SplitSizes sizes;
    // The hidden window's first layout.
    SplitSizes::Layout layout = sizes.compute(0, std::nullopt, std::nullopt, 2);
    EXPECT_TRUE(layout.created);
    EXPECT_EQ(layout.sidebar, 256);
    EXPECT_FALSE(sizes.lastWidth().has_value());

    // Shown at 1280: the areas are what the zero-width split left, and nothing is divided by 0.
    layout = sizes.compute(1280, 0, 0, 2);
    EXPECT_FALSE(layout.created);
    EXPECT_EQ(layout.sidebar, 256);
    EXPECT_EQ(layout.list, 1280 - 2 - 256);
    EXPECT_EQ(layout.listMinimum, 640);
    EXPECT_EQ(sizes.lastWidth(), 1280);

    // The user widens the sidebar; a wider window scales both areas.
    layout = sizes.compute(2560, 400, 1280 - 2 - 400, 2);
    EXPECT_EQ(layout.sidebar, 800);
    EXPECT_EQ(layout.list, 2560 - 2 - 800);
    EXPECT_EQ(layout.listMinimum, 1280);

    // The same width keeps the sizes; a total that is too large shrinks the list.
    layout = sizes.compute(2560, 800, 3000, 2);
    EXPECT_EQ(layout.sidebar, 800);
    EXPECT_EQ(layout.list, 2560 - 2 - 800);

    // Narrower than the minimums allow: the sidebar keeps 256 and the list half the width.
    layout = sizes.compute(600, 800, 1758, 2);
    EXPECT_EQ(layout.sidebar, 256);
    EXPECT_EQ(layout.list, 342);
}

TEST(HomeScreenRulesTest, TheGridHasOneToFourColumnsByWidthAndIsAtMost1668Wide)
{
    const QList<std::pair<int, int>> columns = {
        { 0, 1 }, { 767, 1 }, { 768, 2 }, { 1023, 2 }, { 1024, 3 }, { 1663, 3 }, { 1664, 4 }, { 3000, 4 },
    };
    for (const auto& [width, expected] : columns)
        EXPECT_EQ(catalogueColumns(width), expected) << width;
    EXPECT_EQ(catalogueGridWidth(1663), 1663);
    EXPECT_EQ(catalogueGridWidth(1664), 1664);
    EXPECT_EQ(catalogueGridWidth(1668), 1668);
    EXPECT_EQ(catalogueGridWidth(2500), 1668);
}

} // namespace
