#include "records/InventoryReportMetadata.h"

#include "records/RecordSupport.h"

#include <QVariantList>
#include <QVariantMap>

QMap<BVIReportDefinition::EType, InventoryReportMetadata> InventoryReportMetadata::ms_reports;

QMap<BVIReportDefinition::EType, InventoryReportMetadata> InventoryReportMetadata::buildListFromVariant(
    const QVariant& body)
{
    ms_reports.clear();
    const QVariantList elements = BV::Records::listValue(body);
    for (const QVariant& element : elements) {
        const QVariantMap map = element.toMap();
        InventoryReportMetadata entry;
        entry.type = static_cast<BVIReportDefinition::EType>(static_cast<quint8>(map.value(QStringLiteral("type")).toLongLong()));
        entry.name = map.value(QStringLiteral("name")).toString();
        entry.description = map.value(QStringLiteral("description")).toString();
        ms_reports.insert(entry.type, entry);
    }
    return ms_reports;
}

QString InventoryReportMetadata::nameForType(BVIReportDefinition::EType type)
{
    const auto it = ms_reports.constFind(type);
    return it == ms_reports.cend() ? QString() : it->name;
}

QString InventoryReportMetadata::descriptionForType(BVIReportDefinition::EType type)
{
    const auto it = ms_reports.constFind(type);
    return it == ms_reports.cend() ? QString() : it->description;
}
