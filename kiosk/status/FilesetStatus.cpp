#include "kiosk/status/FilesetStatus.h"

#include <algorithm>

namespace kiosk {

using protocol::KioskFilesetStatus;

QString toText(FilesetStatus status)
{
    static const std::array<QLatin1String, 19> names {
        QLatin1String("uninitialized"),
        QLatin1String("installed"),
        QLatin1String("notInstalled"),
        QLatin1String("installationError"),
        QLatin1String("uninstallationError"),
        QLatin1String("timeout"),
        QLatin1String("pendingInstallation"),
        QLatin1String("pendingUninstallation"),
        QLatin1String("installationRequestSent"),
        QLatin1String("uninstallationRequestSent"),
        QLatin1String("appStoreFatalError"),
        QLatin1String("appStoreNotEnoughLicenses"),
        QLatin1String("appStoreNoVppToken"),
        QLatin1String("appStoreAssetNotDeviceAssignable"),
        QLatin1String("mdmEnrollmentMissing"),
        QLatin1String("invalid"),
        QLatin1String("appStoreNoVppUser"),
        QLatin1String("appStoreVppUserNotAssociated"),
        QLatin1String("appStoreVppUserIsRetired"),
    };
    const auto index = static_cast<size_t>(status);
    return QStringLiteral("FilesetStatus.") + (index < names.size() ? QString(names[index]) : QString::number(index));
}

std::span<const FilesetStatusMapEntry> filesetStatusMap()
{
    static constexpr std::array<FilesetStatusMapEntry, 23> map { {
        { KioskFilesetStatus::notInstalled, FilesetStatus::notInstalled },
        { KioskFilesetStatus::waitingForInstallation, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::downloading, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::installing, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::reinstall, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::appStoreNoLicenseNeeded, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::appStoreInstalling, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::waitingForDownload, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::mdmOsUpdatePreparing, FilesetStatus::pendingInstallation },
        { KioskFilesetStatus::installed, FilesetStatus::installed },
        { KioskFilesetStatus::appStoreInstalled, FilesetStatus::installed },
        { KioskFilesetStatus::uninstalling, FilesetStatus::pendingUninstallation },
        { KioskFilesetStatus::installFailed, FilesetStatus::installationError },
        { KioskFilesetStatus::appStoreLicenseAssociated, FilesetStatus::notInstalled },
        { KioskFilesetStatus::appStoreVppUserNotAssociated, FilesetStatus::appStoreVppUserNotAssociated },
        { KioskFilesetStatus::appStoreFatalError, FilesetStatus::appStoreFatalError },
        { KioskFilesetStatus::appStoreNotEnoughLicenses, FilesetStatus::appStoreNotEnoughLicenses },
        { KioskFilesetStatus::appStoreNoVppUser, FilesetStatus::appStoreNoVppUser },
        { KioskFilesetStatus::appStoreVppUserRetired, FilesetStatus::appStoreVppUserIsRetired },
        { KioskFilesetStatus::appStoreNoVppToken, FilesetStatus::appStoreNoVppToken },
        { KioskFilesetStatus::appStoreAssetNotDeviceAssignable, FilesetStatus::appStoreAssetNotDeviceAssignable },
        { KioskFilesetStatus::mdmEnrollmentMissing, FilesetStatus::mdmEnrollmentMissing },
        { KioskFilesetStatus::invalid, FilesetStatus::invalid },
    } };
    return map;
}

FilesetStatus filesetStatusFromKiosk(KioskFilesetStatus status)
{
    for (const FilesetStatusMapEntry& entry : filesetStatusMap()) {
        if (entry.daemonStatus == status)
            return entry.status;
    }
    return FilesetStatus::notInstalled;
}

namespace {

constexpr std::array<FilesetStatus, 12> kAllErrorStatuses {
    FilesetStatus::invalid,
    FilesetStatus::mdmEnrollmentMissing,
    FilesetStatus::appStoreAssetNotDeviceAssignable,
    FilesetStatus::appStoreNoVppToken,
    FilesetStatus::appStoreNotEnoughLicenses,
    FilesetStatus::appStoreFatalError,
    FilesetStatus::appStoreNoVppUser,
    FilesetStatus::appStoreVppUserNotAssociated,
    FilesetStatus::appStoreVppUserIsRetired,
    FilesetStatus::installationError,
    FilesetStatus::uninstallationError,
    FilesetStatus::timeout,
};
constexpr size_t kInstallErrorCount = 10;

} // namespace

std::span<const FilesetStatus> installErrorStatuses()
{
    return std::span<const FilesetStatus>(kAllErrorStatuses).first(kInstallErrorCount);
}

std::span<const FilesetStatus> allErrorStatuses()
{
    return kAllErrorStatuses;
}

bool isInstallErrorStatus(FilesetStatus status)
{
    return std::ranges::find(installErrorStatuses(), status) != installErrorStatuses().end();
}

bool isErrorStatus(FilesetStatus status)
{
    return std::ranges::find(allErrorStatuses(), status) != allErrorStatuses().end();
}

} // namespace kiosk
