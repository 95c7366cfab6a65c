// Volume-purchase licences: associations of App Store filesets with this machine made, installed,
// uninstalled and deleted at the licence service, the hand-over of App Store filesets to the MDM
// service, and the licence report of the verification pass.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/Mac/ProfileHelper.h"
#include "QtClient/servers/KioskServerController.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"
#include "core/http/JsonNumbers.h"
#include "core/http/NetworkReply.h"
#include "core/http/VPPRestClient.h"
#include "core/system/ClientFingerprint.h"
#include "core/foundation/BVSingleton.h"

#include <QHash>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace BV {

namespace {

constexpr FilesetStatusValue kAssociated = 102;
constexpr FilesetStatusValue kLicenceFatal = 101;
constexpr FilesetStatusValue kInviteNotAccepted = 104;
constexpr FilesetStatusValue kInstallingViaAppStore = 110;
constexpr FilesetStatusValue kInstalledViaAppStore = 109;
constexpr FilesetStatusValue kActivating = 21;
constexpr FilesetStatusValue kNotEnoughLicences = 103;
constexpr FilesetStatusValue kNoVppUser = 106;
constexpr FilesetStatusValue kAvailableInKiosk = 25;
constexpr FilesetStatusValue kPassive = 5;

bool isApp(int linkType)
{
    return linkType == bv_rest_server::IOSAppLink_Type_IOS_APP || linkType == bv_rest_server::IOSAppLink_Type_OSX_APP
        || linkType == bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP;
}

QString statusText(FilesetStatusValue status)
{
    return convertStatusToString(status, 0, false);
}

} // namespace

QString Catalog::machineFingerprint()
{
    return BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint();
}

FilesetStatusValue Catalog::createLicenseAssociation(uint catalogKey, uint appLinkId, const QString& fingerprint,
                                                     bool kiosk, uint assignment)
{
    const NetworkReply reply
        = VPPRestClient::instance()->blockingCreateLicenseAssociation(appLinkId, fingerprint, kiosk, assignment);
    FilesetStatusValue status = kAssociated;
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "License association creation failed with: %1", reply.errorMessage());
        const QVariant code = reply.json.toMap().value(QStringLiteral("code"));
        const std::optional<qint64> given = jsonWholeNumber(code, std::numeric_limits<FilesetStatusValue>::min(),
                                                            std::numeric_limits<FilesetStatusValue>::max());
        if (!given && code.isValid())
            DLOG(WARN, "The licence service's code %1 is not a status; 101 is taken", jsonSerialize(code));
        status = given ? FilesetStatusValue(*given) : kLicenceFatal;
    }
    DLOG(INFO, "Fileset revision ID %1 status set to %2", catalogKey, statusText(status));
    return status;
}

void Catalog::deleteLicenseAssociation(uint catalogKey, const QString& fingerprint)
{
    const auto info = _vppInfo.constFind(catalogKey);
    if (info == _vppInfo.cend())
        return;
    const NetworkReply reply = VPPRestClient::instance()->blockingDeleteLicenseAssociation(info->appLinkId, fingerprint);
    if (!reply.errorString.isEmpty() && reply.statusCode != 404)
        DLOG(FATAL, "Error while deleting fileset revision ID %1 license association: %2", catalogKey,
             reply.errorMessage());
}

void Catalog::uninstallLicenseAssociation(uint appLinkId, const QString& fingerprint)
{
    const NetworkReply reply = VPPRestClient::instance()->blockingUninstallLicenseAssociation(appLinkId, fingerprint);
    if (!reply.errorString.isEmpty())
        DLOG(FATAL, "[%1] Error Uninstalling License Association (applink:%2): %3", "uninstallLicenseAssociation",
             appLinkId, reply.errorMessage());
}

bool Catalog::installVPPFileset(const QSharedPointer<FilesetContainer>& container, bv_rest_server::IOSAppLink_Type linkType)
{
    const char* function = "installVPPFileset";
    const bool enrolled = ProfileHelper::isMDMEnrolled();
    const int type = int(linkType);
    const bool book = type == bv_rest_server::IOSAppLink_Type_BOOK;
    const bool needsMdm = (isApp(type) && enrolled) || (!isApp(type) && !book);
    if (!mdmInformationUpdated && needsMdm) {
        DLOG(DEBUG, "[%1] Activating of VPP fileset %2 is postponed, because MDM information on server is not updated yet",
             function, container->getNameOrIdOrBoth(true));
        return false;
    }

    const quint32 key = container->catalogKey();
    const QString description = container->getNameOrIdOrBoth(true);
    const quint32 appLink = FilesetPropertyTools::getIOSAppLinkId(container->properties());
    const bool deviceLicensed = book || (!enrolled && isApp(type));
    const QString device = machineFingerprint();
    const auto info = _vppInfo.find(key);
    if (info != _vppInfo.end()) {
        DLOG(DEBUG, "[%1] %2 fsInfo->appLinkType: %3", function, description, type);
        if ((book || FilesetContainer::isVppError(info->status)) && deviceLicensed) {
            DLOG(INFO, "[%1] %2 is a BOOK or has VPP error (%3), trying to get a license", function, description,
                 info->status);
            info->status = createLicenseAssociation(key, appLink, device, info->kiosk, info->licenseAssignment);
        }
    }
    if (deviceLicensed && enrolled) {
        const NetworkReply reply = VPPRestClient::instance()->blockingInstallLicenseAssociation(appLink, device);
        if (!reply.errorString.isEmpty())
            DLOG(FATAL, "[%1] Error Installing License Association (applink:%2): %3", function, appLink,
                 reply.errorMessage());
    }

    const QVariant result = container->activateVPPFileset(type);
    if (!result.isValid()) {
        if (enrolled)
            container->setStatus(kInstallingViaAppStore);
    } else if (result.toInt() == kInviteNotAccepted) {
        DLOG(INFO, "No associated VPP user for %1", description);
        const NetworkReply invite = VPPRestClient::instance()->blockingGetInviteUrlForDevice(device, appLink);
        QString url;
        QString organisation;
        if (invite.errorString.isEmpty()) {
            const QVariantMap object = invite.json.toMap();
            url = object.value(QStringLiteral("url")).toString();
            organisation = object.value(QStringLiteral("organization")).toString();
            // The invitation link admits whoever holds it: only its host goes into the log.
            DLOG(DEBUG,
                 "A VPP fileset should have been installed, but VPP user for organization %1 is not associated. "
                 "Sending invite url to bvGUI: %2",
                 organisation, QUrl(url).host());
        } else {
            DLOG(FATAL,
                 "A VPP fileset should have been installed, but VPP user is not associated. Error while fetching user "
                 "invite url: %1",
                 invite.errorMessage());
        }
        _kioskServer.controller().setInviteUrl(url, organisation);
        container->setStatus(kInviteNotAccepted);
    } else {
        container->setStatus(result.toInt());
    }
    sendFilesetStatus(container->status(), key, container->version(), 0, container->associationId(), __FILE__,
                      __LINE__);
    return true;
}

void Catalog::slotLicenseReportComplete(const NetworkReply& reply)
{
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "%1: error while getting the VPP license report - %2",
             "void BV::Catalog::slotLicenseReportComplete(const NetworkReply &)", reply.errorMessage());
        return;
    }
    // A report that cannot be read says nothing: it must not read as every licence gone.
    if (reply.json.typeId() != QMetaType::QVariantMap) {
        DLOG(WARN, "The VPP license report is not an object; it is ignored");
        return;
    }
    QHash<quint32, FilesetStatusValue> report;
    const QVariantMap object = reply.json.toMap();
    for (auto it = object.cbegin(); it != object.cend(); ++it) {
        bool decimal = !it.key().isEmpty() && std::all_of(it.key().cbegin(), it.key().cend(), [](QChar c) {
            return c >= QLatin1Char('0') && c <= QLatin1Char('9');
        });
        const quint32 appLink = decimal ? it.key().toUInt(&decimal) : 0;
        const std::optional<qint64> status = jsonWholeNumber(it.value(), std::numeric_limits<FilesetStatusValue>::min(),
                                                             std::numeric_limits<FilesetStatusValue>::max());
        if (!decimal || !status) {
            DLOG(WARN, "Licence report: the entry %1 = %2 is skipped", it.key(), jsonSerialize(it.value()));
            continue;
        }
        report.insert(appLink, FilesetStatusValue(*status));
    }

    const Inventory inventory = _inventory;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        const QSharedPointer<FilesetContainer>& container = *it;
        const int linkType = FilesetPropertyTools::getIOSAppLinkType(container->properties());
        const FilesetStatusValue status = container->status();
        if (linkType < bv_rest_server::IOSAppLink_Type_BOOK || linkType > bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP
            || status == kNotEnoughLicences || status == kNoVppUser)
            continue;
        const bool kiosk = _kioskFilesets.contains(it.key());
        const quint32 appLink = FilesetPropertyTools::getIOSAppLinkId(container->properties());
        FilesetStatusValue reported = report.value(appLink, kiosk ? kAvailableInKiosk : kPassive);
        if (reported == kAssociated && status == kInstalledViaAppStore)
            reported = kInstalledViaAppStore;
        const QString description = container->getNameOrIdOrBoth(true);
        DLOG(TRACE, "Verification found AppStore license for %1 to be : %2, container status of this fileset is %3",
             description, statusText(reported), statusText(status));
        if (kiosk && reported == kAvailableInKiosk) {
            container->makeAllFilesPassive(false);
            DLOG(TRACE, "App Store Kiosk Fileset has been forcefully removed from the client: %1", description);
            continue;
        }
        if (reported != status && ((!kiosk && reported != kAssociated) || (kiosk && status == kAssociated))) {
            DLOG(INFO, "Verification found App Store fileset %1 to be not associated. Attempting to reassociate...",
                 description);
            if (!installVPPFileset(container, bv_rest_server::IOSAppLink_Type(linkType)))
                DLOG(WARN, "Reassociating of App Store fileset %1 failed", description);
        } else if (reported == kAssociated && status == kActivating) {
            DLOG(TRACE, "[%1] Restarting the loop that verifies whether macOS VPP application from %2 already got installed",
                 "slotLicenseReportComplete", description);
            QMetaObject::invokeMethod(container.data(), &FilesetContainer::slotVerifyVPPLicense, Qt::QueuedConnection);
        }
    }
}

} // namespace BV
