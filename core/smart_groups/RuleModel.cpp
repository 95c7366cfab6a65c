#include "core/smart_groups/RuleModel.h"

#include <QCoreApplication>

RuleModel::RuleModel(QObject* parent) : QAbstractItemModel(parent)
{
    defaultModel();
}

void RuleModel::defaultModel()
{
    beginResetModel();
    m_root = std::make_shared<LogicalRule>(LogicalOperator::And);
    endResetModel();
}

Rule* RuleModel::nodeFromIndex(const QModelIndex& index) const
{
    if (index.isValid())
        return static_cast<Rule*>(index.internalPointer());
    return m_root.get();
}

LogicalRule* RuleModel::logicalNode(const QModelIndex& index) const
{
    if (index.isValid() && index.model() != this)
        return nullptr;
    return dynamic_cast<LogicalRule*>(nodeFromIndex(index));
}

QModelIndex RuleModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0)
        return QModelIndex();
    const LogicalRule* node = logicalNode(parent);
    if (!node || row >= node->childCount())
        return QModelIndex();
    Rule* child = node->child(row).get();
    return child ? createIndex(row, column, child) : QModelIndex();
}

QModelIndex RuleModel::parent(const QModelIndex& index) const
{
    if (index.isValid() && index.model() != this)
        return QModelIndex();
    const Rule* node = nodeFromIndex(index);
    Rule* parentRule = node ? node->parent() : nullptr;
    const auto* grandparent = parentRule ? dynamic_cast<const LogicalRule*>(parentRule->parent()) : nullptr;
    if (!grandparent)
        return QModelIndex();
    return createIndex(static_cast<int>(grandparent->rowOfChild(parentRule)), 0, parentRule);
}

int RuleModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    const LogicalRule* node = logicalNode(parent);
    return node ? static_cast<int>(node->childCount()) : 0;
}

int RuleModel::columnCount(const QModelIndex&) const
{
    return 1;
}

QVariant RuleModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
        return QCoreApplication::translate("RuleModel", "Expression");
    return QVariant();
}

QVariant RuleModel::data(const QModelIndex&, int) const
{
    return QVariant();
}

bool RuleModel::setData(const QModelIndex&, const QVariant&, int)
{
    return false;
}

bool RuleModel::removeRows(int row, int count, const QModelIndex& parent)
{
    LogicalRule* node = logicalNode(parent);
    if (!node || row < 0 || count <= 0 || node->childCount() < qsizetype(row) + count)
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        if (!node->removeChild(row))
            break;
    }
    endRemoveRows();
    return true;
}

bool RuleModel::addAtEndOfRoot(Rule* rule)
{
    return addAtEndOfRoot(std::shared_ptr<Rule>(rule));
}

bool RuleModel::addAtEndOfRoot(const std::shared_ptr<Rule>& rule)
{
    auto* root = dynamic_cast<LogicalRule*>(m_root.get());
    if (!root || !rule)
        return false;
    const int row = static_cast<int>(root->childCount());
    beginInsertRows(QModelIndex(), row, row);
    root->addChild(rule);
    endInsertRows();
    return true;
}

bool RuleModel::replaceChildExpr(const QModelIndex& index, const std::shared_ptr<Rule>& rule)
{
    if (!m_root || !rule)
        return false;
    Rule* target = m_root.get();
    if (index.isValid()) {
        if (index.model() != this)
            return false;
        target = nodeFromIndex(index);
        if (!target)
            return false;
    }
    auto* parentRule = dynamic_cast<LogicalRule*>(target->parent());
    if (!parentRule)
        return false;

    const QModelIndex parentIndex = parent(index);
    const qsizetype position = parentRule->rowOfChild(target);
    removeRows(index.row(), 1, parentIndex);

    beginInsertRows(parentIndex, index.row(), index.row());
    if (position < parentRule->childCount())
        parentRule->addChildAtIndex(rule, position);
    else
        parentRule->addChild(rule);
    endInsertRows();
    return true;
}

void RuleModel::deleteRule(Rule* rule)
{
    auto* root = dynamic_cast<LogicalRule*>(m_root.get());
    if (!root || !rule)
        return;
    for (int row = 0; row < rowCount(); ++row) {
        if (root->child(row).get() == rule)
            removeRows(row, 1, parent(index(row, 0)));
    }
}

bool RuleModel::containsChildContent() const
{
    const auto* root = dynamic_cast<const LogicalRule*>(m_root.get());
    return root && root->childCount() > 0;
}

bool RuleModel::hasFastEvaluationRule() const
{
    return m_root && m_root->fastEvaluation();
}
