#include "core/inventory_schema/ComponentClass.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/inventory_schema/InventoryJsonKeys.h"
#include "core/inventory_schema/SchemaSupport.h"

#include <QJsonObject>
#include <QSet>

#include <algorithm>

QHash<QString, ComponentClass> ComponentClass::g_allComponents;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

bool byName(const ComponentClass& a, const ComponentClass& b)
{
    return a.name < b.name;
}

} // namespace

std::recursive_mutex& ComponentClass::g_mxAllComponents()
{
    // Never destroyed: lookups may still run while the process exits.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

QString ComponentClass::inventoryClassName(const QString& name)
{
    return qstr("BVI%1", name);
}

ComponentClass ComponentClass::componentForName(const QString& name)
{
    Lock lock(g_mxAllComponents());
    return g_allComponents.value(name);
}

bool ComponentClass::hasComponent(const QString& name)
{
    Lock lock(g_mxAllComponents());
    return g_allComponents.contains(name);
}

bool ComponentClass::allComponentsIsEmpty()
{
    Lock lock(g_mxAllComponents());
    return g_allComponents.isEmpty();
}

QHash<QString, ComponentClass> ComponentClass::allComponents(bool includePrivate)
{
    Lock lock(g_mxAllComponents());
    QHash<QString, ComponentClass> result;
    result.reserve(g_allComponents.size());
    for (auto it = g_allComponents.cbegin(); it != g_allComponents.cend(); ++it) {
        if (includePrivate || !it->isPrivate)
            result.insert(it.key(), it.value());
    }
    return result;
}

QList<ComponentClass> ComponentClass::clientComponents()
{
    return selectedComponents(&ComponentClass::isClientComponent);
}

QStringList ComponentClass::clientComponentNames()
{
    QStringList names;
    for (const ComponentClass& component : clientComponents())
        names.append(component.name);
    return names;
}

QList<ComponentClass> ComponentClass::subCategoryComponents()
{
    return selectedComponents(&ComponentClass::isSubCategory);
}

QList<ComponentClass> ComponentClass::selectedComponents(bool ComponentClass::*flag)
{
    QList<ComponentClass> result;
    {
        Lock lock(g_mxAllComponents());
        for (const ComponentClass& component : std::as_const(g_allComponents)) {
            if (component.*flag)
                result.append(component);
        }
    }
    std::sort(result.begin(), result.end(), byName);
    return result;
}

ComponentClass ComponentClass::fromVariant(const QString& name, const QVariantMap& map)
{
    using K = InventoryJsonKeys;

    ComponentClass component;
    component.name = name;
    const QString context = inventoryClassName(name);
    component.description = translateInventoryText(context, map.value(K::kDescription).toString());
    component.displayName = translateInventoryText(context, map.value(K::kDisplayName).toString());
    component.hiddenFields = map.value(K::kHiddenFields).toStringList();
    component.baseComponent = map.value(K::kBaseComponent).toString();

    const QVariantList fieldList = map.value(K::kFields).toList();
    component.ownFields.reserve(fieldList.size());
    for (const QVariant& element : fieldList)
        component.ownFields.append(ComponentField::fromVariant(component, element.toMap()));

    component.parent = map.value(K::kParent).toString();
    component.isPrivate = map.value(K::kPrivate).toBool();
    component.isClientComponent = map.value(K::kIsClientComponent).toBool();
    component.isSubCategory = map.value(K::kIsSubCategory).toBool();
    component.uniqueTogether = map.value(K::kUniqueTogether).toStringList();
    component.permissions = map.value(K::kPermissions).toStringList();
    component.appLabel = map.value(K::kAppLabel).toString();
    return component;
}

void ComponentClass::setAllFromVariant(const QVariantMap& components)
{
    Lock lock(g_mxAllComponents());
    g_allComponents.clear();
    // A map iterates in ascending key order.
    for (auto it = components.cbegin(); it != components.cend(); ++it)
        g_allComponents.insert(it.key(), fromVariant(it.key(), it.value().toMap()));

    QStringList names = g_allComponents.keys();
    std::sort(names.begin(), names.end());
    for (const QString& name : std::as_const(names))
        g_allComponents[name].checkChildren();
}

bool ComponentClass::setAllFromVariant(const QVariant& body)
{
    if (isJsonObjectBody(body)) {
        setAllFromVariant(body.toMap());
        return true;
    }
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[%1] The component reply is not a JSON object (%2); the component registry keeps its content",
                             __func__, QString::fromLatin1(body.typeName())));
    return false;
}

QList<ComponentField> ComponentClass::fields() const
{
    Lock lock(g_mxAllComponents());
    QList<ComponentField> result = ownFields;
    QSet<QString> visited { name };
    QString base = baseComponent;
    while (!base.isEmpty() && !visited.contains(base)) {
        const auto it = g_allComponents.constFind(base);
        if (it == g_allComponents.cend())
            break;
        visited.insert(base);
        result.append(it->ownFields);
        base = it->baseComponent;
    }
    return result;
}

ComponentField ComponentClass::field(const QString& column) const
{
    for (const ComponentField& candidate : fields()) {
        if (candidate.column == column)
            return candidate;
    }
    return ComponentField();
}

bool ComponentClass::hasField(const QString& column) const
{
    const QList<ComponentField> all = fields();
    return std::any_of(all.cbegin(), all.cend(),
                       [&column](const ComponentField& candidate) { return candidate.column == column; });
}

QList<ComponentField> ComponentClass::noJoinFields() const
{
    QList<ComponentField> result;
    for (const ComponentField& candidate : fields()) {
        if (candidate.multiple == ComponentField::MultipleUnset)
            result.append(candidate);
    }
    return result;
}

QList<ComponentField> ComponentClass::defaultFields() const
{
    QList<ComponentField> result;
    for (const ComponentField& candidate : fields()) {
        if (candidate.defaultInQuery)
            result.append(candidate);
    }
    return result;
}

void ComponentClass::checkChildren()
{
    children.clear();
    Lock lock(g_mxAllComponents());

    QSet<QString> excluded;
    for (const ComponentField& candidate : fields()) {
        if (candidate.multiple != ComponentField::MultipleUnset && hiddenFields.contains(candidate.column))
            excluded.insert(candidate.joinComponent);
    }

    QSet<QString> ancestors;
    const ComponentClass* current = this;
    while (current && !ancestors.contains(current->name)) {
        ancestors.insert(current->name);
        const QString& base = current->baseComponent;
        if (base.isEmpty())
            break;
        const auto it = g_allComponents.constFind(base);
        current = it == g_allComponents.cend() ? nullptr : &it.value();
    }

    // Built apart and assigned at the end: this descriptor may be one of the candidates.
    QList<ComponentClass> found;
    for (const ComponentClass& candidate : std::as_const(g_allComponents)) {
        if (ancestors.contains(candidate.parent) && !excluded.contains(candidate.name))
            found.append(candidate);
    }
    std::sort(found.begin(), found.end(), byName);
    children = std::move(found);
}
