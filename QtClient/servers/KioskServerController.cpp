#include "QtClient/servers/KioskServerController.h"

#include "core/foundation/DLog.h"
#include "core/system/LoggedOnUsers.h"

#include <google/protobuf/util/message_differencer.h>

#include <QCoreApplication>
#include <QHash>
#include <QMap>

#include <algorithm>
#include <cmath>

using gpb_kiosk::KioskFileset;
using gpb_kiosk::ModelProfile;
using google::protobuf::util::MessageDifferencer;

namespace {

// Equal numbers; a NaN differs from everything.
bool sameValue(double a, double b)
{
    return !std::isnan(a) && !std::isnan(b) && a == b;
}

} // namespace

KioskServerController::KioskServerController() = default;

KioskServerController::~KioskServerController() = default;

void KioskServerController::clearOutstandingRequests()
{
    m_outstandingRequests.clear();
    m_queuedPerUser.clear();
    m_dropLogged = false;
}

bool KioskServerController::userLoggedOut() const
{
    if (!m_userLoggedOut)
        return false;
    // The report holds for the session it was made in: until someone else takes the console.
    const QString activeUser = BV::LoggedOnUsers::activeUser();
    return activeUser.isEmpty() || activeUser == m_loggedOutSession;
}

void KioskServerController::setCurrentControllerState(const gpb_kiosk::ControllerState& state)
{
    if (MessageDifferencer::Equals(state, m_state))
        return;
    m_state = state;
    emit stateChanged(m_state);
    DLOG(TRACE, "KioskServerController emitted new state (setCurrentControllerState) with %1 items",
         m_state.fileset_size());
}

gpb_kiosk::KioskFileset KioskServerController::filesetWithId(unsigned int revisionId) const
{
    for (const KioskFileset& item : m_state.fileset()) {
        if (item.fileset_revision_id() == revisionId)
            return item;
    }
    throw NoFilesetException();
}

void KioskServerController::updateFileset(const gpb_kiosk::KioskFileset& item)
{
    for (KioskFileset& entry : *m_state.mutable_fileset()) {
        if (entry.fileset_revision_id() != item.fileset_revision_id())
            continue;
        entry.MergeFrom(item);
        const KioskFileset merged = entry;
        emit statusUpdated(merged);
        return;
    }
}

void KioskServerController::analyzeRequestsAndDetermineActions(const gpb_kiosk::ControllerState& state,
                                                               QList<KioskFileset>& installList,
                                                               QList<KioskFileset>& uninstallList,
                                                               QList<KioskFileset>& reinstallList,
                                                               QList<KioskFileset>& failedList,
                                                               QList<KioskFileset>& enrolmentMissingList)
{
    static const QString kFunction = QStringLiteral(
        "void KioskServerController::analyzeRequestsAndDetermineActions(const gpb_kiosk::ControllerState &, "
        "QList<gpb_kiosk::KioskFileset> &, QList<gpb_kiosk::KioskFileset> &, QList<gpb_kiosk::KioskFileset> &, "
        "QList<gpb_kiosk::KioskFileset> &, QList<gpb_kiosk::KioskFileset> &)");

    if (m_userLoggedOut && !userLoggedOut()) {
        DLOG(INFO, "KioskServerController: the session of the logout report has ended");
        m_userLoggedOut = false;
    }
    // The last request for a revision wins.
    QMap<quint32, KioskFileset> requested;
    const QList<gpb_kiosk::Request> requests = m_outstandingRequests;
    for (const gpb_kiosk::Request& request : requests) {
        const QString activeUser = BV::LoggedOnUsers::activeUser();
        const QString eventUser = QString::fromStdString(request.logged_in_user_name());
        DLOG(TRACE, "[%1] ActiveUser: %2, EventUser: %3", kFunction, activeUser, eventUser);
        if (request.has_logged_out() && (activeUser.isEmpty() || activeUser == eventUser)) {
            m_userLoggedOut = true;
            m_loggedOutSession = activeUser;
        }
        for (const KioskFileset& item : request.filesets_to_modify())
            requested.insert(item.fileset_revision_id(), item);
    }
    if (requested.isEmpty())
        return;

    QHash<quint32, const KioskFileset*> current;
    for (const KioskFileset& entry : state.fileset())
        current.insert(entry.fileset_revision_id(), &entry);
    QHash<quint32, const ModelProfile*> profiles;
    for (const ModelProfile& profile : state.profiles())
        profiles.insert(profile.fs_id(), &profile);

    for (const KioskFileset& request : std::as_const(requested)) {
        const quint32 revisionId = request.fileset_revision_id();
        const KioskFileset::Status target = request.status();
        // The catalog schedules work from what is appended, so that is the daemon's own entry:
        // a client cannot name dependencies, versions or deadlines the kiosk does not offer.
        KioskFileset item;
        KioskFileset::Status currentStatus = target;
        if (const KioskFileset* entry = current.value(revisionId)) {
            item = *entry;
            currentStatus = entry->status();
            if (target == KioskFileset::INSTALL_FAILED) {
                if (request.has_error_message())
                    item.set_error_message(request.error_message());
                else
                    item.clear_error_message();
            }
        } else if (const ModelProfile* profile = profiles.value(revisionId)) {
            item.set_fileset_revision_id(revisionId);
            item.set_version(profile->version());
            if (request.has_error_message())
                item.set_error_message(request.error_message());
        } else {
            DLOG(DEBUG,
                 "Catalog::syncWithKioskController() found a command for fileset id: %1 that is not in the kiosk "
                 "state. Ignoring it.",
                 revisionId);
            continue;
        }
        item.set_status(target);

        if (currentStatus == KioskFileset::MDM_ENROLLMENT_MISSING) {
            enrolmentMissingList.append(item);
        } else if (target == KioskFileset::INSTALLED || target == KioskFileset::APP_STORE_INSTALLED) {
            if (is_not_installed_status(currentStatus) || item.update_available())
                installList.append(item);
        } else if (target == KioskFileset::NOT_INSTALLED && currentStatus != KioskFileset::NOT_INSTALLED) {
            uninstallList.append(item);
        } else if (target == KioskFileset::INSTALL_FAILED) {
            failedList.append(item);
        } else if (target == KioskFileset::REINSTALL
                   && (currentStatus == KioskFileset::INSTALL_FAILED || currentStatus == KioskFileset::INSTALLED)) {
            reinstallList.append(item);
        }
    }
}

void KioskServerController::submitRequest(gpb_kiosk::Request request)
{
    const bool namesItems = request.filesets_to_modify_size() > 0;
    if (!namesItems && !request.has_logged_out())
        return;
    const QString user = QString::fromStdString(request.logged_in_user_name());
    const auto isLogoutOf = [&user](const gpb_kiosk::Request& queued) {
        return queued.filesets_to_modify_size() == 0 && queued.has_logged_out()
            && queued.logged_in_user_name() == user.toStdString();
    };
    // The same logout again changes nothing.
    if (!namesItems && std::any_of(m_outstandingRequests.cbegin(), m_outstandingRequests.cend(), isLogoutOf))
        return;
    // Between two synchronisations each user's oldest gives way to that user's newest, so no
    // user's requests push out another's.
    qsizetype& ofUser = m_queuedPerUser[user];
    if (ofUser >= kMaxOutstandingRequests) {
        const auto oldest = std::find_if(m_outstandingRequests.begin(), m_outstandingRequests.end(),
                                         [&user](const gpb_kiosk::Request& queued) {
                                             return queued.logged_in_user_name() == user.toStdString();
                                         });
        m_outstandingRequests.erase(oldest);
        --ofUser;
        if (!m_dropLogged) {
            m_dropLogged = true;
            DLOG(WARN, "KioskServerController dropped the oldest of %1 outstanding requests of user \"%2\"; more "
                       "such drops until the next synchronisation are not logged",
                 kMaxOutstandingRequests, user.left(64));
        }
    }
    ++ofUser;
    m_outstandingRequests.append(request);
    emit requestAdded(request);
}

void KioskServerController::setProgressStatusForFileset(unsigned int revisionId, FilesetStatusValue status,
                                                        unsigned int statusTime, float progress)
{
    if (m_state.fileset_size() == 0)
        return;
    const KioskFileset::Status kioskStatus = convertFilesetStatusToKioskStatus(status);
    bool changed = false;
    for (KioskFileset& item : *m_state.mutable_fileset()) {
        if (item.fileset_revision_id() != revisionId)
            continue;
        if (item.status() != kioskStatus || item.status_time() != statusTime || !sameValue(item.progress(), progress)) {
            item.set_status(kioskStatus);
            item.set_status_time(statusTime);
            item.set_progress(progress);
            changed = true;
        }
    }
    if (!changed)
        return;
    emit stateChanged(m_state);
    DLOG(TRACE, "KioskServerController emitted new state (setProgressStatusForFileset) with %1 items",
         m_state.fileset_size());
}

void KioskServerController::setRebootMessage(QString message, QString detail)
{
    const std::string messageText = message.toStdString();
    const std::string detailText = detail.toStdString();
    if (m_state.message() == messageText && m_state.message_detail() == detailText)
        return;
    m_state.set_message(messageText);
    m_state.set_message_detail(detailText);
    emitStateChanged();
}

void KioskServerController::setCurrentStatusText(QString text)
{
    const std::string value = text.toStdString();
    if (m_state.status_text() == value)
        return;
    m_state.set_status_text(value);
    emitStateChanged();
    DLOG(TRACE, "KioskServerController emitted new a status update: %1", text);
}

void KioskServerController::setRunningStatus()
{
    setCurrentStatusText(QCoreApplication::translate("KioskServerController", "Installing Software..."));
}

void KioskServerController::setCurrentProgress(double progress)
{
    if (sameValue(m_state.progress(), progress))
        return;
    m_state.set_progress(progress);
    emitStateChanged();
}

void KioskServerController::setCategoryResponse(gpb_kiosk::KioskCategoryResponse categories)
{
    // An absent list reads as the empty one.
    if (MessageDifferencer::Equals(categories, m_state.category_response()))
        return;
    *m_state.mutable_category_response() = categories;
    emitStateChanged();
}

void KioskServerController::setInviteUrl(QString url, QString organisationName)
{
    if (url.isEmpty()) {
        m_state.clear_itunes_vpp_url();
        m_state.clear_vpp_organization_name();
        return;
    }
    m_state.set_itunes_vpp_url(url.toStdString());
    m_state.set_vpp_organization_name(organisationName.toStdString());
}

void KioskServerController::setRebootFsInstallationStarted()
{
    if (m_state.should_reboot())
        return;
    m_state.set_should_reboot(true);
    emitStateChanged();
    DLOG(TRACE, "KioskServerController emitted new state (setRebootFsInstallationStarted)");
}

void KioskServerController::QAsetShouldReboot(bool value)
{
    if (m_state.should_reboot() == value)
        return;
    m_state.set_should_reboot(value);
    emitStateChanged();
}

void KioskServerController::emitStateChanged()
{
    emit stateChanged(m_state);
}

gpb_kiosk::KioskFileset_Status KioskServerController::convertFilesetStatusToKioskStatus(FilesetStatusValue status)
{
    switch (status) {
    case 1: case 5: case 6: case 9: case 11:
    case 12: case 13: case 14: case 15: case 16: case 17: case 18: case 19:
    case 22: case 23: case 24: case 25: case 26: case 30:
    case 94: case 95: case 96: case 97: case 98: case 99:
    case 112:
    case 132: case 133: case 134: case 135: case 136: case 137: case 138:
    case 210: case 220: case 299: case 666:
    case 3500: case 3501: case 3600: case 3601:
    case -149: case -52: case -51: case -50: case -32: case -7:
        return KioskFileset::NOT_INSTALLED;
    case -5:
        return KioskFileset::WAITING_FOR_INSTALLATION;
    case 2:
        return KioskFileset::DOWNLOADING;
    case 3: case 10: case 21:
        return KioskFileset::INSTALLING;
    case 4: case 7: case 2048: case 2049:
        return KioskFileset::INSTALLED;
    case 8: case 113: case 130: case 131: case 2050: case 3000: case 3001:
        return KioskFileset::INSTALL_FAILED;
    case 104:
        return KioskFileset::APP_STORE_VPP_USER_NOT_ASSOCIATED;
    case 101:
        return KioskFileset::APP_STORE_FATAL_ERROR;
    case 102:
        return KioskFileset::APP_STORE_LICENSE_ASSOCIATED;
    case 103:
        return KioskFileset::APP_STORE_NOT_ENOUGH_LICENSES;
    case 105:
        return KioskFileset::APP_STORE_NO_LICENSE_NEEDED;
    case 106:
        return KioskFileset::APP_STORE_NO_VPP_USER;
    case 107:
        return KioskFileset::APP_STORE_VPP_USER_RETIRED;
    case 108:
        return KioskFileset::APP_STORE_NO_VPP_TOKEN;
    case 109:
        return KioskFileset::APP_STORE_INSTALLED;
    case 110:
        return KioskFileset::APP_STORE_INSTALLING;
    case 111:
        return KioskFileset::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE;
    case 1024:
        return KioskFileset::WAITING_FOR_DOWNLOAD;
    case 2051:
        return KioskFileset::MDM_ENROLLMENT_MISSING;
    case 114:
        return KioskFileset::MDM_OS_UPDATE_PREPARING;
    default:
        DLOG(DEBUG, "Unexpected status %1", status);
        return KioskFileset::NOT_INSTALLED;
    }
}

FilesetStatusValue KioskServerController::convertKioskStatusToFilesetStatus(gpb_kiosk::KioskFileset_Status status)
{
    switch (status) {
    case KioskFileset::NOT_INSTALLED: return 25;
    case KioskFileset::WAITING_FOR_INSTALLATION: return -5;
    case KioskFileset::DOWNLOADING: return 2;
    case KioskFileset::INSTALLING: return 21;
    case KioskFileset::INSTALLED: return 4;
    case KioskFileset::UNINSTALLING: return 18;
    case KioskFileset::REINSTALL: return 21;
    case KioskFileset::INSTALL_FAILED: return 8;
    case KioskFileset::APP_STORE_VPP_USER_NOT_ASSOCIATED: return 104;
    case KioskFileset::APP_STORE_FATAL_ERROR: return 101;
    case KioskFileset::APP_STORE_LICENSE_ASSOCIATED: return 102;
    case KioskFileset::APP_STORE_NOT_ENOUGH_LICENSES: return 103;
    case KioskFileset::APP_STORE_NO_LICENSE_NEEDED: return 105;
    case KioskFileset::APP_STORE_NO_VPP_USER: return 106;
    case KioskFileset::APP_STORE_VPP_USER_RETIRED: return 107;
    case KioskFileset::APP_STORE_NO_VPP_TOKEN: return 108;
    case KioskFileset::APP_STORE_INSTALLED: return 109;
    case KioskFileset::APP_STORE_INSTALLING: return 110;
    case KioskFileset::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE: return 111;
    case KioskFileset::WAITING_FOR_DOWNLOAD: return 1024;
    case KioskFileset::MDM_ENROLLMENT_MISSING: return 2051;
    case KioskFileset::MDM_OS_UPDATE_PREPARING: return 114;
    default: return 11;
    }
}

bool is_not_installed_status(gpb_kiosk::KioskFileset_Status status)
{
    switch (status) {
    case KioskFileset::NOT_INSTALLED:
    case KioskFileset::INSTALL_FAILED:
    case KioskFileset::APP_STORE_VPP_USER_NOT_ASSOCIATED:
    case KioskFileset::APP_STORE_FATAL_ERROR:
    case KioskFileset::APP_STORE_NOT_ENOUGH_LICENSES:
    case KioskFileset::APP_STORE_NO_LICENSE_NEEDED:
    case KioskFileset::APP_STORE_NO_VPP_USER:
    case KioskFileset::APP_STORE_VPP_USER_RETIRED:
    case KioskFileset::APP_STORE_NO_VPP_TOKEN:
    case KioskFileset::APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE:
    case KioskFileset::MDM_ENROLLMENT_MISSING:
        return true;
    default:
        return false;
    }
}
