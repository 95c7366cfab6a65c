#pragma once

// The kiosk state that every local client sees, and the requests clients have sent since the
// last synchronisation. Main thread only; every real change of the state emits stateChanged,
// which the kiosk server pushes to its clients.

#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/foundation/StatusTexts.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <exception>

// filesetWithId found no item of that revision.
class NoFilesetException : public std::exception {
public:

    const char* what() const noexcept override { return "Unable to find a fileset with that id"; }
};

class KioskServerController : public QObject {
    Q_OBJECT

public:
    // Requests kept per user (the name a request carries) between two synchronisations; a new
    // one beyond drops that user's oldest.
    static constexpr qsizetype kMaxOutstandingRequests = 1024;

    KioskServerController();
    ~KioskServerController() override;

    // The state last published.
    const gpb_kiosk::ControllerState& currentState() const { return m_state; }

    virtual void clearOutstandingRequests();
    // Replaces the state when it differs from the current one, and signals it.
    virtual void setCurrentControllerState(const gpb_kiosk::ControllerState& state);
    // A copy of the first item of the revision; NoFilesetException when there is none.
    virtual gpb_kiosk::KioskFileset filesetWithId(unsigned int revisionId) const;
    // Merges the item into the first one of its revision and signals statusUpdated (not
    // stateChanged); nothing happens when there is none.
    virtual void updateFileset(const gpb_kiosk::KioskFileset& item);

    QList<gpb_kiosk::Request> getOutstandingRequests() const { return m_outstandingRequests; }
    // Sorts the outstanding requests against the state into what to install, uninstall,
    // reinstall, report as failed and leave to the enrolment (an item whose current status is
    // MDM_ENROLLMENT_MISSING); the last request for a revision wins, and items neither in the
    // state nor among its profiles are ignored. Only appends to the lists. An appended item is
    // the state's own entry with the requested status, never the client's copy (only a failed
    // item's error_message comes from the client); a profile-only item holds the requested
    // revision, status and error_message and the profile's version. Sets the logged-out flag
    // for a logout reported by the active user, or by anyone while nobody is logged in.
    void analyzeRequestsAndDetermineActions(const gpb_kiosk::ControllerState& state,
                                            QList<gpb_kiosk::KioskFileset>& installList,
                                            QList<gpb_kiosk::KioskFileset>& uninstallList,
                                            QList<gpb_kiosk::KioskFileset>& reinstallList,
                                            QList<gpb_kiosk::KioskFileset>& failedList,
                                            QList<gpb_kiosk::KioskFileset>& enrolmentMissingList);
    // A request reported that the active user logged out (or asked to start the installations),
    // or, with nobody at the console, that the session program's user did. It holds for the
    // session it was reported in: once another user has the console it has ended for good.
    bool userLoggedOut() const;

    // The translated "Installing Software..." as the status text.
    void setRunningStatus();
    double currentProgress() const { return m_state.progress(); }
    // Marks that a reboot installation started: should_reboot becomes true, once.
    void setRebootFsInstallationStarted();
    // Sets should_reboot, signalling a change.
    void QAsetShouldReboot(bool value);

    static gpb_kiosk::KioskFileset_Status convertFilesetStatusToKioskStatus(FilesetStatusValue status);
    static FilesetStatusValue convertKioskStatusToFilesetStatus(gpb_kiosk::KioskFileset_Status status);

signals:
    void requestAdded(gpb_kiosk::Request request);
    void statusUpdated(gpb_kiosk::KioskFileset fileset);
    void stateChanged(gpb_kiosk::ControllerState state);

public slots:
    // Queues a request that names items or reports a logout; drops any other, and a logout
    // already queued for the same user.
    virtual void submitRequest(gpb_kiosk::Request request);
    void setProgressStatusForFileset(unsigned int revisionId, FilesetStatusValue status, unsigned int statusTime,
                                     float progress);
    void setRebootMessage(QString message, QString detail);
    void setCurrentStatusText(QString text);
    void setCurrentProgress(double progress);
    void setCategoryResponse(gpb_kiosk::KioskCategoryResponse categories);
    // Reaches the clients with the next state change; an empty url clears both fields.
    void setInviteUrl(QString url, QString organisationName);

private:
    void emitStateChanged();

    QList<gpb_kiosk::Request> m_outstandingRequests;
    QHash<QString, qsizetype> m_queuedPerUser;
    bool m_dropLogged = false;
    bool m_userLoggedOut = false;
    // The console's user when the logout was reported; empty for nobody.
    QString m_loggedOutSession;
    gpb_kiosk::ControllerState m_state;
};

// True for the kiosk statuses of an item that is not installed.
bool is_not_installed_status(gpb_kiosk::KioskFileset_Status status);
