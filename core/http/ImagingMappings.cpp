#include "core/http/ImagingMappings.h"

void ImagingMappings::setMacAddresses(const QSet<QString>& macAddresses)
{
    set(MAC_ADDRESS_KEY, QStringList(macAddresses.cbegin(), macAddresses.cend()));
}

QList<quint32> ImagingMappings::filesetIds() const
{
    QList<quint32> ids;
    for (const QVariant& id : get<QVariantList>(FILESET_IDS_KEY))
        ids.append(id.toUInt());
    return ids;
}
