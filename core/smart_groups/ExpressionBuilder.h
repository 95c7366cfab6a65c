#pragma once

// Decides whether clients satisfy a smart-group definition: the rule tree is built once into a
// value tree, which is then evaluated for each client with the data of the run and the
// client's own values. One builder serves one evaluation at a time; evaluations in parallel
// need one builder each. The rule tree must not change while it is evaluated.
//
// Rules that cannot be evaluated fail closed: an expression rule without field or operator
// matches no client; a logical rule without operator, or whose children all build nothing,
// takes no part, and a tree with no part left matches no client. An incomplete tree matches
// no client.

#include "core/smart_groups/ExpressionDataType.h"
#include "core/smart_groups/ExpressionEvaluationData.h"
#include "core/smart_groups/ExpressionTreeValue.h"
#include "core/smart_groups/Rule.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

class ExpressionBuilder {
public:
    using RulePredicate = std::function<bool(const std::shared_ptr<Rule>&)>;

    ExpressionBuilder();
    ~ExpressionBuilder();

    // The value tree points back into the builder.
    ExpressionBuilder(const ExpressionBuilder&) = delete;
    ExpressionBuilder& operator=(const ExpressionBuilder&) = delete;

    // Replaces the value tree by one of the rule; false when the rule builds none or the tree
    // is incomplete (a stored definition read without some of its rules).
    bool buildEvaluator(const std::shared_ptr<Rule>& rule);
    // Whether the client satisfies the definition; false without a tree. Both pointers must
    // stay valid for the call; a null one gives false.
    bool matches(const ExpressionEvaluationData* evaluationData, const PerUserExpressionData* perUserData);

    // The rules of the tree, in pre-order, for which the predicate is true.
    static void collectMatchingRules(const std::shared_ptr<Rule>& rule, const RulePredicate& predicate,
                                     RuleList* matchingRules);
    // The expression rules, in pre-order, whose field has the data type.
    static RuleList collectExpressionRulesOfRhsType(const std::shared_ptr<Rule>& rule, ExpressionDataType::Type type);

    std::unique_ptr<ExpressionTreeValue> buildTreeValueForRule(const Rule* rule);
    std::unique_ptr<ExpressionTreeValue> buildTreeValueForLogicalRule(const std::shared_ptr<LogicalOperator>& op,
                                                                      const RuleList& rules);
    std::unique_ptr<ExpressionTreeValue> buildTreeValueForExpressionRule(const ExpressionRule* rule);

private:
    std::unique_ptr<ExpressionTreeValue> combine(const std::shared_ptr<LogicalOperator>& op,
                                                 std::vector<std::unique_ptr<ExpressionTreeValue>>& nodes,
                                                 std::size_t first);

    std::shared_ptr<Rule> m_rule;
    const ExpressionEvaluationData* m_evaluationData = nullptr;
    const PerUserExpressionData* m_perUserData = nullptr;
    std::unique_ptr<ExpressionTreeValue> m_rootValue;
};
