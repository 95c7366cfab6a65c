// The MDM information report: what the MDM service is to install on this machine (profiles,
// OS updates, App Store apps, DDM configurations), sent when it changed, and its answer, which
// carries the licence status of the App Store filesets; failed sends wait before the next.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/settings/PrefManager.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/ClockTimer.h"
#include "core/foundation/DLog.h"
#include "core/http/DjangoService.h"
#include "core/http/JsonHelpers.h"
#include "core/http/JsonNumbers.h"
#include "core/http/NetworkReply.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <mutex>

namespace BV {

namespace {

constexpr const char* kUpdateFunction = "void BV::Catalog::updateMacMDMInformation(bool, bool)";
constexpr int kServiceUnavailable = 503;
constexpr int kNotFound = 404;
constexpr int kMaximumBackOffFactor = 10;
constexpr FilesetStatusValue kActivating = 21;
constexpr FilesetStatusValue kNotEnoughLicences = 103;

QVariant associationVariant(const bv_rest_server::Association& association)
{
    return jsonParse(toJson(association));
}

// The association of an OS update or an App Store fileset from its manifest entry.
bv_rest_server::Association manifestAssociation(bv_rest_server::Association::Type type, quint32 itemPk,
                                                const gpb_client::UserManifestFileset& entry)
{
    bv_rest_server::Association association;
    association.set_type(type);
    association.set_item_pk(itemPk);
    association.set_is_kiosk(entry.kiosk());
    association.set_version(entry.version());
    association.set_distance_to_target(entry.distance_to_target());
    association.set_association_id(entry.association_id());
    return association;
}

bool verificationRun()
{
    std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return BVSingleton<PrefManager>::instance()->verifyOnly;
}

qint32 tickleIntervalSeconds()
{
    std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return BVSingleton<PrefManager>::instance()->tickleInterval;
}

// A failed send: counts it, sets the waiting flag and, after the wait, clears it and, after a
// 503, calls resend. Returns the wait in seconds.
int startBackOff(Catalog& catalog, const NetworkReply& reply, const std::function<void()>& resend,
                 const std::function<void(int delay)>& logUnavailable, const std::function<void(int delay)>& logFailure)
{
    ++catalog._mdmReportFailures;
    int delay = reply.retryAfter();
    catalog._mdmReportWaiting = true;
    const bool unavailable = reply.statusCode == kServiceUnavailable;
    if (unavailable) {
        logUnavailable(delay);
    } else {
        delay *= std::min(catalog._mdmReportFailures, kMaximumBackOffFactor);
        logFailure(delay);
    }
    ClockTimer::singleShot(std::chrono::seconds(delay), &catalog, [&catalog, unavailable, resend] {
        catalog._mdmReportWaiting = false;
        if (unavailable)
            resend();
    });
    return delay;
}

} // namespace

// ---- macOS ---------------------------------------------------------------------------------

QVariantMap Catalog::macMDMInformation(QStringList& profileIds, QStringList& updateNames, QStringList& appNames)
{
    QVariantMap profiles;
    QVariantList updates;
    QVariantList apps;
    QVariantList configurations;
    // The entry of the revision's manifest record, a default one (kept) when it has none.
    const auto manifestEntry = [this](quint32 key, const FilesetContainer& container,
                                      const char* what) -> const gpb_client::UserManifestFileset& {
        auto found = _manifestFilesetRevisionRecords.find(key);
        if (found == _manifestFilesetRevisionRecords.end()) {
            DLOG(FATAL, "%1: %2 (fileset %3) not in manifests but in _inventory. Data sent to inventory will be default",
                 kUpdateFunction, what, container.getNameOrIdOrBoth(true));
            gpb_client::UserManifestFileset entry;
            entry.set_revision_id(key);
            found = _manifestFilesetRevisionRecords.insert(key, entry);
        }
        return *found;
    };

    const Inventory inventory = _inventory;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const quint32 key = it.key();
        FilesetContainer& container = **it;
        container.properties();
        if (container.isProfileFileset()) {
            if (!container.isActive()) {
                DLOG(TRACE, "Profile from fileset %1 is not added to MDM information, because fileset is not active yet",
                     container.getNameOrIdOrBoth(true));
                continue;
            }
            const QString profileId = container.getProfileID();
            profiles.insert(profileId, usersForProfileInstalledBy(container, kInstalledByProfilesCommand));
            profileIds.append(profileId);
        } else if (container.isMacMDMOSUpdate()) {
            const gpb_client::UserManifestFileset& entry = manifestEntry(key, container, "Update");
            bv_rest_server::Association association
                = manifestAssociation(bv_rest_server::Association_Type_OS_UPDATE, key, entry);
            if (entry.download_time() != 0)
                association.set_download_date(entry.download_time());
            if (entry.activate_time() != 0)
                association.set_active_date(entry.activate_time());
            updates.append(associationVariant(association));
            updateNames.append(QString::fromStdString(entry.fileset_name()));
        } else if (container.isMacITunesAppFileset()) {
            const gpb_client::UserManifestFileset& entry = manifestEntry(key, container, "ItunesAPP");
            bv_rest_server::Association association = manifestAssociation(
                bv_rest_server::Association_Type_ITUNES_APP, FilesetPropertyTools::getIOSAppLinkId(container.properties()),
                entry);
            if (entry.activate_time() != 0)
                association.set_active_date(entry.activate_time());
            if (entry.delete_time() != 0)
                association.set_delete_date(entry.delete_time());
            association.set_license_assignment(entry.license_assignment());
            apps.append(associationVariant(association));
            appNames.append(QString::fromStdString(entry.fileset_name()));
        } else if (container.isDDMConfiguration() && container.isActive()) {
            configurations.append(container.filesetId());
        }
    }

    return QVariantMap { { QStringLiteral("profiles"), profiles },
                         { QStringLiteral("software_updates"), updates },
                         { QStringLiteral("iTunes_apps"), apps },
                         { QStringLiteral("ddm_configurations"), configurations } };
}

void Catalog::updateMacMDMInformation(bool verify, bool second)
{
    if (_mdmReportWaiting) {
        DLOG(DEBUG, "%1 : Waiting retry time to send profiles/OS updates to MDM", kUpdateFunction);
        return;
    }
    if (!_manifestFilesetRevisionRecordsFilled) {
        DLOG(DEBUG,
             "%1 : _manifestFilesetRevisionRecords has not been populated yet (manifests not processed at this point), "
             "skip sending data to MDM, would be invalid.",
             kUpdateFunction);
        return;
    }
    QStringList profileIds;
    QStringList updateNames;
    QStringList appNames;
    const QVariantMap report = macMDMInformation(profileIds, updateNames, appNames);
    const bool requestInventory = verify || verificationRun();
    if (report == _lastMdmReport && !requestInventory && !_mdmForceSend)
        return;

    const QString separator = QStringLiteral(", ");
    DLOG(DEBUG, "Send %1 profile(s), %2 OS update(s), %3 iTunes app(s) to MDM [%4]", profileIds.join(separator),
         updateNames.join(separator), appNames.join(separator), requestInventory ? "verify" : "update");
    const NetworkReply reply = BVSingleton<DjangoService>::instance()->setMDMInformation(machineFingerprint(), report,
                                                                                         requestInventory, second ? 0 : 1);
    slotSetMDMProfileListReceived(report, reply, requestInventory, second);
}

void Catalog::slotSetMDMProfileListReceived(const QVariantMap& report, const NetworkReply& reply, bool requestInventory,
                                            bool second)
{
    const QString suffix = requestInventory ? QStringLiteral(" and request for inventory information") : QString();
    if (!reply.errorString.isEmpty()) {
        const int status = reply.statusCode;
        startBackOff(
            *this, reply, [this, requestInventory, second] { updateMacMDMInformation(requestInventory, second); },
            [&](int delay) {
                DLOG(INFO,
                     "Error %1 while sending MDM Information; will retry sending list of profiles/OS updates/iTunes "
                     "apps to be installed%2 via MDM in %3 seconds.",
                     status, suffix, delay);
            },
            [&](int delay) {
                const char* hint = status == kNotFound ? "(It could be that MDM profile is still on device while it has "
                                                         "been unenrolled on the server side)"
                                                       : "";
                DLOG(FATAL,
                     "Error %1 while sending MDM Information %2; waiting %3 seconds before allowing sending mdm info "
                     "via MDM.",
                     status, hint, delay);
            });
        return;
    }

    DLOG(DEBUG,
         "List of profiles/OS updates/iTunes apps%1 successfully sent to MDM, parsing report about creation of "
         "license associations",
         suffix);
    _mdmReportFailures = 0;
    _mdmForceSend = false;
    _lastMdmReport = report;

    bool notEnoughLicences = false;
    QVariantList answer;
    if (reply.json.typeId() == QMetaType::QVariantList)
        answer = reply.json.toList();
    else if (!reply.body.trimmed().isEmpty())
        DLOG(WARN, "The MDM information answer is not a list; no licence status taken from it");
    for (const QVariant& element : std::as_const(answer)) {
        if (element.typeId() != QMetaType::QVariantMap) {
            DLOG(WARN, "MDM information answer: an element that is not an object is skipped");
            continue;
        }
        const QVariantMap object = element.toMap();
        const QVariant revisionValue = object.value(QStringLiteral("fileset_revision_id"));
        const std::optional<qint64> revision
            = jsonWholeNumber(revisionValue, 0, std::numeric_limits<quint32>::max());
        if (!revision) {
            DLOG(WARN, "MDM information answer: the fileset revision id %1 is not a revision id; element skipped",
                 jsonSerialize(revisionValue));
            continue;
        }
        const QVariant codeValue = object.value(QStringLiteral("fileset_status_code"));
        FilesetStatusValue code = kActivating;
        if (codeValue.isValid() && !codeValue.isNull()) {
            const std::optional<qint64> given = jsonWholeNumber(codeValue, std::numeric_limits<FilesetStatusValue>::min(),
                                                                std::numeric_limits<FilesetStatusValue>::max());
            if (!given) {
                DLOG(WARN, "MDM information answer: the status %1 of fileset revision ID %2 is not a status; element "
                           "skipped",
                     jsonSerialize(codeValue), *revision);
                continue;
            }
            code = FilesetStatusValue(*given);
        }
        const quint32 key = quint32(*revision);
        // The answer speaks for App Store filesets only; a plain revision keeps its own status and gets no
        // volume-purchase record.
        const QSharedPointer<FilesetContainer> container = _inventory.value(key);
        if (container && !container->isMacITunesAppFileset())
            continue;
        _vppInfo[key].status = code;
        notEnoughLicences |= code == kNotEnoughLicences;
        if (container && container->status() != code) {
            container->setStatus(code);
            sendFilesetStatus(code, key, container->version(), 0, container->associationId(), __FILE__, __LINE__);
            DLOG(INFO, "Fileset revision ID %1 status set to %2", key, convertStatusToString(code, 0, false));
        }
    }
    mdmInformationUpdated = true;

    if (notEnoughLicences) {
        ClockTimer::singleShot(std::chrono::seconds(tickleIntervalSeconds()), this, [this] {
            _mdmForceSend = true;
            updateMacMDMInformation(false, false);
        });
    }
}

// ---- Windows -------------------------------------------------------------------------------

QVariantMap Catalog::winMDMInformation()
{
    QList<QSharedPointer<FilesetContainer>> profiles;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(_inventory)) {
        container->properties();
        if (container->isWinProfileFileset())
            profiles.append(container);
    }
    std::stable_sort(profiles.begin(), profiles.end(),
                     [](const QSharedPointer<FilesetContainer>& a, const QSharedPointer<FilesetContainer>& b) {
                         if (a->distanceToTarget() != b->distanceToTarget())
                             return a->distanceToTarget() > b->distanceToTarget();
                         return a->associationId() < b->associationId();
                     });
    QVariantList pairs;
    for (const QSharedPointer<FilesetContainer>& container : std::as_const(profiles))
        pairs.append(QVariant(QVariantList { container->catalogKey(), container->findWinMDMFile() }));
    return QVariantMap { { QStringLiteral("profile_revision_ids"), pairs } };
}

void Catalog::updateWinMDMInformation(bool verify)
{
    if (_mdmReportWaiting) {
        DLOG(DEBUG, "Waiting retry time to send profiles to MDM");
        return;
    }
    const QVariantMap report = winMDMInformation();
    if (report == _lastWinMdmReport && !verify && !_mdmForceSend)
        return;
    DLOG(DEBUG, "Send %1 profile(s) revision ids to MDM",
         qlonglong(report.value(QStringLiteral("profile_revision_ids")).toList().size()));
    // The Windows MDM service is not asked from this platform.
}

void Catalog::slotSetWinMDMProfileListReceived(const QVariantMap& report, const NetworkReply& reply, bool verify)
{
    if (!reply.errorString.isEmpty()) {
        const int status = reply.statusCode;
        startBackOff(
            *this, reply, [this, verify] { updateWinMDMInformation(verify); },
            [&](int delay) {
                DLOG(INFO,
                     "Error %1 while sending MDM Information; will retry sending list of profiles to be installed via "
                     "MDM in %2 seconds.",
                     status, delay);
            },
            [&](int delay) {
                DLOG(FATAL,
                     "Error %1 while sending MDM Information; waiting %2 seconds before allowing sending mdm info via "
                     "MDM.",
                     status, delay);
            });
        return;
    }
    DLOG(DEBUG, "List of profiles successfully sent to MDM");
    _mdmReportFailures = 0;
    _mdmForceSend = false;
    _lastWinMdmReport = report;
    mdmInformationUpdated = true;
}

} // namespace BV
