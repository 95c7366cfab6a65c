#include "core/smart_groups/Rule.h"

#include "core/foundation/Qstr.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/ExpressionSerializer.h"
#include "core/smart_groups/JsonExpressionSerializer.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

void adopt(const std::shared_ptr<Rule>& child, Rule* parent)
{
    if (child)
        child->setParent(parent);
}

QString compactJson(const QVariant& value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

} // namespace

Rule::Rule() = default;

Rule::Rule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator)
    : m_ruleOperator(std::move(ruleOperator))
    , m_parentRule(parent)
{
}

Rule::~Rule() = default;

std::unique_ptr<Rule> Rule::constructFromByteArray(const QByteArray& bytes, bool fastEvaluation)
{
    const std::unique_ptr<ExpressionSerializer> serializer
        = ExpressionSerializer::createSerializerForFormat(ExpressionSerializer::autoDetectFormat(bytes));
    if (!serializer)
        return nullptr;
    std::unique_ptr<Rule> root = serializer->deserialize(bytes);
    if (root)
        root->setFastEvaluation(fastEvaluation);
    return root;
}

QByteArray Rule::storeToByteArray() const
{
    return JsonExpressionSerializer().serialize(this);
}

QVariantMap Rule::storeToJson() const
{
    return JsonExpressionSerializer().toJson(this);
}

LogicalRule::LogicalRule(LogicalOperator::Type type)
{
    setOperatorType(type);
}

LogicalRule::LogicalRule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator)
    : Rule(parent, std::move(ruleOperator))
{
}

void LogicalRule::setOperatorType(LogicalOperator::Type type)
{
    m_ruleOperator = LogicalOperatorRegistry::createOperator(type);
}

std::shared_ptr<LogicalOperator> LogicalRule::logicalOperator() const
{
    return std::dynamic_pointer_cast<LogicalOperator>(m_ruleOperator);
}

std::shared_ptr<Rule> LogicalRule::child(qsizetype index) const
{
    if (index < 0 || index >= m_childRules.size())
        return nullptr;
    return m_childRules.at(index);
}

void LogicalRule::setChildren(const RuleList& children)
{
    m_childRules = children;
    for (const std::shared_ptr<Rule>& child : m_childRules)
        adopt(child, this);
}

void LogicalRule::addChild(Rule* child)
{
    addChild(std::shared_ptr<Rule>(child));
}

void LogicalRule::addChild(const std::shared_ptr<Rule>& child)
{
    adopt(child, this);
    m_childRules.append(child);
}

void LogicalRule::addChildAtIndex(const std::shared_ptr<Rule>& child, qsizetype index)
{
    addChildrenAtIndex(RuleList { child }, index);
}

void LogicalRule::addChildrenAtIndex(RuleList children, qsizetype index)
{
    if (index == -1)
        index = m_childRules.size() - 1;
    index = std::clamp<qsizetype>(index, 0, m_childRules.size());
    while (!children.isEmpty()) {
        adopt(children.last(), this);
        m_childRules.insert(index, children.takeLast());
    }
}

bool LogicalRule::replaceRuleAtIndex(const std::shared_ptr<Rule>& rule, qsizetype index)
{
    if (index < 0 || index >= m_childRules.size())
        return false;
    adopt(m_childRules.at(index), nullptr);
    adopt(rule, this);
    m_childRules[index] = rule;
    return true;
}

bool LogicalRule::removeChild(qsizetype index)
{
    if (index < 0 || index >= m_childRules.size())
        return false;
    adopt(m_childRules.takeAt(index), nullptr);
    return true;
}

bool LogicalRule::removeChild(const std::shared_ptr<Rule>& child)
{
    return removeChild(rowOfChild(child.get()));
}

qsizetype LogicalRule::rowOfChild(const Rule* child) const
{
    if (!child)
        return -1;
    const auto it = std::find_if(m_childRules.cbegin(), m_childRules.cend(),
                                 [child](const std::shared_ptr<Rule>& rule) { return rule.get() == child; });
    return it == m_childRules.cend() ? -1 : it - m_childRules.cbegin();
}

QString LogicalRule::description() const
{
    const std::shared_ptr<LogicalOperator> op = logicalOperator();
    QString text = qstr("Logical (%1), with %2 children", op ? op->description() : QString(), m_childRules.size());
    for (const std::shared_ptr<Rule>& child : m_childRules) {
        text += QStringLiteral("\r\n");
        if (child)
            text += child->description();
    }
    return text;
}

ExpressionRule::ExpressionRule() = default;

ExpressionRule::ExpressionRule(ExpressionField::Type fieldType, ExpressionOperator::Type operatorType)
    : m_field(ExpressionFieldRegistry::createField(fieldType))
{
    setOperatorType(operatorType);
}

ExpressionRule::ExpressionRule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator,
                               std::shared_ptr<ExpressionField> field, const QVariant& value)
    : Rule(parent, std::move(ruleOperator))
    , m_field(std::move(field))
    , m_value(value)
{
}

void ExpressionRule::setOperatorType(ExpressionOperator::Type type)
{
    const std::shared_ptr<ExpressionOperator> current = expressionOperator();
    if (current && current->operatorType() == type)
        return;
    m_ruleOperator = ExpressionOperatorRegistry::createOperator(type);
}

void ExpressionRule::setFieldType(ExpressionField::Type type)
{
    if (m_field) {
        if (m_field->type == type)
            return;
        if (m_field->shouldClearOnChange())
            m_value = QVariant();
    }
    m_field = ExpressionFieldRegistry::createField(type);
    if (m_field) {
        const QList<ExpressionOperator::Type> allowed = m_field->allowedOperators();
        if (!allowed.isEmpty())
            setOperatorType(allowed.first());
    }
}

std::shared_ptr<ExpressionOperator> ExpressionRule::expressionOperator() const
{
    return std::dynamic_pointer_cast<ExpressionOperator>(m_ruleOperator);
}

QString ExpressionRule::description() const
{
    const std::shared_ptr<ExpressionOperator> op = expressionOperator();
    const QString fieldName = m_field ? ExpressionFieldRegistry::displayName(m_field->type) : QString();
    const QString operatorName = op ? op->displayName() : QString();
    const QString dataTypeName = m_field ? m_field->dataType().displayName() : QString();

    if (m_value.canConvert<QStringList>()) {
        const QStringList items = m_value.toStringList();
        return qstr("%1 %2 %3 (value=%4 num items %5)", fieldName, operatorName, dataTypeName,
                    items.join(QStringLiteral(", ")), items.size());
    }
    if (m_value.canConvert<QString>()) {
        const QString text = m_value.toString();
        return qstr("%1 %2 %3 (value=%4, length of value=%5)", fieldName, operatorName, dataTypeName, text,
                    text.size());
    }
    if (m_field && m_field->type == ExpressionField::IntegratedInventory)
        return qstr("%1 %2 %3 (query is %4)", fieldName, operatorName, dataTypeName, compactJson(m_value));
    return QString();
}
