#pragma once

// Values of the smart-group rule tests.

#include "core/foundation/Ucgid.h"
#include "core/smart_groups/Rule.h"

#include <QList>
#include <QVariant>

#include <initializer_list>
#include <memory>

namespace ruletest {

// A client-id list, as report results hold it.
inline QVariant ids(std::initializer_list<quint64> items)
{
    QList<ucgid_t> list;
    for (quint64 item : items)
        list.append(ucgid_t(item));
    return QVariant::fromValue(list);
}

// A rule told apart by its value: client name "is" the name.
inline std::shared_ptr<ExpressionRule> named(const QString& name)
{
    auto rule = std::make_shared<ExpressionRule>(ExpressionField::ClientName, ExpressionOperator::Equal);
    rule->setValue(name);
    return rule;
}

inline std::shared_ptr<ExpressionRule> named(const char* name)
{
    return named(QString::fromLatin1(name));
}

} // namespace ruletest
