#pragma once

// The catalogue screen's rules as plain functions: the order of the items, when the tray icon is
// wanted, when the no-connection banner shows, the sizes of the split view, the columns of the
// card grid, and which of several overlapping refreshes may write its result.

#include "kiosk/api/ServerApi.h"
#include "kiosk/models/FilesetModels.h"
#include "kiosk/protocol/BvcldProtocolTypes.h"

#include <QList>

#include <optional>

namespace kiosk {

// Installed as the catalogue's order counts it: installed, or on the way out of it.
bool countsAsInstalled(FilesetStatus status);

// Updates that are not installed first; otherwise by title, both lower-cased, compared character
// code by character code. Items that compare equal keep their order.
QList<FilesetModel> sortNotInstalledUpdatesToTheTop(QList<FilesetModel> items);

// Whether the tray icon is wanted: never on a device that a state says is not enrolled;
// otherwise when the catalogue has items, the last read found the device locked, or the state
// says it is missing.
bool isTrayIconWanted(const std::optional<protocol::ControllerState>& state, bool catalogueEmpty, bool lockedFlag);

// The status the no-connection banner shows; none when it is not shown. A state that says the
// device is not enrolled shows it with notConnected.
std::optional<ConnectionStatus> noConnectionBannerStatus(const std::optional<protocol::ControllerState>& state,
                                                         ConnectionStatus status);

// The sizes of the split view's two areas, recomputed at every layout from the width W: the
// sidebar keeps its size (256 at first), the list its size (W/2 at first), both rescaled when W
// changed since the last computation. The window is laid out before it is first shown, at a
// width of 0: no zero width is recorded, and nothing is rescaled from one.
class SplitSizes {
public:
    static constexpr int kSidebarMinimum = 256;

    struct Layout {
        int sidebar = 0;
        int list = 0;
        int sidebarMinimum = kSidebarMinimum;
        int listMinimum = 0;
        // The first computation: the areas are made with these sizes.
        bool created = false;
    };

    // current*: the areas' sizes now (none before they exist); handle: the divider's thickness.
    Layout compute(int width, std::optional<int> currentSidebar, std::optional<int> currentList, int handle = 0);

    // The width of the last computation that recorded one.
    std::optional<int> lastWidth() const { return m_lastWidth; }

private:
    std::optional<int> m_lastWidth;
    bool m_created = false;
};

// The card grid at a list width W: 1 column below 768, 2 below 1024, 3 below 1664, else 4.
int catalogueColumns(int width);
// The grid's own width: the whole width, at most 1668 once there are four columns.
int catalogueGridWidth(int width);

// Numbers the refreshes: only the one begun last may write its result.
class RefreshGenerations {
public:
    int begin() { return ++m_current; }
    bool isCurrent(int generation) const { return generation == m_current; }

private:
    int m_current = 0;
};

} // namespace kiosk
