#pragma once

// The value type of a custom field: one inventory field type, of which custom fields accept
// string, int, datetime and bool. Converts values by type, finds duplicate choices and gives a
// sample value.

#include "core/inventory_schema/ComponentField.h"

#include <QMetaType>
#include <QVariant>
#include <QVariantList>

class CustomFieldDataType {
public:
    CustomFieldDataType(ComponentField::Type type = ComponentField::String) : m_type(type) {}

    ComponentField::Type type() const { return m_type; }

    // String, int, datetime and bool.
    bool isValid() const;
    // Every type but bool can offer choices.
    bool isEnumerable() const;
    // The metatype of the type's values; none for a type that is not valid.
    QMetaType metaType() const;

    // The value in the declared type when its type converts to it (content is not looked at:
    // the text "abc" as int is 0); else an invalid value.
    QVariant converted(const QVariant& value) const;
    // Whether two of the values are the same value of the declared type (string, int and
    // datetime only).
    bool hasDuplicates(const QVariantList& values) const;
    // A value standing for any value of the field; a datetime reads the clock each time.
    QVariant sampleValue() const;

    friend bool operator==(const CustomFieldDataType&, const CustomFieldDataType&) = default;

private:
    ComponentField::Type m_type;
};

Q_DECLARE_METATYPE(CustomFieldDataType)
