#pragma once

// The install status of one catalogue item (a fileset revision): what the screens show, the
// error text of a failure, and whether a request of this kiosk is pending. The daemon's pushed
// states feed it through updateStatus; the kiosk's own requests move it to a pending state that
// holds against the daemon's stale reports until the outcome arrives.

#include "kiosk/status/FilesetInstallability.h"
#include "kiosk/status/FilesetStatus.h"

#include <QDateTime>
#include <QHash>
#include <QString>

#include <memory>
#include <optional>

namespace kiosk {

class Translate;

class FilesetInstallationStatusModel {
public:
    FilesetStatus status() const { return m_status; }
    // notInstalled after an install or reinstall request, installed after an uninstall request.
    const std::optional<FilesetStatus>& statusBeforeRequest() const { return m_statusBeforeRequest; }
    // When this kiosk sent the pending request (UTC); none when no request is pending.
    const std::optional<QDateTime>& requestTime() const { return m_requestTime; }
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    // The last change ended a pending state: report it to the user once, then clearReportStatus.
    bool reportStatus() const { return m_reportStatus; }

    void requestInstallation();
    void requestReinstallation();
    void requestUninstallation();

    // Applies a status derived from the daemon's report.
    void updateStatus(FilesetStatus newStatus, const std::optional<QString>& errorMessage);
    // Undoes a pending request: back to the status before it.
    void resetPendingOperation();
    void clearReportStatus() { m_reportStatus = false; }

    bool isError() const;
    bool isInstallError() const;

private:
    void request(FilesetStatus before, FilesetStatus pending, bool reinstall = false);

    FilesetStatus m_status = FilesetStatus::uninitialized;
    std::optional<FilesetStatus> m_statusBeforeRequest;
    std::optional<QDateTime> m_requestTime;
    std::optional<QString> m_errorMessage;
    bool m_reportStatus = false;
    // A reinstall was asked for and the daemon has not yet reported working on it.
    bool m_reinstallNotBegun = false;
};

// The localised text of an item's error: the installability cases first, then its status.
// For a status that is no error it throws std::logic_error ("Unexpected installation error
// status " and the status).
QString getInstallationErrorMessage(const FilesetInstallationStatusModel& model,
                                    std::optional<FilesetInstallability> installability,
                                    std::optional<FilesetInstallability> uninstallability, const Translate& context);

// The status models by fileset revision id, kept for the life of the process.
class FilesetInstallationStatusAdjuster {
public:
    virtual ~FilesetInstallationStatusAdjuster() = default;

    // The item's model, created with the initial values on first use.
    std::shared_ptr<FilesetInstallationStatusModel> installationStatus(qint64 revisionId);

private:
    QHash<qint64, std::shared_ptr<FilesetInstallationStatusModel>> m_statusModels;
};

} // namespace kiosk
