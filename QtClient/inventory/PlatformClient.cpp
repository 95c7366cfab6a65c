#include "QtClient/inventory/PlatformClient.h"

#include "records/BVICustomFields.h"

PlatformClient::PlatformClient(const BVIMacOSClient& record)
    : BVIMacOSClient(record)
{
}

void PlatformClient::setDefaults(const PlatformClient& defaults)
{
    const QVariantMap& map = defaults.fieldMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!contains(it.key()))
            insert(it.key(), it.value());
    }
}

void PlatformClient::mergeWith(const PlatformClient& other)
{
    QVariantMap copy = other.fieldMap();
    const QString customFields = BVICustomFields::componentName();
    if (copy.contains(customFields) && contains(customFields)) {
        const QVariantMap older = value(customFields).toMap();
        QVariantMap newer = copy.value(customFields).toMap();
        for (auto it = older.cbegin(); it != older.cend(); ++it) {
            if (!newer.contains(it.key()))
                newer.insert(it.key(), it.value());
        }
        copy.insert(customFields, newer);
    }
    merge(copy);
}

void PlatformClient::prune(const PlatformClient& other)
{
    BVIBaseClass::prune(other.fieldMap());
}
