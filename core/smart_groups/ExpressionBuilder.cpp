#include "core/smart_groups/ExpressionBuilder.h"

#include <utility>

namespace {

// A tree read without some of its rules: evaluating what is left could widen the group.
bool isIncomplete(const std::shared_ptr<Rule>& rule)
{
    RuleList incomplete;
    ExpressionBuilder::collectMatchingRules(
        rule, [](const std::shared_ptr<Rule>& candidate) { return candidate->incomplete(); }, &incomplete);
    return !incomplete.isEmpty();
}

} // namespace

ExpressionBuilder::ExpressionBuilder() = default;

ExpressionBuilder::~ExpressionBuilder() = default;

bool ExpressionBuilder::buildEvaluator(const std::shared_ptr<Rule>& rule)
{
    m_rootValue.reset();
    m_rule = rule;
    if (isIncomplete(m_rule))
        return false;
    m_rootValue = buildTreeValueForRule(m_rule.get());
    return m_rootValue != nullptr;
}

bool ExpressionBuilder::matches(const ExpressionEvaluationData* evaluationData,
                                const PerUserExpressionData* perUserData)
{
    if (!m_rootValue || !evaluationData || !perUserData)
        return false;
    m_evaluationData = evaluationData;
    m_perUserData = perUserData;
    const bool result = m_rootValue->value().toBool();
    m_evaluationData = nullptr;
    m_perUserData = nullptr;
    return result;
}

void ExpressionBuilder::collectMatchingRules(const std::shared_ptr<Rule>& rule, const RulePredicate& predicate,
                                             RuleList* matchingRules)
{
    if (!rule || !matchingRules)
        return;
    if (predicate(rule))
        matchingRules->append(rule);
    if (const auto* logical = dynamic_cast<const LogicalRule*>(rule.get())) {
        for (const std::shared_ptr<Rule>& child : logical->children())
            collectMatchingRules(child, predicate, matchingRules);
    }
}

RuleList ExpressionBuilder::collectExpressionRulesOfRhsType(const std::shared_ptr<Rule>& rule,
                                                            ExpressionDataType::Type type)
{
    RuleList rules;
    collectMatchingRules(
        rule,
        [type](const std::shared_ptr<Rule>& candidate) {
            const auto* expression = dynamic_cast<const ExpressionRule*>(candidate.get());
            return expression && expression->field() && expression->field()->dataType() == type;
        },
        &rules);
    return rules;
}

std::unique_ptr<ExpressionTreeValue> ExpressionBuilder::buildTreeValueForRule(const Rule* rule)
{
    if (const auto* logical = dynamic_cast<const LogicalRule*>(rule))
        return buildTreeValueForLogicalRule(logical->logicalOperator(), logical->children());
    if (const auto* expression = dynamic_cast<const ExpressionRule*>(rule))
        return buildTreeValueForExpressionRule(expression);
    return nullptr;
}

std::unique_ptr<ExpressionTreeValue> ExpressionBuilder::buildTreeValueForLogicalRule(
    const std::shared_ptr<LogicalOperator>& op, const RuleList& rules)
{
    if (!op)
        return nullptr;
    // A child that builds nothing is left out rather than padded: an empty group under "all"
    // must not stand for true.
    std::vector<std::unique_ptr<ExpressionTreeValue>> nodes;
    nodes.reserve(rules.size());
    for (const std::shared_ptr<Rule>& rule : rules) {
        if (std::unique_ptr<ExpressionTreeValue> node = buildTreeValueForRule(rule.get()))
            nodes.push_back(std::move(node));
    }
    if (nodes.empty())
        return nullptr;
    return combine(op, nodes, 0);
}

// nodes[first] op (the rest); a last node alone is combined with the operator's neutral value.
std::unique_ptr<ExpressionTreeValue> ExpressionBuilder::combine(const std::shared_ptr<LogicalOperator>& op,
                                                                std::vector<std::unique_ptr<ExpressionTreeValue>>& nodes,
                                                                std::size_t first)
{
    std::unique_ptr<ExpressionTreeValue> left = std::move(nodes[first]);
    std::unique_ptr<ExpressionTreeValue> right;
    const std::size_t remaining = nodes.size() - first - 1;
    if (remaining >= 2)
        right = combine(op, nodes, first + 1);
    else if (remaining == 1)
        right = std::move(nodes[first + 1]);
    else
        right = std::make_unique<ExpressionTreeVariantValue>(op->operatorType() == LogicalOperator::And);
    return std::make_unique<ExpressionTreeLogicalValue>(std::move(left), std::move(right), op);
}

std::unique_ptr<ExpressionTreeValue> ExpressionBuilder::buildTreeValueForExpressionRule(const ExpressionRule* rule)
{
    std::shared_ptr<RuleOperator> op = rule->field() ? rule->field()->delegateOperator() : nullptr;
    if (!op)
        op = rule->expressionOperator();
    if (!rule->field() || !op)
        return std::make_unique<ExpressionTreeVariantValue>(false);

    EvaluationDataSource evaluationSource = [this]() -> const ExpressionEvaluationData& { return *m_evaluationData; };
    PerUserDataSource perUserSource = [this]() -> const PerUserExpressionData& { return *m_perUserData; };
    auto left = std::make_unique<ExpressionTreeVariantField>(rule->field(), perUserSource);
    auto right = std::make_unique<ExpressionTreeVariantFieldValue>(rule, rule->field(), evaluationSource, perUserSource);
    return std::make_unique<ExpressionTreeRuleOperatorValue>(std::move(left), std::move(right), std::move(op));
}
