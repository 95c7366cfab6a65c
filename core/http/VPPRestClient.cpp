#include "core/http/VPPRestClient.h"

VPPRestClient::VPPRestClient()
    : DjangoRestClient(QString(), 0, QString::fromLatin1(kPathPrefix), true)
{
}

VPPRestClient::~VPPRestClient() = default;

// Paths are filled in one pass: an encoded "%2F" in the device id is never taken for a marker.
QString VPPRestClient::associationPath(quint32 appLinkId, const QString& deviceId)
{
    return QStringLiteral("license_association/%1/%2/").arg(encodedUrlPart(deviceId), QString::number(appLinkId));
}

NetworkReply VPPRestClient::blockingCreateLicenseAssociation(quint32 appLinkId, const QString& deviceId, bool kiosk,
                                                             quint32 assignment)
{
    const QString path = QStringLiteral("license_association/%1/%2/%3?license_assignment=%4")
                             .arg(encodedUrlPart(deviceId), QString::number(appLinkId),
                                  QString::number(kiosk ? 1 : 0), QString::number(assignment));
    // A null value: the body has no bytes at all.
    return blockingPut(path, QVariant());
}

NetworkReply VPPRestClient::blockingDeleteLicenseAssociation(quint32 appLinkId, const QString& deviceId)
{
    return blockingDelete(associationPath(appLinkId, deviceId));
}

NetworkReply VPPRestClient::blockingInstallLicenseAssociation(quint32 appLinkId, const QString& deviceId)
{
    return blockingPatch(associationPath(appLinkId, deviceId), true);
}

NetworkReply VPPRestClient::blockingUninstallLicenseAssociation(quint32 appLinkId, const QString& deviceId)
{
    return blockingPatch(associationPath(appLinkId, deviceId), false);
}

NetworkReply VPPRestClient::blockingGetInviteUrlForDevice(const QString& deviceId, quint32 appLinkId)
{
    return blockingGet(QStringLiteral("invite_url/%1/%2").arg(encodedUrlPart(deviceId), QString::number(appLinkId)));
}
