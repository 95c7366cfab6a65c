#include "core/smart_groups/ExpressionEvaluationData.h"

#include <algorithm>

void ExpressionEvaluationData::setQueryResult(const HashTaggedJsonQuery& query, QList<ucgid_t> clientIds)
{
    std::sort(clientIds.begin(), clientIds.end());
    queryResults.insert_or_assign(query, std::move(clientIds));
}
