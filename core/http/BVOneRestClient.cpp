#include "core/http/BVOneRestClient.h"

#include "core/foundation/VariantHelpers.h"

#include <QUrlQuery>

BVOneRestClient::BVOneRestClient()
    : DjangoRestClient(QString(), 0, QString(), true)
{
}

BVOneRestClient::~BVOneRestClient() = default;

QString BVOneRestClient::kioskPath(const QString& deviceId, const QString& what)
{
    return QStringLiteral("kiosk/v2/desktop/%1/%2").arg(encodedUrlPart(deviceId), what);
}

QNetworkRequest BVOneRestClient::tvRolloutInfoRequest(ucgid_t clientId) const
{
    return request(QStringLiteral("devices/internal/devices/%1/tv-rollout-info").arg(toArg(clientId)),
                   kJsonContentType, CertAndPKey(), AdminInfo());
}

NetworkReply BVOneRestClient::blockingMoveUserCloneGroups(const QVariantList& items, ucgid_t parentId)
{
    return blockingPost(QStringLiteral("devices/v1/devices/bulk-move"),
                        QVariantMap { { QStringLiteral("items"), items },
                                      { QStringLiteral("parent_id"), parentId.toVariant() } });
}

NetworkReply BVOneRestClient::blockingNewClientsAdded()
{
    return blockingPost(QStringLiteral("devices/internal/devices/added"), QVariantMap());
}

NetworkReply BVOneRestClient::blockingMoveFilesetOrGroups(const QVariantList& items, quint32 parentId)
{
    return blockingPost(QStringLiteral("payloads/v1/payloads/bulk-move"),
                        QVariantMap { { QStringLiteral("items"), items }, { QStringLiteral("parent_id"), parentId } });
}

NetworkReply BVOneRestClient::blockingCreateSmartGroup(const QVariantMap& group)
{
    return blockingPost(QStringLiteral("devices/v1/smart-groups?from_native=1"), group);
}

NetworkReply BVOneRestClient::blockingPatchSmartGroup(ucgid_t groupId, const QVariantMap& changes)
{
    return blockingPatch(QStringLiteral("devices/v1/smart-groups/%1?from_native=1").arg(toArg(groupId)), changes);
}

NetworkReply BVOneRestClient::blockingCreateUserGroup(const QVariantMap& group)
{
    return blockingPost(QStringLiteral("devices/v1/groups"), group);
}

NetworkReply BVOneRestClient::blockingPatchUserCloneGroup(ucgid_t id, const QVariantMap& changes)
{
    return blockingPatch(QStringLiteral("devices/v1/devices/%1").arg(toArg(id)), changes);
}

NetworkReply BVOneRestClient::blockingCreateFilesetOrGroup(const QVariantMap& payload)
{
    return blockingPost(QStringLiteral("payloads/v1/payloads"), payload);
}

NetworkReply BVOneRestClient::blockingPatchFilesetOrGroup(quint32 payloadId, const QVariantMap& changes)
{
    return blockingPatch(QStringLiteral("payloads/v1/payloads/%1").arg(payloadId), changes);
}

NetworkReply BVOneRestClient::blockingDeleteFilesetsGroups(const QList<quint32>& payloadIds)
{
    return blockingPost(QStringLiteral("payloads/v1/payloads/bulk-delete"),
                        QVariantMap { { QStringLiteral("items"), toRestValue(payloadIds) } });
}

NetworkReply BVOneRestClient::blockingRestartWindowsDevice(const QVariantList& ids)
{
    return blockingPost(QStringLiteral("devices/v1/devices/windows-restart"),
                        QVariantMap { { QStringLiteral("ids"), ids } });
}

NetworkReply BVOneRestClient::blockingGetSourcesCreateVppPayloads()
{
    return blockingGet(QStringLiteral("sources/internal/apple/status/build-vpp-payloads"));
}

NetworkReply BVOneRestClient::blockingClientNamesValidForImaging(const QStringList& names)
{
    return blockingPost(QStringLiteral("devices/v1/devices/device-names-valid-for-imaging"),
                        QVariantMap { { QStringLiteral("device_names"), names } });
}

NetworkReply BVOneRestClient::blockingVerifyViaNotification(const std::vector<ucgid_t>& deviceIds)
{
    return blockingPost(QStringLiteral("devices/v1/devices/verify"),
                        QVariantMap { { QStringLiteral("ids"), convertIdVectorToVariantList(deviceIds) } });
}

QString BVOneRestClient::buildQueryParameterString(const QMap<QString, QString>& parameters)
{
    QUrlQuery query;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        query.addQueryItem(it.key(), it.value());
    return query.toString();
}

QString BVOneRestClient::buildQueryParameterString(const QList<quint32>& items)
{
    QStringList numbers;
    numbers.reserve(items.size());
    for (quint32 item : items)
        numbers.append(QString::number(item));
    return QStringLiteral("items=") + numbers.join(QLatin1Char(','));
}
