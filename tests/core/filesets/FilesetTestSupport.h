#pragma once

// Property documents for the fileset tests.

#include "core/plist/PListDocument.h"

#include <QVariantMap>

namespace bvtest {

inline PListDocument document(const QVariantMap& values)
{
    PListDocument doc;
    static_cast<QVariantMap&>(doc) = values;
    return doc;
}

} // namespace bvtest
