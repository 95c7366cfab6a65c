#include "core/inventory_query/PagedQueryString.h"

#include "core/foundation/Qstr.h"
#include "core/foundation/VariantHelpers.h"
#include "core/http/RestClient.h"
#include "core/inventory_schema/InventoryJsonKeys.h"

namespace {

const QString kTotalResults = QStringLiteral("total_results");
const QString kFilterResults = QStringLiteral("filter_results");
const QString kOffset = QStringLiteral("offset");
const QString kValues = QStringLiteral("values");
const QString kGenericData = QStringLiteral("generic_data");

QString parameter(const QString& name, const QString& value)
{
    return qstr("%1=%2", RestClient::encodedUrlPart(name), RestClient::encodedUrlPart(value));
}

} // namespace

void PagedQueryString::setAdditionalAttribute(const QString& name, const QVariant& value)
{
    if (isVariantNull(value))
        additionalAttributes.remove(name);
    else
        additionalAttributes.insert(name, value);
}

void PagedQueryString::removeAdditionalAttribute(const QString& name)
{
    additionalAttributes.remove(name);
}

QString PagedQueryString::toHttpQueryString() const
{
    QStringList parameters;
    if (offset > 0)
        parameters.append(parameter(QStringLiteral("offset"), QString::number(offset)));
    if (limit != -1)
        parameters.append(parameter(QStringLiteral("limit"), QString::number(limit)));
    if (!sortColumn.isEmpty())
        parameters.append(qstr("%1=%2%3", QStringLiteral("sort"), sortAscending ? QString() : QStringLiteral("-"),
                               RestClient::encodedUrlPart(sortColumn)));
    if (!searchString.isEmpty() && !searchColumns.isEmpty()) {
        parameters.append(parameter(QStringLiteral("search"), searchString));
        for (const QString& column : searchColumns)
            parameters.append(parameter(QStringLiteral("search_column"), column));
    }
    // QVariantMap iterates in ascending key order.
    for (auto attribute = additionalAttributes.cbegin(); attribute != additionalAttributes.cend(); ++attribute) {
        if (attribute.value().typeId() == QMetaType::QVariantList) {
            for (const QVariant& element : attribute.value().toList())
                parameters.append(parameter(attribute.key(), element.toString()));
        } else {
            parameters.append(parameter(attribute.key(), attribute.value().toString()));
        }
    }
    if (parameters.isEmpty())
        return QString();
    return QLatin1Char('?') + parameters.join(QLatin1Char('&'));
}

PagedQueryResult PagedQueryResult::fromVariant(const QVariantMap& map)
{
    PagedQueryResult result;
    result.totalResults = map.value(kTotalResults).toInt();
    result.filterResults = map.value(kFilterResults).toInt();
    result.offset = map.value(kOffset).toInt();
    result.version = map.value(InventoryJsonKeys::kVersion).toInt();
    result.values = map.value(kValues).toList();
    result.genericData = map.value(kGenericData).toMap();
    return result;
}

QVariantMap PagedQueryResult::toVariant() const
{
    return {
        { kTotalResults, totalResults },
        { kFilterResults, filterResults },
        { kOffset, offset },
        { InventoryJsonKeys::kVersion, version },
        { kValues, values },
        { kGenericData, genericData },
    };
}

QVariant nullIfEmptyString(const QString& text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}
