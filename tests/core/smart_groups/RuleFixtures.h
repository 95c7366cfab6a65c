#pragma once

// Values of the smart-group rule tests.

#include "core/foundation/Ucgid.h"

#include <QList>
#include <QVariant>

#include <initializer_list>

namespace ruletest {

// A client-id list, as report results hold it.
inline QVariant ids(std::initializer_list<quint64> items)
{
    QList<ucgid_t> list;
    for (quint64 item : items)
        list.append(ucgid_t(item));
    return QVariant::fromValue(list);
}

} // namespace ruletest
