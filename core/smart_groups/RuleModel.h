#pragma once

// The item model through which an editor shows and changes a rule tree: one column, one row
// per child of a logical rule; an index's internal pointer is the rule it shows, the invalid
// index stands for the root. Changes made here are announced to views; those made on the rules
// directly are not.

#include "core/smart_groups/Rule.h"

#include <QAbstractItemModel>

#include <memory>

class RuleModel : public QAbstractItemModel {
    Q_OBJECT

public:
    explicit RuleModel(QObject* parent = nullptr);

    // A new "all" root without children in place of the tree.
    void defaultModel();
    const std::shared_ptr<Rule>& root() const { return m_root; }

    // Invalid for a column other than 0, a row out of range or a null child.
    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Rules are edited through the operations below: stores nothing and returns false.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;

    // The rule of a valid index, else the root.
    Rule* nodeFromIndex(const QModelIndex& index) const;

    // Appends to the root's children; false when the root is not a logical rule or the rule is
    // null. Takes ownership of the plain pointer.
    bool addAtEndOfRoot(Rule* rule);
    bool addAtEndOfRoot(const std::shared_ptr<Rule>& rule);
    // Puts the rule in place of the one the index shows; false for the root, a null rule or an
    // index of another model.
    bool replaceChildExpr(const QModelIndex& index, const std::shared_ptr<Rule>& rule);
    // Removes the rule when it is a direct child of the root.
    void deleteRule(Rule* rule);

    bool containsChildContent() const;
    bool hasFastEvaluationRule() const;

private:
    LogicalRule* logicalNode(const QModelIndex& index) const;

    std::shared_ptr<Rule> m_root;
};
