#include "core/http/VPPTokenSettings.h"

#include <QVariantList>

VPPTokenSettings VPPTokenSettings::fromVariant(const QVariantMap& map)
{
    VPPTokenSettings settings;
    settings.initFromVariant(map);
    return settings;
}

void VPPTokenSettings::setAutoCreateFilesetGroupId(quint32 groupId)
{
    if (groupId == 0)
        remove(kAutoCreateFilesetGroupKey);
    else
        insert(kAutoCreateFilesetGroupKey, groupId);
}

QVariant toVariant(const VPPTokenSettings& settings)
{
    return QVariant(settings.fieldMap());
}

QSet<quint32> VPPTokenAccessControlMap::getTokenIDs(quint32 userId) const
{
    QSet<quint32> ids;
    for (const QVariant& id : value(QString::number(userId)).toList())
        ids.insert(id.toUInt());
    return ids;
}

void VPPTokenAccessControlMap::setTokenIDs(quint32 userId, const QSet<quint32>& tokenIds)
{
    QVariantList ids;
    ids.reserve(tokenIds.size());
    for (quint32 id : tokenIds)
        ids.append(id);
    insert(QString::number(userId), ids);
}

QVariant toVariant(const VPPTokenAccessControlMap& accessControl)
{
    return QVariant(static_cast<const QVariantMap&>(accessControl));
}
