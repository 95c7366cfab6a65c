#pragma once

// The client of the server's web API for devices, groups, payloads and the kiosk (no path
// prefix). The daemon configures it from the MDM server settings and uses its three kiosk reads,
// on behalf of the kiosk, and the request of the remote-control rollout report; the device,
// group and payload calls are the administration side's. Every call performs one request and
// hands the reply back as it came.

#include "core/foundation/BVSingleton.h"
#include "core/foundation/Ucgid.h"
#include "core/http/DjangoRestClient.h"

#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <vector>

class BVOneRestClient : public DjangoRestClient {
public:
    static BVOneRestClient* instance() { return BV::BVSingleton<BVOneRestClient>::instance(); }

    // No host and port until configured.
    BVOneRestClient();
    ~BVOneRestClient() override;

    // The kiosk reads; the reply reaches the function on the receiver's thread. The device id
    // (the machine fingerprint) stays one path segment.
    // GET "kiosk/v2/desktop/<device>/information".
    template <class Receiver, class Slot>
    void getKioskInformation(const QString& deviceId, Receiver* receiver, Slot slot) const
    {
        get(kioskPath(deviceId, QStringLiteral("information")), receiver, slot);
    }
    // GET "kiosk/v2/desktop/<device>/users-to-invite".
    template <class Receiver, class Slot>
    void getKioskUsersToInvite(const QString& deviceId, Receiver* receiver, Slot slot) const
    {
        get(kioskPath(deviceId, QStringLiteral("users-to-invite")), receiver, slot);
    }
    // GET "api/organization_info".
    template <class Receiver, class Slot>
    void getOrganizationInformation(Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("api/organization_info"), receiver, slot);
    }

    // The prepared POST of the remote-control rollout information of the client with that id
    // ("devices/internal/devices/<id>/tv-rollout-info", JSON, no client identity); the caller
    // sends it with the information as a JSON object.
    QNetworkRequest tvRolloutInfoRequest(ucgid_t clientId) const;

    // Administration calls. Ids of devices and groups go into JSON bodies as numbers, the id 0
    // as null.
    // POST "devices/v1/devices/bulk-move" {"items": items, "parent_id": parent}.
    NetworkReply blockingMoveUserCloneGroups(const QVariantList& items, ucgid_t parentId);
    // POST "devices/internal/devices/added" {}.
    NetworkReply blockingNewClientsAdded();
    // POST "payloads/v1/payloads/bulk-move" {"items": items, "parent_id": parent}.
    NetworkReply blockingMoveFilesetOrGroups(const QVariantList& items, quint32 parentId);
    // POST "devices/v1/smart-groups?from_native=1".
    NetworkReply blockingCreateSmartGroup(const QVariantMap& group);
    // PATCH "devices/v1/smart-groups/<id>?from_native=1".
    NetworkReply blockingPatchSmartGroup(ucgid_t groupId, const QVariantMap& changes);
    // POST "devices/v1/groups".
    NetworkReply blockingCreateUserGroup(const QVariantMap& group);
    // PATCH "devices/v1/devices/<id>".
    NetworkReply blockingPatchUserCloneGroup(ucgid_t id, const QVariantMap& changes);
    // POST "payloads/v1/payloads".
    NetworkReply blockingCreateFilesetOrGroup(const QVariantMap& payload);
    // PATCH "payloads/v1/payloads/<id>".
    NetworkReply blockingPatchFilesetOrGroup(quint32 payloadId, const QVariantMap& changes);
    // POST "payloads/v1/payloads/bulk-delete" {"items": the ids in order}.
    NetworkReply blockingDeleteFilesetsGroups(const QList<quint32>& payloadIds);
    // POST "devices/v1/devices/windows-restart" {"ids": ids}.
    NetworkReply blockingRestartWindowsDevice(const QVariantList& ids);
    // GET "sources/internal/apple/status/build-vpp-payloads".
    NetworkReply blockingGetSourcesCreateVppPayloads();
    // POST "devices/v1/devices/device-names-valid-for-imaging" {"device_names": names}.
    NetworkReply blockingClientNamesValidForImaging(const QStringList& names);
    // POST "devices/v1/devices/verify" {"ids": the ids in order}.
    NetworkReply blockingVerifyViaNotification(const std::vector<ucgid_t>& deviceIds);

    // "key=value" per entry in key order, joined with "&", readable (delimiters in a key or value
    // stay encoded).
    static QString buildQueryParameterString(const QMap<QString, QString>& parameters);
    // "items=" and the numbers joined with ",", in the list's order.
    static QString buildQueryParameterString(const QList<quint32>& items);

private:
    static QString kioskPath(const QString& deviceId, const QString& what);
};
