#pragma once

// Smart-group definitions as trees of rules: logical rules ("any", "all") own their children,
// expression rules test one field of a client with an operator against the rule's value.
// Rules carry no locks; a tree must not change while it is evaluated or stored.

#include "core/smart_groups/ExpressionField.h"
#include "core/smart_groups/RuleOperator.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class Rule {
public:
    Rule();
    Rule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator);
    virtual ~Rule();

    Rule(const Rule&) = delete;
    Rule& operator=(const Rule&) = delete;

    virtual QString description() const = 0;

    // The logical rule that holds this one; null for a root. Not owning.
    Rule* parent() const { return m_parentRule; }
    void setParent(Rule* parent) { m_parentRule = parent; }

    // Null when the rule has none (an unregistered type).
    const std::shared_ptr<RuleOperator>& ruleOperator() const { return m_ruleOperator; }

    bool fastEvaluation() const { return m_fastEvaluation; }
    void setFastEvaluation(bool fast) { m_fastEvaluation = fast; }

    // Set when a stored definition was read without some of the rules under this one. Such a
    // tree can be shown and edited, but is never evaluated.
    bool incomplete() const { return m_incomplete; }
    void setIncomplete(bool incomplete) { m_incomplete = incomplete; }

    // A new root from the stored bytes (JSON when they start with "{", else the legacy binary
    // form), with its fastEvaluation set; null for empty or unreadable bytes.
    static std::unique_ptr<Rule> constructFromByteArray(const QByteArray& bytes, bool fastEvaluation);
    // The JSON form; empty bytes when this tree cannot be stored.
    QByteArray storeToByteArray() const;
    QVariantMap storeToJson() const;

protected:
    std::shared_ptr<RuleOperator> m_ruleOperator;

private:
    bool m_fastEvaluation = false;
    bool m_incomplete = false;
    Rule* m_parentRule = nullptr;
};

using RuleList = QList<std::shared_ptr<Rule>>;

class LogicalRule : public Rule {
public:
    // The operator from the registry; null for an unregistered type.
    explicit LogicalRule(LogicalOperator::Type type);
    LogicalRule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator);

    void setOperatorType(LogicalOperator::Type type);
    // The operator when it is a logical one, else null.
    std::shared_ptr<LogicalOperator> logicalOperator() const;

    const RuleList& children() const { return m_childRules; }
    // Null for an index out of range.
    std::shared_ptr<Rule> child(qsizetype index) const;
    qsizetype childCount() const { return m_childRules.size(); }

    // Rules in the new list get this rule as parent; rules dropped keep theirs.
    void setChildren(const RuleList& children);
    // Takes ownership of the plain pointer.
    void addChild(Rule* child);
    void addChild(const std::shared_ptr<Rule>& child);
    void addChildAtIndex(const std::shared_ptr<Rule>& child, qsizetype index);
    // The rules go to the index onwards in their order. -1 stands for the position before the
    // last child (0 without children); an index beyond the ends is taken as the nearest end.
    void addChildrenAtIndex(RuleList children, qsizetype index);
    // The rule in the slot loses its parent, the new one takes the slot. False, changing
    // nothing, for an index out of range.
    bool replaceRuleAtIndex(const std::shared_ptr<Rule>& rule, qsizetype index);
    // The child loses its parent and leaves the list. False for an index out of range or a
    // rule that is not a child.
    bool removeChild(qsizetype index);
    bool removeChild(const std::shared_ptr<Rule>& child);
    // -1 for null or a rule that is not a child.
    qsizetype rowOfChild(const Rule* child) const;

    // "Logical (AND), with 2 children", then one line per child's description.
    QString description() const override;

private:
    RuleList m_childRules;
};

class ExpressionRule : public Rule {
public:
    // No field, no operator, null value.
    ExpressionRule();
    // The field from the registry (null for an unregistered type), null value, the operator.
    ExpressionRule(ExpressionField::Type fieldType, ExpressionOperator::Type operatorType);
    ExpressionRule(Rule* parent, std::shared_ptr<RuleOperator> ruleOperator, std::shared_ptr<ExpressionField> field,
                   const QVariant& value);

    // Keeps the operator when it already has that type.
    void setOperatorType(ExpressionOperator::Type type);
    // A new field of the type with its first allowed operator; keeps everything when the field
    // already has the type. The value is cleared when the old field asks for it.
    void setFieldType(ExpressionField::Type type);
    // The operator when it is an expression operator, else null.
    std::shared_ptr<ExpressionOperator> expressionOperator() const;

    const std::shared_ptr<ExpressionField>& field() const { return m_field; }
    const QVariant& value() const { return m_value; }
    void setValue(const QVariant& value) { m_value = value; }

    // "<field> <operator> <data type> (value=...)"; missing parts are empty texts.
    QString description() const override;

private:
    std::shared_ptr<ExpressionField> m_field;
    QVariant m_value;
};
