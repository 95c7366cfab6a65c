#pragma once

// The report types that the inventory service offers, with their names and descriptions: one
// table per process, refilled from each report-definition reply.

#include "records/BVIReportDefinition.h"

#include <QMap>
#include <QString>
#include <QVariant>

class InventoryReportMetadata {
public:
    InventoryReportMetadata() = default;

    BVIReportDefinition::EType type = BVIReportDefinition::EType(0);
    QString name;
    QString description;

    // Clears the table, then one entry per element of the reply's list: its "type" as an
    // integer (kept in 8 bits), "name" and "description" as texts; a later element of the same
    // type replaces an earlier one. Returns a copy of the table.
    static QMap<BVIReportDefinition::EType, InventoryReportMetadata> buildListFromVariant(const QVariant& body);

    // A null text when the table has no entry of the type.
    static QString nameForType(BVIReportDefinition::EType type);
    static QString descriptionForType(BVIReportDefinition::EType type);

    // Written only by the reply handling; no lock of its own.
    static QMap<BVIReportDefinition::EType, InventoryReportMetadata> ms_reports;
};
