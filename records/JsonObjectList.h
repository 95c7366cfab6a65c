#pragma once

// A list of records (or of value classes with fromVariant and toVariant of their own), as
// carried in a JSON array: a standard vector whose order is the array's order.

#include "records/BVIBaseClass.h"

#include <QVariant>
#include <QVariantList>

#include <type_traits>
#include <vector>

template <class T>
class JsonObjectList : public std::vector<T> {
public:
    using std::vector<T>::vector;

    void append(const T& element) { this->push_back(element); }

    // One element per list element, in order; an element that is not a map gives an empty one.
    static JsonObjectList fromVariant(const QVariantList& list)
    {
        JsonObjectList result;
        result.reserve(static_cast<std::size_t>(list.size()));
        for (const QVariant& element : list)
            result.push_back(T::fromVariant(element.toMap()));
        return result;
    }

    // Each record's field map (shared), or each value's own toVariant, in order.
    QVariantList toVariant() const
    {
        QVariantList result;
        result.reserve(static_cast<qsizetype>(this->size()));
        for (const T& element : *this) {
            if constexpr (std::is_base_of_v<BVIBaseClass, T>)
                result.append(QVariant(element.fieldMap()));
            else
                result.append(element.toVariant());
        }
        return result;
    }
};
