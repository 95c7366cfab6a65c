#pragma once

// The client of the server's volume-purchase licence service (path prefix "api/vppv2"): the
// licence association of an App Store fileset with this machine, the store invitation URL, the
// licence report of every App Store fileset and the licence status of one application. The
// daemon configures it from the MDM server settings. Every call performs one request and hands
// the reply back as it came.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

#include <QString>

class VPPRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kPathPrefix = "api/vppv2";

    static VPPRestClient* instance() { return BV::BVSingleton<VPPRestClient>::instance(); }

    // No host and port until configured.
    VPPRestClient();
    ~VPPRestClient() override;

    // The device id is the machine fingerprint; it always stays one path segment.

    // PUT "license_association/<device>/<app link>/<1|0>?license_assignment=<assignment>" with
    // an empty body; the assignment is a gpb_server::LicenseAssignmentType value.
    NetworkReply blockingCreateLicenseAssociation(quint32 appLinkId, const QString& deviceId, bool kiosk,
                                                  quint32 assignment);
    // DELETE "license_association/<device>/<app link>/".
    NetworkReply blockingDeleteLicenseAssociation(quint32 appLinkId, const QString& deviceId);
    // PATCH "license_association/<device>/<app link>/" with the bare JSON literal true, or false.
    NetworkReply blockingInstallLicenseAssociation(quint32 appLinkId, const QString& deviceId);
    NetworkReply blockingUninstallLicenseAssociation(quint32 appLinkId, const QString& deviceId);
    // GET "invite_url/<device>/<app link>".
    NetworkReply blockingGetInviteUrlForDevice(const QString& deviceId, quint32 appLinkId);

    // GET "license_report/<device>"; the reply reaches the slot on the receiver's thread.
    template <class Receiver, class Slot>
    void licenseReport(const QString& deviceId, Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("license_report/%1").arg(encodedUrlPart(deviceId)), receiver, slot);
    }
    // GET "license_status/<device>/<app link>?extended=1".
    template <class Receiver, class Slot>
    void licenseStatusEx(const QString& deviceId, quint32 appLinkId, Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("license_status/%1/%2?extended=1").arg(encodedUrlPart(deviceId), QString::number(appLinkId)),
            receiver, slot);
    }

private:
    static QString associationPath(quint32 appLinkId, const QString& deviceId);
};
