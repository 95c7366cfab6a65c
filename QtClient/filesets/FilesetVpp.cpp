// App Store filesets on the container: whether activation can go on by the stored licence
// status, the licence check at the licence service and the watch until the app is installed.

#include "QtClient/filesets/FilesetContainer.h"

#include "QtClient/filesets/FilesetNeighbours.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/ClockTimer.h"
#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"
#include "core/http/JsonNumbers.h"
#include "core/http/NetworkReply.h"
#include "core/http/VPPRestClient.h"
#include "core/software/InstallerInfo.h"
#include "core/system/ClientFingerprint.h"

#include <QTimer>

#include <chrono>
#include <limits>

namespace BV {

namespace {

constexpr FilesetStatusValue kActivating = 21;
constexpr FilesetStatusValue kLicenceFatal = 101;
constexpr FilesetStatusValue kAssociated = 102;
constexpr FilesetStatusValue kInstalledViaAppStore = 109;
constexpr int kNoLicenceStored = std::numeric_limits<qint32>::max();
constexpr std::chrono::seconds kLicenceCheckInterval { 30 };
constexpr std::chrono::seconds kAppCheckInterval { 3 };

QString statusText(FilesetStatusValue status)
{
    return convertStatusToString(status, 0, false);
}

} // namespace

QVariant FilesetContainer::activateVPPFileset(int linkType)
{
    if (linkType < bv_rest_server::IOSAppLink_Type_BOOK || linkType > bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP)
        return {};
    int licence = m_catalog ? m_catalog->getLicenseStatus(m_catalogKey) : kNoLicenceStored;
    if (!isVppError(licence) && licence != kNoLicenceStored) {
        DLOG(INFO, "[%1] Verify the license status", "activateVPPFileset");
        QTimer::singleShot(0, this, &FilesetContainer::slotVerifyVPPLicense);
        return {};
    }
    if (licence == kNoLicenceStored)
        licence = kLicenceFatal;
    m_active = false;
    DLOG(FATAL, "[%1] Fileset %2 status set to %3", "activateVPPFileset", getNameOrIdOrBoth(true), statusText(licence));
    return licence;
}

void FilesetContainer::slotVerifyVPPLicense()
{
    const QString device = BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint();
    VPPRestClient::instance()->licenseStatusEx(device, FilesetPropertyTools::getIOSAppLinkId(properties()), this,
                                               &FilesetContainer::slotVPPLicenseVerified);
}

void FilesetContainer::slotVPPLicenseVerified(const NetworkReply& reply)
{
    if (!reply.errorString.isEmpty()) {
        m_active = false;
        DLOG(FATAL, "%1 returned error %2 on url %3.", "void BV::FilesetContainer::slotVPPLicenseVerified(const NetworkReply &)",
             reply.errorMessage(), reply.request.url().toString());
        DLOG(INFO, "Fileset %1 status set to %2", getNameOrIdOrBoth(true), statusText(kLicenceFatal));
        setStatus(kLicenceFatal);
        if (m_catalog)
            m_catalog->sendFilesetStatus(kLicenceFatal, m_catalogKey, m_version, 0, m_associationId, __FILE__, __LINE__);
        return;
    }

    const QVariantMap answer = reply.json.toMap();
    const QVariant given = answer.value(QStringLiteral("status"));
    const std::optional<qint64> number = jsonWholeNumber(given, std::numeric_limits<FilesetStatusValue>::min(),
                                                         std::numeric_limits<FilesetStatusValue>::max());
    if (!number && given.isValid())
        DLOG(WARN, "The licence status %1 of %2 is not a status; 0 is taken", jsonSerialize(given), getNameOrIdOrBoth(true));
    FilesetStatusValue status = number ? FilesetStatusValue(*number) : 0;
    if (status == kAssociated && m_catalog && m_catalog->isMDMEnrolled()) {
        m_bundleIdentifier = answer.value(QStringLiteral("bundle_identifier")).toString();
        status = slotVerifyAppBundleInstalled(false);
    }
    DLOG(DEBUG, "[%1] Received new license status for %2: %3", "slotVPPLicenseVerified", getNameOrIdOrBoth(true), status);
    m_active = true;
    if (status == kActivating) {
        if (!m_licenceCheck) {
            m_licenceCheck = new ClockTimer(this);
            connect(m_licenceCheck, &ClockTimer::timeout, this, &FilesetContainer::slotVerifyVPPLicense);
        }
        m_licenceCheck->start(kLicenceCheckInterval);
        return;
    }
    DLOG(INFO, "Fileset %1 status set to %2", getNameOrIdOrBoth(true), statusText(status));
    setStatus(status);
    if (m_catalog)
        m_catalog->setFilesetRevisionStatus(m_catalogKey, m_version, status, true, m_associationId, __FILE__, __LINE__);
}

int FilesetContainer::slotVerifyAppBundleInstalled(bool setStatus)
{
    const qint32 linkType = FilesetPropertyTools::getIOSAppLinkType(m_properties);
    if (linkType == bv_rest_server::IOSAppLink_Type_IOS_APP || linkType == bv_rest_server::IOSAppLink_Type_OSX_APP
        || linkType == bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP) {
        // An empty identifier names no application.
        if (m_bundleIdentifier.isEmpty() || !InstallerInfo::isAppInstalled(m_bundleIdentifier)) {
            if (!m_appCheck) {
                m_appCheck = new ClockTimer(this);
                connect(m_appCheck, &ClockTimer::timeout, this, [this] { slotVerifyAppBundleInstalled(true); });
            }
            m_appCheck->start(kAppCheckInterval);
            return kActivating;
        }
        DLOG(INFO, "VPP Application for Fileset %1 status was installed", getNameOrIdOrBoth(true));
    } else if (linkType == bv_rest_server::IOSAppLink_Type_BOOK) {
        DLOG(INFO, "VPP Book for Fileset %1 status was installed", getNameOrIdOrBoth(true));
    } else {
        return kActivating;
    }
    if (setStatus) {
        this->setStatus(kInstalledViaAppStore);
        if (m_catalog)
            m_catalog->setFilesetRevisionStatus(m_catalogKey, m_version, kInstalledViaAppStore, true, m_associationId,
                                                __FILE__, __LINE__);
    }
    return kInstalledViaAppStore;
}

} // namespace BV
