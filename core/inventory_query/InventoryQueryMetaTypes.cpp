#include "core/inventory_query/InventoryQueryMetaTypes.h"

#include "core/inventory_query/PagedQueryString.h"
#include "core/inventory_query/QueryExecutor.h"

#include <QMetaType>

#include <mutex>

void registerInventoryQueryMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<PagedQueryResult>("PagedQueryResult");
        qRegisterMetaType<Query>("Query");
        qRegisterMetaType<JsonObjectList<QueryReturnField>>("JsonObjectList<QueryReturnField>");
    });
}
