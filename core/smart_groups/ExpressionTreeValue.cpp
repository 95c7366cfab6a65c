#include "core/smart_groups/ExpressionTreeValue.h"

#include "core/smart_groups/Rule.h"

#include <utility>

ExpressionTreeValue::~ExpressionTreeValue() = default;

const QVariant& ExpressionTreeValue::value() const
{
    calculateValue(cachedValue);
    return cachedValue;
}

ExpressionTreeVariantValue::ExpressionTreeVariantValue(const QVariant& constant)
{
    cachedValue = constant;
}

void ExpressionTreeVariantValue::calculateValue(QVariant&) const
{
}

ExpressionTreeVariantField::ExpressionTreeVariantField(std::shared_ptr<ExpressionField> field,
                                                       PerUserDataSource perUserData)
    : m_field(std::move(field))
    , m_perUserData(std::move(perUserData))
{
}

void ExpressionTreeVariantField::calculateValue(QVariant& value) const
{
    value = m_field->userValue(m_perUserData());
}

ExpressionTreeVariantFieldValue::ExpressionTreeVariantFieldValue(const ExpressionRule* rule,
                                                                 std::shared_ptr<ExpressionField> field,
                                                                 EvaluationDataSource evaluationData,
                                                                 PerUserDataSource perUserData)
    : m_rule(rule)
    , m_field(std::move(field))
    , m_evaluationData(std::move(evaluationData))
    , m_perUserData(std::move(perUserData))
{
}

void ExpressionTreeVariantFieldValue::calculateValue(QVariant& value) const
{
    value = m_field->transformValueForEvaluation(m_rule->value(), m_evaluationData(), m_perUserData());
}

ExpressionTreeBinaryOperatorValue::ExpressionTreeBinaryOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                                                     std::unique_ptr<ExpressionTreeValue> right)
    : left(std::move(left))
    , right(std::move(right))
{
}

bool ExpressionTreeBinaryOperatorValue::childrenMatch(const RuleOperator& op) const
{
    const QVariant& lhs = left->value();
    const QVariant& rhs = right->value();
    return op.matches(lhs, rhs);
}

ExpressionTreeLogicalValue::ExpressionTreeLogicalValue(std::unique_ptr<ExpressionTreeValue> left,
                                                       std::unique_ptr<ExpressionTreeValue> right,
                                                       std::shared_ptr<LogicalOperator> logicalOperator)
    : ExpressionTreeBinaryOperatorValue(std::move(left), std::move(right))
    , m_operator(std::move(logicalOperator))
{
}

void ExpressionTreeLogicalValue::calculateValue(QVariant& value) const
{
    if (left && right)
        value = m_operator && childrenMatch(*m_operator);
    else if (left)
        value = left->value();
    else if (right)
        value = right->value();
}

ExpressionTreeRuleOperatorValue::ExpressionTreeRuleOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                                                 std::unique_ptr<ExpressionTreeValue> right,
                                                                 std::shared_ptr<RuleOperator> ruleOperator)
    : ExpressionTreeBinaryOperatorValue(std::move(left), std::move(right))
    , m_operator(std::move(ruleOperator))
{
}

void ExpressionTreeRuleOperatorValue::calculateValue(QVariant& value) const
{
    if (left && right && m_operator)
        value = childrenMatch(*m_operator);
    else
        value = QVariant();
}
