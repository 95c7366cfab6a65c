// The rule model under Qt's model tester, which checks every change against the item-model
// contract and aborts the test process on a violation.

#include "core/smart_groups/RuleModel.h"

#include "tests/core/smart_groups/RuleFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ruletest::named;

class RuleModelTest : public testing::Test {
protected:
    LogicalRule& root() { return dynamic_cast<LogicalRule&>(*model.root()); }

    QString nameAt(int row, const QModelIndex& parent = QModelIndex())
    {
        const auto* rule = dynamic_cast<const ExpressionRule*>(model.nodeFromIndex(model.index(row, 0, parent)));
        return rule ? rule->value().toString() : QString();
    }

    // Root: X, any(Y, Z).
    std::shared_ptr<LogicalRule> addNested()
    {
        auto any = std::make_shared<LogicalRule>(LogicalOperator::Or);
        any->addChild(named("Y"));
        any->addChild(named("Z"));
        EXPECT_TRUE(model.addAtEndOfRoot(named("X")));
        EXPECT_TRUE(model.addAtEndOfRoot(any));
        return any;
    }

    RuleModel model;
    QAbstractItemModelTester tester { &model, QAbstractItemModelTester::FailureReportingMode::Fatal };
};

} // namespace

TEST_F(RuleModelTest, ANewModelHasAnEmptyAllRoot)
{
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(model.columnCount(), 1);
    EXPECT_FALSE(model.containsChildContent());
    EXPECT_FALSE(model.hasFastEvaluationRule());
    const auto* all = dynamic_cast<const LogicalRule*>(model.root().get());
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->logicalOperator(), nullptr);
    EXPECT_EQ(all->logicalOperator()->operatorType(), LogicalOperator::And);
    EXPECT_EQ(model.nodeFromIndex(QModelIndex()), model.root().get());

    EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole), QVariant(QStringLiteral("Expression")));
    EXPECT_FALSE(model.headerData(1, Qt::Horizontal, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Vertical, Qt::DisplayRole).isValid());
    EXPECT_FALSE(model.headerData(0, Qt::Horizontal, Qt::ToolTipRole).isValid());

    model.root()->setFastEvaluation(true);
    EXPECT_TRUE(model.hasFastEvaluationRule());
}

TEST_F(RuleModelTest, AddAndRemoveRows)
{
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    EXPECT_TRUE(model.addAtEndOfRoot(new ExpressionRule(ExpressionField::ClientName, ExpressionOperator::Equal)));
    EXPECT_TRUE(model.addAtEndOfRoot(named("B")));
    EXPECT_FALSE(model.addAtEndOfRoot(std::shared_ptr<Rule>()));
    ASSERT_EQ(inserted.size(), 2);
    EXPECT_EQ(inserted.at(1).at(1).toInt(), 1);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(model.containsChildContent());
    EXPECT_EQ(root().child(1)->parent(), model.root().get());

    const QModelIndex second = model.index(1, 0);
    ASSERT_TRUE(second.isValid());
    EXPECT_EQ(second.internalPointer(), root().child(1).get());
    EXPECT_FALSE(model.parent(second).isValid());
    EXPECT_EQ(model.rowCount(second), 0);

    // 2 children are fewer than 1 + 2.
    EXPECT_FALSE(model.removeRows(1, 2));
    EXPECT_EQ(model.rowCount(), 2);
    for (const auto& [row, count] : { std::pair(-1, 1), std::pair(0, 0), std::pair(0, -1), std::pair(2, 1) }) {
        SCOPED_TRACE(testing::Message() << row << ", " << count);
        EXPECT_FALSE(model.removeRows(row, count));
    }
    EXPECT_FALSE(model.removeRows(0, 1, second));
    EXPECT_EQ(model.rowCount(), 2);

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    const std::shared_ptr<Rule> first = root().child(0);
    EXPECT_TRUE(model.removeRows(0, 2));
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(model.containsChildContent());
    ASSERT_EQ(removed.size(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 0);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);
    EXPECT_EQ(first->parent(), nullptr);
}

TEST_F(RuleModelTest, IndexesOfOtherColumnsAndRowsAreInvalid)
{
    addNested();
    const QModelIndex any = model.index(1, 0);
    for (const auto& [row, column] : { std::pair(0, 1), std::pair(0, -1), std::pair(-1, 0), std::pair(2, 0) }) {
        SCOPED_TRACE(testing::Message() << row << ", " << column);
        EXPECT_FALSE(model.index(row, column).isValid());
        EXPECT_FALSE(model.index(row, column, any).isValid());
    }
    // An expression rule has no rows.
    EXPECT_FALSE(model.index(0, 0, model.index(0, 0)).isValid());

    // setData stores nothing and says so.
    const QModelIndex x = model.index(0, 0);
    EXPECT_FALSE(model.setData(x, QStringLiteral("W")));
    EXPECT_FALSE(model.data(x).isValid());
    EXPECT_EQ(nameAt(0), QStringLiteral("X"));
}

TEST_F(RuleModelTest, NestedRulesHaveTheirLogicalRuleAsParent)
{
    const std::shared_ptr<LogicalRule> any = addNested();
    const QModelIndex anyIndex = model.index(1, 0);
    ASSERT_EQ(anyIndex.internalPointer(), any.get());
    EXPECT_EQ(model.rowCount(anyIndex), 2);
    EXPECT_EQ(model.rowCount(anyIndex.siblingAtColumn(0)), 2);

    const QModelIndex z = model.index(1, 0, anyIndex);
    EXPECT_EQ(nameAt(1, anyIndex), QStringLiteral("Z"));
    EXPECT_EQ(model.parent(z), anyIndex);
    EXPECT_FALSE(model.parent(anyIndex).isValid());
    EXPECT_FALSE(model.parent(QModelIndex()).isValid());

    // An index of another model is not one of this model's rules.
    RuleModel other;
    other.addAtEndOfRoot(named("Q"));
    EXPECT_EQ(model.rowCount(other.index(0, 0)), 0);
    EXPECT_FALSE(model.index(0, 0, other.index(0, 0)).isValid());
    EXPECT_FALSE(model.removeRows(0, 1, other.index(0, 0)));
}

TEST_F(RuleModelTest, ReplaceChildExpr)
{
    const std::shared_ptr<LogicalRule> any = addNested();
    const std::shared_ptr<Rule> x = root().child(0);

    EXPECT_TRUE(model.replaceChildExpr(model.index(0, 0), named("W")));
    EXPECT_EQ(nameAt(0), QStringLiteral("W"));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(x->parent(), nullptr);
    EXPECT_EQ(root().child(0)->parent(), model.root().get());

    // The last child of a nested rule.
    const QModelIndex anyIndex = model.index(1, 0);
    EXPECT_TRUE(model.replaceChildExpr(model.index(1, 0, anyIndex), named("V")));
    EXPECT_EQ(nameAt(0, anyIndex), QStringLiteral("Y"));
    EXPECT_EQ(nameAt(1, anyIndex), QStringLiteral("V"));
    EXPECT_EQ(any->child(1)->parent(), any.get());

    // A whole group.
    EXPECT_TRUE(model.replaceChildExpr(anyIndex, named("U")));
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(nameAt(1), QStringLiteral("U"));
    EXPECT_EQ(any->parent(), nullptr);

    // The root cannot be replaced; a null rule and an index of another model change nothing.
    EXPECT_FALSE(model.replaceChildExpr(QModelIndex(), named("T")));
    EXPECT_FALSE(model.replaceChildExpr(model.index(0, 0), nullptr));
    RuleModel other;
    other.addAtEndOfRoot(named("Q"));
    EXPECT_FALSE(model.replaceChildExpr(other.index(0, 0), named("T")));
    EXPECT_EQ(nameAt(0), QStringLiteral("W"));
    EXPECT_EQ(nameAt(1), QStringLiteral("U"));
}

TEST_F(RuleModelTest, DeleteRuleFindsOnlyChildrenOfTheRoot)
{
    const std::shared_ptr<LogicalRule> any = addNested();
    auto deeper = std::make_shared<LogicalRule>(LogicalOperator::And);
    const auto deep = named("D");
    deeper->addChild(deep);
    any->addChild(deeper);

    model.deleteRule(deep.get());
    model.deleteRule(any->child(0).get());
    model.deleteRule(named("X").get());
    model.deleteRule(nullptr);
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(any->childCount(), 3);
    EXPECT_EQ(deeper->childCount(), 1);

    model.deleteRule(any.get());
    EXPECT_EQ(model.rowCount(), 1);
    EXPECT_EQ(nameAt(0), QStringLiteral("X"));
    model.deleteRule(root().child(0).get());
    EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(RuleModelTest, DefaultModelResetsTheTree)
{
    addNested();
    const std::shared_ptr<Rule> before = model.root();
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.defaultModel();
    EXPECT_EQ(reset.size(), 1);
    EXPECT_NE(model.root(), before);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_TRUE(model.addAtEndOfRoot(named("A")));
    EXPECT_EQ(model.rowCount(), 1);
}
