#pragma once

// The inventory client's query calls: the definition of a stored query and the result pages of
// a stored or an in-memory query. Each returns at once; the slot later gets the reply.

#include "core/foundation/Qstr.h"
#include "core/http/InventoryClient.h"
#include "core/inventory_query/PagedQueryString.h"
#include "core/inventory_query/Query.h"

template <class Receiver, class Slot>
void InventoryClient::getQuery(unsigned queryId, Receiver* receiver, Slot slot) const
{
    get(qstr("query/%1", queryId), receiver, slot);
}

template <class Receiver, class Slot>
void InventoryClient::execInMemQuery(const Query& query, Receiver* receiver, Slot slot,
                                     const PagedQueryString& page) const
{
    post(qstr("query_result/%1", page.toHttpQueryString()), receiver, slot, query.toVariant());
}

template <class Receiver, class Slot>
void InventoryClient::execDBQuery(unsigned queryId, Receiver* receiver, Slot slot, const PagedQueryString& page) const
{
    get(qstr("query_result/%1%2", queryId, page.toHttpQueryString()), receiver, slot);
}
