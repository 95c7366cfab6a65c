#pragma once

// Why an installation failed, as the failed-installation and licence dialogs tell it, and
// whether a retry is offered.

#include "kiosk/models/FilesetModels.h"

#include <QString>

#include <optional>

class QObject;

namespace kiosk {

struct InstallationErrorMessage {
    QString title;
    QString description;
    // Only for the volume-purchase user cases.
    std::optional<QString> note;

    bool operator==(const InstallationErrorMessage&) const = default;
};

// The message for the item's installabilities and current status, in the context's language;
// none for a status without one (installed, not installed, pending, a failed uninstall, a
// time-out).
std::optional<InstallationErrorMessage> getErrorMessage(const FilesetModelBase& item, const QObject* context);

// The status is installationError, invalid or appStoreFatalError, and no dependency stands in the
// way.
bool isRetryStatus(const FilesetModelBase& item);

// The statuses announced by the failed-installation dialog, and by the licence dialog.
bool opensInstallationFailedModal(FilesetStatus status);
bool opensVppLicenseNeededModal(FilesetStatus status);

} // namespace kiosk
