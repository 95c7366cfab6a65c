#include "core/smart_groups/RuleOperatorRegistry.h"

#include "core/smart_groups/RuleTexts.h"

template <typename OperatorClass>
QMap<typename RuleOperatorRegistry<OperatorClass>::Type, typename RuleOperatorRegistry<OperatorClass>::Info>&
RuleOperatorRegistry<OperatorClass>::operatorMap()
{
    static QMap<Type, Info> map;
    return map;
}

template <typename OperatorClass>
QMap<QString, typename RuleOperatorRegistry<OperatorClass>::Info>& RuleOperatorRegistry<OperatorClass>::operatorNameMap()
{
    static QMap<QString, Info> map;
    return map;
}

template <typename OperatorClass>
void RuleOperatorRegistry<OperatorClass>::insert(const Info& info)
{
    operatorMap().insert(info.type, info);
    operatorNameMap().insert(info.name, info);
}

template <typename OperatorClass>
std::unique_ptr<OperatorClass> RuleOperatorRegistry<OperatorClass>::createOperator(Type type)
{
    const auto it = operatorMap().constFind(type);
    if (it == operatorMap().cend())
        return nullptr;
    std::unique_ptr<OperatorClass> created = it->creator();
    created->type = type;
    return created;
}

template <typename OperatorClass>
QString RuleOperatorRegistry<OperatorClass>::operatorName(Type type)
{
    return operatorMap().value(type).name;
}

template <typename OperatorClass>
QString RuleOperatorRegistry<OperatorClass>::operatorDisplayName(Type type)
{
    const auto it = operatorMap().constFind(type);
    if (it == operatorMap().cend())
        return QString();
    return translateRuleText(it->displayName);
}

template <typename OperatorClass>
typename RuleOperatorRegistry<OperatorClass>::Type RuleOperatorRegistry<OperatorClass>::operatorTypeFromName(
    const QString& name, bool* ok)
{
    const auto it = operatorNameMap().constFind(name);
    if (it == operatorNameMap().cend()) {
        if (ok)
            *ok = false;
        return Type {};
    }
    if (ok)
        *ok = !it->name.isEmpty();
    return it->type;
}

template <typename OperatorClass>
bool RuleOperatorRegistry<OperatorClass>::isKnownOperatorType(quint32 type)
{
    for (auto it = operatorMap().cbegin(); it != operatorMap().cend(); ++it) {
        if (static_cast<quint32>(it.key()) == type)
            return true;
    }
    return false;
}

template class RuleOperatorRegistry<ExpressionOperator>;
template class RuleOperatorRegistry<LogicalOperator>;
