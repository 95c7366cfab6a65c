#pragma once

// The status the kiosk shows for a catalogue item, the map from the daemon's status to it, and
// the sets of error statuses.

#include "kiosk/protocol/BvcldProtocolTypes.h"

#include <QString>

#include <array>
#include <span>

namespace kiosk {

enum class FilesetStatus {
    uninitialized,
    installed,
    notInstalled,
    installationError,
    uninstallationError,
    timeout,
    pendingInstallation,
    pendingUninstallation,
    installationRequestSent,
    uninstallationRequestSent,
    appStoreFatalError,
    appStoreNotEnoughLicenses,
    appStoreNoVppToken,
    appStoreAssetNotDeviceAssignable,
    mdmEnrollmentMissing,
    invalid,
    appStoreNoVppUser,
    appStoreVppUserNotAssociated,
    appStoreVppUserIsRetired,
};

// "FilesetStatus.installed".
QString toText(FilesetStatus status);

// The daemon's status of an item to the one shown; notInstalled for a status without an entry.
FilesetStatus filesetStatusFromKiosk(protocol::KioskFilesetStatus status);

// The map itself, one row per daemon status.
struct FilesetStatusMapEntry {
    protocol::KioskFilesetStatus daemonStatus;
    FilesetStatus status;
};
std::span<const FilesetStatusMapEntry> filesetStatusMap();

// In this order: invalid, mdmEnrollmentMissing, appStoreAssetNotDeviceAssignable,
// appStoreNoVppToken, appStoreNotEnoughLicenses, appStoreFatalError, appStoreNoVppUser,
// appStoreVppUserNotAssociated, appStoreVppUserIsRetired, installationError.
std::span<const FilesetStatus> installErrorStatuses();
// installErrorStatuses, then uninstallationError and timeout.
std::span<const FilesetStatus> allErrorStatuses();

bool isInstallErrorStatus(FilesetStatus status);
bool isErrorStatus(FilesetStatus status);

} // namespace kiosk
