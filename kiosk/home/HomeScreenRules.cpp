#include "kiosk/home/HomeScreenRules.h"

#include <algorithm>

namespace kiosk {

bool countsAsInstalled(FilesetStatus status)
{
    switch (status) {
    case FilesetStatus::installed:
    case FilesetStatus::pendingUninstallation:
    case FilesetStatus::uninstallationRequestSent:
    case FilesetStatus::uninstallationError:
        return true;
    default:
        return false;
    }
}

QList<FilesetModel> sortNotInstalledUpdatesToTheTop(QList<FilesetModel> items)
{
    const auto isUninstalledUpdate = [](const FilesetModel& item) {
        return item.type == FilesetType::update && !countsAsInstalled(item.status());
    };
    // The lower-cased titles once, not at every comparison.
    QList<std::pair<QString, qsizetype>> keys;
    keys.reserve(items.size());
    for (qsizetype index = 0; index < items.size(); ++index)
        keys.append({ items.at(index).title.toLower(), index });
    std::stable_sort(keys.begin(), keys.end(), [&items, &isUninstalledUpdate](const auto& a, const auto& b) {
        const bool firstA = isUninstalledUpdate(items.at(a.second));
        const bool firstB = isUninstalledUpdate(items.at(b.second));
        if (firstA != firstB)
            return firstA;
        // QString's operator< compares UTF-16 code units.
        return a.first < b.first;
    });
    QList<FilesetModel> sorted;
    sorted.reserve(items.size());
    for (const auto& key : std::as_const(keys))
        sorted.append(std::move(items[key.second]));
    return sorted;
}

bool isTrayIconWanted(const std::optional<protocol::ControllerState>& state, bool catalogueEmpty, bool lockedFlag)
{
    if (state && state->enrolled != true)
        return false;
    const bool missing = state && state->trackingState == protocol::TrackingState::missing;
    return !catalogueEmpty || lockedFlag || missing;
}

std::optional<ConnectionStatus> noConnectionBannerStatus(const std::optional<protocol::ControllerState>& state,
                                                         ConnectionStatus status)
{
    if (status == ConnectionStatus::notConnectedToBVCLD)
        return status;
    if (state && state->enrolled != true)
        return ConnectionStatus::notConnected;
    if (status != ConnectionStatus::connected)
        return status;
    return std::nullopt;
}

SplitSizes::Layout SplitSizes::compute(int width, std::optional<int> currentSidebar, std::optional<int> currentList,
                                       int handle)
{
    double sidebar = currentSidebar.value_or(kSidebarMinimum);
    double list = currentList ? double(*currentList) : width / 2.0;
    if (m_lastWidth && *m_lastWidth > 0 && width != *m_lastWidth) {
        const double scale = double(width) / *m_lastWidth;
        sidebar *= scale;
        list *= scale;
    }
    Layout layout;
    layout.created = !m_created;
    m_created = true;
    layout.listMinimum = width / 2;
    if (width > 0)
        m_lastWidth = width;

    // The areas fill the width: a total that is too large or too small changes the list area;
    // then each area gets its minimum back, the sidebar first.
    const double available = std::max(0, width - handle);
    list += available - (sidebar + list);
    if (sidebar < layout.sidebarMinimum) {
        list -= layout.sidebarMinimum - sidebar;
        sidebar = layout.sidebarMinimum;
    }
    list = std::max<double>(list, layout.listMinimum);
    layout.sidebar = int(sidebar + 0.5);
    layout.list = int(list + 0.5);
    return layout;
}

int catalogueColumns(int width)
{
    if (width < 768)
        return 1;
    if (width < 1024)
        return 2;
    if (width < 1664)
        return 3;
    return 4;
}

int catalogueGridWidth(int width)
{
    return width >= 1664 ? std::min(width, 1668) : width;
}

} // namespace kiosk
