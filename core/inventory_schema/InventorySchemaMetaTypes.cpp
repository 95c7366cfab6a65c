#include "core/inventory_schema/InventorySchemaMetaTypes.h"

#include "core/inventory_schema/HashTaggedJsonQuery.h"
#include "core/inventory_schema/ValueTypes.h"

#include <QMetaType>
#include <QString>

#include <mutex>

void registerInventorySchemaMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<VuByteSize>("VuByteSize");
        qRegisterMetaType<VuHertz>("VuHertz");
        qRegisterMetaType<TimespanField>("TimespanField");
        QMetaType::registerConverter<VuByteSize, QString>(&VuByteSize::toString);
        QMetaType::registerConverter<VuHertz, QString>(&VuHertz::toString);
        QMetaType::registerConverter<TimespanField, QString>(&TimespanField::toString);

        qRegisterMetaType<HashTaggedJsonQuery>("HashTaggedJsonQuery");
        qRegisterMetaType<HashTaggedJsonQuerySet>("std::unordered_set<HashTaggedJsonQuery>");
    });
}
