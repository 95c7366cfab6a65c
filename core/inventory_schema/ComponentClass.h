#pragma once

// The descriptor of one inventory component, and the process-wide registry of all of them,
// loaded from the inventory service's "component/" reply. Lookups hand out copies; a name
// that is not registered gives the empty descriptor.

#include "core/inventory_schema/ComponentField.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <mutex>

class ComponentClass {
public:
    // In a list of field names: every field of the component.
    inline static const QString AllKeyWord = QStringLiteral("*");

    QString name;
    QString baseComponent;
    QString displayName;
    QString description;
    QStringList hiddenFields;
    QList<ComponentField> ownFields;
    QString parent;
    QList<ComponentClass> children; // filled by checkChildren, sorted by name
    bool isPrivate = false;
    bool isClientComponent = false;
    bool isSubCategory = false;
    QStringList uniqueTogether;
    QStringList permissions;
    QString appLabel;

    // "BVI<name>": the record class of the component and the translation context of its texts.
    static QString inventoryClassName(const QString& name);

    static ComponentClass componentForName(const QString& name);
    static bool hasComponent(const QString& name);
    static bool allComponentsIsEmpty();
    static QHash<QString, ComponentClass> allComponents(bool includePrivate);
    // The selections are sorted by component name.
    static QList<ComponentClass> clientComponents();
    static QStringList clientComponentNames();
    static QList<ComponentClass> subCategoryComponents();

    // One entry of the "component/" reply; the registry is not touched.
    static ComponentClass fromVariant(const QString& name, const QVariantMap& map);

    // Replaces the whole registry with the reply's components (name to component object) and
    // rebuilds every child list; readers see the registry either before or after.
    static void setAllFromVariant(const QVariantMap& components);
    // The same for a reply's decoded JSON body. A body that is not a JSON object is logged and
    // leaves the registry as it was; the result tells whether it was loaded.
    static bool setAllFromVariant(const QVariant& body);

    // Own fields, then those inherited along the base components (each component once).
    QList<ComponentField> fields() const;
    // The first of fields() whose column equals the name exactly, else the empty field.
    ComponentField field(const QString& column) const;
    bool hasField(const QString& column) const;
    QList<ComponentField> noJoinFields() const;
    QList<ComponentField> defaultFields() const;

    // Rebuilds children: the registered components whose parent is this one or one of its
    // bases, without the targets of this component's hidden relation fields.
    void checkChildren();

private:
    // Copies of the registered components whose flag is set, sorted by name.
    static QList<ComponentClass> selectedComponents(bool ComponentClass::*flag);

    static std::recursive_mutex& g_mxAllComponents();
    static QHash<QString, ComponentClass> g_allComponents;
};
