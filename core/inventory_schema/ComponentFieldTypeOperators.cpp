#include "core/inventory_schema/ComponentFieldTypeOperators.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/inventory_schema/InventoryJsonKeys.h"
#include "core/inventory_schema/SchemaSupport.h"

#include <QHash>

#include <mutex>

namespace {

using Table = QHash<ComponentField::Type, ComponentFieldTypeOperators>;

// The table is swapped whole under the lock; readers copy it (a shared copy) and look up
// without holding the lock.
struct OperatorTable {
    std::mutex mutex;
    Table table;
};

OperatorTable& g_AllOperators()
{
    // Never destroyed: lookups may still run while the process exits.
    static auto* operators = new OperatorTable;
    return *operators;
}

Table snapshot()
{
    OperatorTable& all = g_AllOperators();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.table;
}

ComponentFieldTypeOperators::Operator operatorWithKey(const ComponentFieldTypeOperators& description,
                                                      const QString& key)
{
    for (const ComponentFieldTypeOperators::Operator& candidate : description.operators) {
        if (candidate.key == key)
            return candidate;
    }
    return {};
}

} // namespace

QStringList ComponentFieldTypeOperators::Operator::units(ComponentField::Type fieldType) const
{
    const Table table = snapshot();
    const QStringList excluded = table.value(fieldType).incompatibleUnits;
    QStringList result;
    for (const QString& unit : table.value(valueType).units) {
        if (!excluded.contains(unit))
            result.append(unit);
    }
    return result;
}

ComponentFieldTypeOperators ComponentFieldTypeOperators::fromVariant(const QString& typeName, const QVariantMap& map)
{
    using K = InventoryJsonKeys;
    static const QString context = QStringLiteral("BVIFieldOperator");

    ComponentFieldTypeOperators description;
    description.type = ComponentField::typeFromString(typeName);

    const QVariantList list = map.value(K::kList).toList();
    description.defaultOperator = map.value(K::kDefault).toString();
    description.isOperator = map.value(K::kIs).toString();
    description.isNotOperator = map.value(K::kIsNot).toString();

    for (const QVariant& element : list) {
        // [key, label, value type]; a lone text is key and label.
        const QStringList texts = element.toStringList();
        if (texts.isEmpty())
            continue;
        Operator op;
        op.key = texts.at(0);
        op.displayName = translateInventoryText(context, texts.size() > 1 ? texts.at(1) : texts.at(0));
        op.valueType = texts.size() > 2 ? ComponentField::typeFromString(texts.at(2)) : ComponentField::None;
        description.operators.append(op);
    }

    description.units = map.value(K::kUnits).toStringList();
    description.incompatibleUnits = map.value(K::kIncompatibleUnits).toStringList();
    description.defaultUnit = map.value(K::kDefaultUnit).toString();
    return description;
}

void ComponentFieldTypeOperators::buildAllFromVariant(const QVariantMap& types, const BuildCallback& callback)
{
    Table table;
    // A map iterates in ascending key order.
    for (auto it = types.cbegin(); it != types.cend(); ++it) {
        const ComponentField::Type type = ComponentField::typeFromString(it.key());
        const ComponentFieldTypeOperators description = fromVariant(it.key(), it.value().toMap());
        if (!table.contains(type))
            table.insert(type, description);
        if (callback)
            callback(type, description);
    }

    OperatorTable& all = g_AllOperators();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.table.swap(table);
}

bool ComponentFieldTypeOperators::buildAllFromVariant(const QVariant& body, const BuildCallback& callback)
{
    if (isJsonObjectBody(body)) {
        buildAllFromVariant(body.toMap(), callback);
        return true;
    }
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[%1] The field type reply is not a JSON object (%2); the operator table keeps its content",
                             __func__, QString::fromLatin1(body.typeName())));
    return false;
}

bool ComponentFieldTypeOperators::isListBuilt()
{
    return !snapshot().isEmpty();
}

ComponentFieldTypeOperators ComponentFieldTypeOperators::forType(ComponentField::Type type)
{
    return snapshot().value(type);
}

QList<ComponentFieldTypeOperators::Operator> ComponentFieldTypeOperators::listForType(ComponentField::Type type)
{
    return forType(type).operators;
}

QString ComponentFieldTypeOperators::defaultForType(ComponentField::Type type)
{
    return forType(type).defaultOperator;
}

QString ComponentFieldTypeOperators::isOperatorKeyForType(ComponentField::Type type)
{
    return forType(type).isOperator;
}

QString ComponentFieldTypeOperators::isNotOperatorKeyForType(ComponentField::Type type)
{
    return forType(type).isNotOperator;
}

QStringList ComponentFieldTypeOperators::incompatibleUnitsForType(ComponentField::Type type)
{
    return forType(type).incompatibleUnits;
}

ComponentFieldTypeOperators::Operator ComponentFieldTypeOperators::isOperatorForType(ComponentField::Type type)
{
    const ComponentFieldTypeOperators description = forType(type);
    return operatorWithKey(description, description.isOperator);
}

ComponentFieldTypeOperators::Operator ComponentFieldTypeOperators::isNotOperatorForType(ComponentField::Type type)
{
    const ComponentFieldTypeOperators description = forType(type);
    return operatorWithKey(description, description.isNotOperator);
}
