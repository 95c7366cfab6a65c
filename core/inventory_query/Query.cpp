#include "core/inventory_query/Query.h"

#include "core/foundation/DLog.h"
#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentFieldTypeOperators.h"
#include "core/inventory_schema/InventoryJsonKeys.h"

#include <QHostAddress>

using K = InventoryJsonKeys;

namespace {

// Ids travel as JSON numbers (doubles); -1 stands for "none" and wraps to 4294967295.
quint32 toUnsigned32(const QVariant& value)
{
    return static_cast<quint32>(value.toLongLong());
}

void insertUnlessNull(QVariantMap& map, const QString& key, const QString& text)
{
    if (!text.isNull())
        map.insert(key, text);
}

void insertUnlessEmpty(QVariantMap& map, const QString& key, const QString& text)
{
    if (!text.isEmpty())
        map.insert(key, text);
}

} // namespace

// --- Expression

Expression Expression::fromVariant(const QVariantMap& map)
{
    Expression expression;
    expression.component = map.value(K::kComponent).toString();
    expression.column = map.value(K::kColumn).toString();
    expression.operatorKey = map.value(K::kOperator).toString();
    expression.qualifier = map.value(K::kQualifier);
    expression.unit = map.value(K::kUnit).toString();
    expression.negated = map.value(K::kNot, false).toBool();
    return expression;
}

QVariantMap Expression::toVariant() const
{
    QVariantMap map;
    insertUnlessNull(map, K::kColumn, column);
    insertUnlessNull(map, K::kOperator, operatorKey);
    insertUnlessNull(map, K::kComponent, component);
    insertUnlessNull(map, K::kUnit, unit);
    map.insert(K::kQualifier, qualifier);
    if (negated)
        map.insert(K::kNot, true);
    return map;
}

ComponentField Expression::componentField() const
{
    // One copy of the descriptor: the registry may be replaced between two lookups.
    const ComponentClass descriptor = ComponentClass::componentForName(component);
    if (descriptor.name.isEmpty() || !descriptor.hasField(column))
        return ComponentField();
    return descriptor.field(column);
}

bool Expression::isValid() const
{
    const ComponentField field = componentField();
    if (operatorKey.isEmpty() || field.type == ComponentField::None)
        return false;
    // "Is empty" and "is not empty" take no value.
    if (operatorKey == ComponentFieldTypeOperators::isOperatorKeyForType(field.type)
        || operatorKey == ComponentFieldTypeOperators::isNotOperatorKeyForType(field.type))
        return true;
    if (field.type == ComponentField::IP) {
        const QString text = qualifier.toString();
        if (QHostAddress::parseSubnet(text).first.isNull())
            return false;
        if (operatorKey != LOGIC_IN_SUBNET && text.contains(QLatin1Char('/')))
            return false;
    }
    return !field.isValueBlank(qualifier, operatorKey);
}

// --- ExpressionList

namespace {

// The list of a node below depth lists; its elements are read one level deeper.
ExpressionList listFromVariant(const QVariantMap& map, int depth)
{
    ExpressionList list;
    list.logic = map.value(K::kLogic).toString();
    const QVariantList elements = map.value(K::kExpressions).toList();
    list.expressions.reserve(static_cast<std::size_t>(elements.size()));
    for (const QVariant& element : elements)
        list.expressions.push_back(ExpressionOrExpressionList::fromVariant(element.toMap(), depth + 1));
    return list;
}

} // namespace

ExpressionList ExpressionList::fromVariant(const QVariantMap& map)
{
    return listFromVariant(map, 0);
}

QVariantMap ExpressionList::toVariant() const
{
    return { { K::kLogic, logic }, { K::kExpressions, expressions.toVariant() } };
}

bool ExpressionList::isValid() const
{
    if (logic.isEmpty() || expressions.empty())
        return false;
    for (const ExpressionOrExpressionList& node : expressions) {
        if (!node.isValid())
            return false;
    }
    return true;
}

int ExpressionList::size() const
{
    return static_cast<int>(expressions.size());
}

void ExpressionList::appendExpression(const ExpressionOrExpressionList& node)
{
    expressions.push_back(node);
}

ExpressionList ExpressionList::createListFromExpression(const Expression& expression, const QString& logic)
{
    ExpressionList list;
    list.logic = logic;
    list.appendExpression(ExpressionOrExpressionList(expression));
    return list;
}

// --- ExpressionOrExpressionList

ExpressionOrExpressionList::ExpressionOrExpressionList(const Expression& expression)
    : kind(KindExpression)
    , expression(expression)
{
}

ExpressionOrExpressionList::ExpressionOrExpressionList(const ExpressionList& list)
    : kind(KindList)
    , list(list)
{
}

ExpressionOrExpressionList::ExpressionOrExpressionList(Expression&& expression)
    : kind(KindExpression)
    , expression(std::move(expression))
{
}

ExpressionOrExpressionList::ExpressionOrExpressionList(ExpressionList&& list)
    : kind(KindList)
    , list(std::move(list))
{
}

ExpressionOrExpressionList ExpressionOrExpressionList::fromVariant(const QVariantMap& map)
{
    return fromVariant(map, 0);
}

ExpressionOrExpressionList ExpressionOrExpressionList::fromVariant(const QVariantMap& map, int depth)
{
    if (map.contains(K::kLogic)) {
        if (depth >= kMaxDepth) {
            DLOG(WARN, "[Query] Criteria nested deeper than %1 lists are not read", kMaxDepth);
            return ExpressionOrExpressionList();
        }
        return ExpressionOrExpressionList(listFromVariant(map, depth));
    }
    if (map.isEmpty())
        return ExpressionOrExpressionList();
    // Kept even when not valid (yet): the schema may not have loaded, and writing the query
    // back must not lose the criterion.
    return ExpressionOrExpressionList(Expression::fromVariant(map));
}

QVariant ExpressionOrExpressionList::toVariant() const
{
    if (kind == KindExpression)
        return expression.toVariant();
    return list.toVariant();
}

bool ExpressionOrExpressionList::isEmpty() const
{
    switch (kind) {
    case KindExpression:
        return false;
    case KindList:
        return list.expressions.empty();
    case KindNone:
        break;
    }
    return true;
}

bool ExpressionOrExpressionList::isValid() const
{
    switch (kind) {
    case KindExpression:
        return expression.isValid();
    case KindList:
        return list.isValid();
    case KindNone:
        break;
    }
    return false;
}

QList<Expression> ExpressionOrExpressionList::expressions() const
{
    QList<Expression> flat;
    if (kind == KindExpression) {
        flat.append(expression);
    } else if (kind == KindList) {
        for (const ExpressionOrExpressionList& node : list.expressions)
            flat.append(node.expressions());
    }
    return flat;
}

// --- QueryReturnField

QueryReturnField::QueryReturnField(const QString& component, const QString& column, const QString& displayName)
    : component(component)
    , column(column)
    , displayName(displayName)
{
}

QueryReturnField::QueryReturnField(const ComponentField& field, const QString& displayName)
    : component(field.component)
    , column(field.column)
    , displayName(displayName)
{
}

QueryReturnField QueryReturnField::fromVariant(const QVariantMap& map)
{
    return QueryReturnField(map.value(K::kComponent).toString(), map.value(K::kColumn).toString(),
                            map.value(K::kDisplayName).toString());
}

QVariant QueryReturnField::toVariant() const
{
    QVariantMap map { { K::kComponent, component }, { K::kColumn, column } };
    insertUnlessEmpty(map, K::kDisplayName, displayName);
    return map;
}

// --- QueryGroup

QueryGroup QueryGroup::fromVariant(const QVariantMap& map)
{
    QueryGroup group;
    group.id = toUnsigned32(map.value(K::kId));
    group.name = map.value(K::kName).toString();
    return group;
}

QVariantMap QueryGroup::toVariant() const
{
    if (name.isEmpty())
        return {};
    return { { K::kName, name } };
}

// --- Query

Query Query::fromVariant(const QVariantMap& map)
{
    Query query;
    query.name = map.value(K::kName).toString();
    query.criteria = ExpressionOrExpressionList::fromVariant(map.value(K::kCriteria).toMap());
    query.fields = JsonObjectList<QueryReturnField>::fromVariant(map.value(K::kFields).toList());
    query.version = map.value(K::kVersion, kNoVersion).toInt();
    query.id = toUnsigned32(map.value(K::kId, -1));
    if (map.contains(K::kGroup))
        query.group = toUnsigned32(map.value(K::kGroup));
    if (map.contains(K::kFavorite))
        query.favorite = map.value(K::kFavorite).toBool();
    query.dashboardGroupByField = map.value(K::kDashboardGroupByField).toString();
    query.dashboardCountField = map.value(K::kDashboardCountField).toString();
    query.mainComponent = map.value(K::kMainComponent).toString();
    query.options = map.value(K::kOptions).toMap();
    return query;
}

QVariantMap Query::toVariant() const
{
    QVariantMap map;
    insertUnlessEmpty(map, K::kName, name);
    if (group)
        map.insert(K::kGroup, *group);
    if (favorite)
        map.insert(K::kFavorite, *favorite);
    insertUnlessEmpty(map, K::kDashboardGroupByField, dashboardGroupByField);
    insertUnlessEmpty(map, K::kDashboardCountField, dashboardCountField);
    // Written back as read, valid or not: isValid is what keeps an invalid query from running.
    if (!criteria.isEmpty())
        map.insert(K::kCriteria, criteria.toVariant());
    if (!fields.empty())
        map.insert(K::kFields, fields.toVariant());
    insertUnlessEmpty(map, K::kMainComponent, mainComponent);
    if (!options.isEmpty())
        map.insert(K::kOptions, options);
    return map;
}

QVariantMap Query::toVariantQA() const
{
    QVariantMap map = toVariant();
    map.insert(K::kId, id);
    map.insert(K::kVersion, version);
    return map;
}

bool Query::isValid() const
{
    return !fields.empty() && (criteria.isEmpty() || criteria.isValid());
}

void Query::setIncludeArchivedClientOption(bool include)
{
    if (include)
        options.insert(K::kIncludeArchivedClients, true);
    else
        options.remove(K::kIncludeArchivedClients);
}

JsonObjectList<QueryReturnField> Query::returnFieldsExtended() const
{
    JsonObjectList<QueryReturnField> extended;
    for (const QueryReturnField& returnField : fields) {
        const ComponentClass descriptor = ComponentClass::componentForName(returnField.component);
        if (returnField.column == ComponentClass::AllKeyWord) {
            for (const ComponentField& field : descriptor.fields()) {
                if (field.type != ComponentField::Relation)
                    extended.append(QueryReturnField(field, QString()));
            }
        } else if (returnField.displayName.isNull() || returnField.component.isNull()) {
            QueryReturnField completed = returnField;
            completed.component = descriptor.name;
            completed.displayName = descriptor.field(returnField.column).displayName;
            extended.append(completed);
        } else {
            extended.append(returnField);
        }
    }
    return extended;
}
