#pragma once

// The query operators, default operator, equality and inequality keys and units of each
// field type, loaded from the inventory service's "field_type/" reply into a process-wide
// table. The table is replaced whole under its own lock; lookups hand out copies.

#include "core/inventory_schema/ComponentField.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <functional>

class ComponentFieldTypeOperators {
public:
    struct Operator {
        QString key;
        QString displayName;
        ComponentField::Type valueType = ComponentField::None;

        // The units of the operator's value type without those that the type of the field it
        // is applied to does not allow, in order.
        QStringList units(ComponentField::Type fieldType) const;

        friend bool operator==(const Operator&, const Operator&) = default;
    };

    using BuildCallback = std::function<void(ComponentField::Type, const ComponentFieldTypeOperators&)>;

    ComponentField::Type type = ComponentField::None;
    QList<Operator> operators;
    QString defaultOperator;
    QString isOperator;
    QString isNotOperator;
    QStringList units;
    QStringList incompatibleUnits;
    QString defaultUnit;

    // One entry of the "field_type/" reply; the table is not touched.
    static ComponentFieldTypeOperators fromVariant(const QString& typeName, const QVariantMap& map);

    // Replaces the table with the reply's descriptions (type name to description object); the
    // first entry of a type in ascending key order wins. The callback, when given, sees every
    // entry read, stored or not.
    static void buildAllFromVariant(const QVariantMap& types, const BuildCallback& callback = {});
    // The same for a reply's decoded JSON body. A body that is not a JSON object is logged and
    // leaves the table as it was; the result tells whether it was loaded.
    static bool buildAllFromVariant(const QVariant& body, const BuildCallback& callback = {});

    static bool isListBuilt();
    // A copy of the type's description, or the empty description.
    static ComponentFieldTypeOperators forType(ComponentField::Type type);
    static QList<Operator> listForType(ComponentField::Type type);
    static QString defaultForType(ComponentField::Type type);
    static QString isOperatorKeyForType(ComponentField::Type type);
    static QString isNotOperatorKeyForType(ComponentField::Type type);
    // Named apart from the member of the same meaning.
    static QStringList incompatibleUnitsForType(ComponentField::Type type);
    // The operator whose key is the type's "is" (or "is not") key, else the empty operator.
    static Operator isOperatorForType(ComponentField::Type type);
    static Operator isNotOperatorForType(ComponentField::Type type);

    friend bool operator==(const ComponentFieldTypeOperators&, const ComponentFieldTypeOperators&) = default;
};
