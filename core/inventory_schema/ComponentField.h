#pragma once

// The descriptor of one field of an inventory component, the field types with their names,
// value conversions by type and the blank-value tests of query expressions.

#include "core/inventory_schema/HeaderLabel.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <array>

class ComponentClass;

class ComponentField {
public:
    // The numbers are kept by custom fields and must not change.
    enum Type {
        String = 0,
        Int = 1,
        Float = 2,
        Date = 3,
        DateTime = 4,
        Bool = 5,
        IP = 6,
        ByteSize = 7,
        Frequency = 8,
        Timespan = 9,
        JsonDict = 10,
        JsonList = 11,
        Relation = 12, // the service sends the joined component's name as the type
        None = 13,     // the empty field descriptor; an operator that takes no value
    };

    enum Multiple { MultipleUnset = 0, MultipleNo = 1, MultipleYes = 2 };
    enum JoinDirection { DirectionUnset = 0, DirectionForward = 1, DirectionBackward = 2 };

    using Choice = QPair<QVariant, QString>; // value, shown label

    inline static const QString TypeString = QStringLiteral("string");
    inline static const QString TypeInt = QStringLiteral("int");
    inline static const QString TypeFloat = QStringLiteral("float");
    inline static const QString TypeDate = QStringLiteral("date");
    inline static const QString TypeDateTime = QStringLiteral("datetime");
    inline static const QString TypeBool = QStringLiteral("bool");
    inline static const QString TypeIP = QStringLiteral("ip");
    inline static const QString TypeByteSize = QStringLiteral("bytesize");
    inline static const QString TypeFrequency = QStringLiteral("frequency");
    inline static const QString TypeTimespan = QStringLiteral("timespan");
    inline static const QString TypeJsonDict = QStringLiteral("jsondict");
    inline static const QString TypeJsonList = QStringLiteral("jsonlist");

    // Indexed by Type; the entry of Relation is the empty text.
    inline static const std::array<QString, 13> componentFieldTypeAsString = {
        TypeString,   TypeInt,       TypeFloat,    TypeDate,     TypeDateTime, TypeBool, TypeIP,
        TypeByteSize, TypeFrequency, TypeTimespan, TypeJsonDict, TypeJsonList, QString(),
    };

    QString component;
    QString column;
    QString displayName;
    QString description;
    Type type = None;
    QList<Choice> choices;
    QString defaultUnit;
    QStringList units;
    QString joinComponent;
    Multiple multiple = MultipleUnset;
    JoinDirection joinDirection = DirectionUnset;
    bool defaultInQuery = false;
    bool nullable = false;
    QString searchViewName;
    QString searchKey;
    QString searchDisplayName;

    // One element of a component's "fields" list; only the owner's name is used.
    static ComponentField fromVariant(const ComponentClass& owner, const QVariantMap& map);

    // Exact names; every other text, the empty one included, is a component name: Relation.
    static Type typeFromString(const QString& text);
    // The type's name; the empty text for Relation, None and anything outside the table.
    static QString stringFromType(Type type);

    // A choice's value text as a value of the type.
    static QVariant typeStringValue(Type type, const QString& text);

    // The value in the form used for comparison and display.
    static void normalizeValue(QVariant& value, Type type);
    // The same with this field's type; a value equal to a choice becomes the choice's label
    // (not for dates). A null value stays as it is.
    void normalizeValue(QVariant& value) const;

    // True when a query expression on this field has no usable value; for the operator "in"
    // the value is a list.
    bool isValueBlank(const QVariant& value, const QString& operatorKey) const;

    // label: the display name; key: "<prefix>.<column>", the component standing in for a
    // null prefix.
    HeaderLabel headerLabel(const QString& prefix = QString()) const;

    friend bool operator==(const ComponentField&, const ComponentField&) = default;
};

// A single value: with asText, blank when its text is empty; else when it is a null variant.
bool isValueConsideredBlank(const QVariant& value, bool asText);
// A list: blank when empty or when any element is blank by the single-value rule.
bool isValueListEmptyOrContainsBlankValue(const QVariant& value, bool asText);
