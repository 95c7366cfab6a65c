#pragma once

// The value tree a rule tree is built into once, then evaluated for client after client. Every
// call of value() computes afresh into the node's own slot; nothing is allocated per node.

#include "core/smart_groups/ExpressionEvaluationData.h"
#include "core/smart_groups/ExpressionField.h"
#include "core/smart_groups/RuleOperator.h"

#include <QVariant>

#include <functional>
#include <memory>

class ExpressionRule;

using EvaluationDataSource = std::function<const ExpressionEvaluationData&()>;
using PerUserDataSource = std::function<const PerUserExpressionData&()>;

class ExpressionTreeValue {
public:
    virtual ~ExpressionTreeValue();
    virtual void calculateValue(QVariant& value) const = 0;
    const QVariant& value() const;

protected:
    mutable QVariant cachedValue;
};

// A constant.
class ExpressionTreeVariantValue : public ExpressionTreeValue {
public:
    explicit ExpressionTreeVariantValue(const QVariant& constant);
    void calculateValue(QVariant& value) const override;
};

// The client's value of the field.
class ExpressionTreeVariantField : public ExpressionTreeValue {
public:
    ExpressionTreeVariantField(std::shared_ptr<ExpressionField> field, PerUserDataSource perUserData);
    void calculateValue(QVariant& value) const override;

private:
    std::shared_ptr<ExpressionField> m_field;
    PerUserDataSource m_perUserData;
};

// The rule's comparison value: its value as the field transforms it for the client. The value is
// read from the rule at each evaluation; the field is the one the rule had when it was built.
class ExpressionTreeVariantFieldValue : public ExpressionTreeValue {
public:
    ExpressionTreeVariantFieldValue(const ExpressionRule* rule, std::shared_ptr<ExpressionField> field,
                                    EvaluationDataSource evaluationData, PerUserDataSource perUserData);
    void calculateValue(QVariant& value) const override;

private:
    const ExpressionRule* m_rule;
    std::shared_ptr<ExpressionField> m_field;
    EvaluationDataSource m_evaluationData;
    PerUserDataSource m_perUserData;
};

// Owns both children; both are computed before the operator runs.
class ExpressionTreeBinaryOperatorValue : public ExpressionTreeValue {
public:
    ExpressionTreeBinaryOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                      std::unique_ptr<ExpressionTreeValue> right);

protected:
    // Both children computed, then compared; both must be set.
    bool childrenMatch(const RuleOperator& op) const;

    std::unique_ptr<ExpressionTreeValue> left;
    std::unique_ptr<ExpressionTreeValue> right;
};

// Both children combined by the operator (false without one); one child alone gives its value.
class ExpressionTreeLogicalValue : public ExpressionTreeBinaryOperatorValue {
public:
    ExpressionTreeLogicalValue(std::unique_ptr<ExpressionTreeValue> left, std::unique_ptr<ExpressionTreeValue> right,
                               std::shared_ptr<LogicalOperator> logicalOperator);
    void calculateValue(QVariant& value) const override;

private:
    std::shared_ptr<LogicalOperator> m_operator;
};

// The client's value (left) compared with the rule's (right); invalid without both.
class ExpressionTreeRuleOperatorValue : public ExpressionTreeBinaryOperatorValue {
public:
    ExpressionTreeRuleOperatorValue(std::unique_ptr<ExpressionTreeValue> left,
                                    std::unique_ptr<ExpressionTreeValue> right,
                                    std::shared_ptr<RuleOperator> ruleOperator);
    void calculateValue(QVariant& value) const override;

private:
    std::shared_ptr<RuleOperator> m_operator;
};
