#include "core/smart_groups/Rule.h"

#include "core/smart_groups/RuleOperatorRegistry.h"

#include "tests/core/smart_groups/RuleFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ruletest::named;
using Field = ExpressionField;
using Op = ExpressionOperator;

// The names of the children, "-" for a null one.
QStringList childNames(const LogicalRule& rule)
{
    QStringList names;
    for (const std::shared_ptr<Rule>& child : rule.children()) {
        const auto* expression = dynamic_cast<const ExpressionRule*>(child.get());
        names.append(expression ? expression->value().toString() : QStringLiteral("-"));
    }
    return names;
}

QStringList names(const char* spaced)
{
    return QString::fromLatin1(spaced).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

std::unique_ptr<LogicalRule> withChildren(const char* spaced)
{
    auto rule = std::make_unique<LogicalRule>(LogicalOperator::And);
    for (const QString& name : names(spaced))
        rule->addChild(named(name));
    return rule;
}

} // namespace

TEST(LogicalRule, AddChildrenAtIndexKeepsTheirOrder)
{
    struct Row {
        const char* children;
        qsizetype index;
        const char* expected;
    };
    const Row rows[] = {
        { "A", 0, "X Y A" },
        { "A B", -1, "A X Y B" },
        { "A B", 1, "A X Y B" },
        { "A B", 2, "A B X Y" },
        // Out of range: -1 without children, and indexes beyond either end, go to the nearest end.
        { "", -1, "X Y" },
        { "", 0, "X Y" },
        { "A B", 7, "A B X Y" },
        { "A B", -4, "X Y A B" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << '"' << row.children << "\" at " << row.index);
        const auto owner = withChildren(row.children);
        LogicalRule& rule = *owner;
        const auto x = named("X");
        const auto y = named("Y");
        rule.addChildrenAtIndex({ x, y }, row.index);
        EXPECT_EQ(childNames(rule), names(row.expected));
        EXPECT_EQ(x->parent(), &rule);
        EXPECT_EQ(y->parent(), &rule);
    }

    const auto single = withChildren("A B");
    single->addChildAtIndex(named("X"), -1);
    EXPECT_EQ(childNames(*single), names("A X B"));
}

TEST(LogicalRule, BadIndexesReadAndReplaceNothing)
{
    const auto owner = withChildren("A B");
    LogicalRule& rule = *owner;
    const std::shared_ptr<Rule> a = rule.child(0);
    const std::shared_ptr<Rule> b = rule.child(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rule.child(-1), nullptr);
    EXPECT_EQ(rule.child(2), nullptr);

    const auto x = named("X");
    for (qsizetype index : { qsizetype(-1), qsizetype(2), qsizetype(100) }) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(rule.replaceRuleAtIndex(x, index));
    }
    EXPECT_EQ(childNames(rule), names("A B"));
    EXPECT_EQ(x->parent(), nullptr);

    EXPECT_FALSE(rule.removeChild(5));
    EXPECT_FALSE(rule.removeChild(-1));
    EXPECT_FALSE(rule.removeChild(x));
    EXPECT_EQ(childNames(rule), names("A B"));
    EXPECT_EQ(rule.rowOfChild(x.get()), -1);
    EXPECT_EQ(rule.rowOfChild(nullptr), -1);
    EXPECT_EQ(rule.rowOfChild(b.get()), 1);

    EXPECT_TRUE(rule.replaceRuleAtIndex(x, 1));
    EXPECT_EQ(childNames(rule), names("A X"));
    EXPECT_EQ(b->parent(), nullptr);
    EXPECT_EQ(x->parent(), &rule);

    // A null rule may take a slot; the rule it replaces is given up.
    EXPECT_TRUE(rule.replaceRuleAtIndex(nullptr, 0));
    EXPECT_EQ(childNames(rule), names("- X"));
    EXPECT_EQ(a->parent(), nullptr);
    EXPECT_EQ(rule.child(0), nullptr);
}

TEST(LogicalRule, ChildrenAreOwnedAndGivenUp)
{
    LogicalRule rule(LogicalOperator::Or);
    auto* plain = new ExpressionRule(Field::ClientName, Op::Equal);
    rule.addChild(plain);
    EXPECT_EQ(plain->parent(), &rule);
    const std::weak_ptr<Rule> watched = rule.child(0);
    const auto kept = named("K");
    rule.addChild(kept);

    EXPECT_TRUE(rule.removeChild(0));
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(rule.removeChild(kept));
    EXPECT_EQ(kept->parent(), nullptr);
    EXPECT_TRUE(rule.children().isEmpty());

    // setChildren adopts the new list; the rules it drops keep their parent.
    const auto owner = withChildren("A");
    LogicalRule& other = *owner;
    const std::shared_ptr<Rule> dropped = other.child(0);
    const auto x = named("X");
    other.setChildren({ x });
    EXPECT_EQ(childNames(other), names("X"));
    EXPECT_EQ(x->parent(), &other);
    EXPECT_EQ(dropped->parent(), &other);
}

TEST(Rule, OperatorsComeFromTheRegistries)
{
    const LogicalRule any(LogicalOperator::Or);
    ASSERT_NE(any.logicalOperator(), nullptr);
    EXPECT_EQ(any.logicalOperator()->operatorType(), LogicalOperator::Or);
    EXPECT_EQ(LogicalRule(static_cast<LogicalOperator::Type>(7)).ruleOperator(), nullptr);

    ExpressionRule rule(Field::ClientComment, Op::EndsWith);
    ASSERT_NE(rule.field(), nullptr);
    EXPECT_EQ(rule.field()->type, Field::ClientComment);
    ASSERT_NE(rule.expressionOperator(), nullptr);
    EXPECT_EQ(rule.expressionOperator()->operatorType(), Op::EndsWith);
    EXPECT_FALSE(rule.value().isValid());

    // The same type keeps the instance; another type, or an unregistered one, replaces it.
    const std::shared_ptr<RuleOperator> before = rule.ruleOperator();
    rule.setOperatorType(Op::EndsWith);
    EXPECT_EQ(rule.ruleOperator(), before);
    rule.setOperatorType(Op::BeginsWith);
    EXPECT_EQ(rule.expressionOperator()->operatorType(), Op::BeginsWith);
    rule.setOperatorType(static_cast<Op::Type>(9));
    EXPECT_EQ(rule.ruleOperator(), nullptr);

    const ExpressionRule unknownField(static_cast<Field::Type>(42), Op::Equal);
    EXPECT_EQ(unknownField.field(), nullptr);
    EXPECT_NE(unknownField.expressionOperator(), nullptr);

    const ExpressionRule empty;
    EXPECT_EQ(empty.field(), nullptr);
    EXPECT_EQ(empty.ruleOperator(), nullptr);
    EXPECT_EQ(empty.parent(), nullptr);
    EXPECT_FALSE(empty.fastEvaluation());
}

TEST(ExpressionRule, SetFieldTypeKeepsOrClearsTheValue)
{
    struct Row {
        const char* what;
        Field::Type from;
        Op::Type fromOperator;
        QVariant value;
        Field::Type to;
        bool hasField;
        Op::Type expectedOperator;
        QVariant expectedValue;
    };
    const QVariant book = QStringLiteral("Book");
    const Row rows[] = {
        { "same field: nothing changes", Field::ClientName, Op::Contains, book, Field::ClientName, true, Op::Contains,
          book },
        { "from the iOS device field: cleared", Field::IOSDeviceType, Op::Equal, 4, Field::ClientName, true, Op::Equal,
          QVariant() },
        { "from the platform field: cleared", Field::ClientOSPlatform, Op::Equal, 120, Field::ClientIPSubnet, true,
          Op::Equal, QVariant() },
        { "from the legacy field: cleared", Field::LegacyInventory, Op::In, book, Field::ClientName, true, Op::Equal,
          QVariant() },
        { "name to report: kept, in", Field::ClientName, Op::Contains, book, Field::IntegratedInventory, true, Op::In,
          book },
        { "name to directory: kept, in", Field::ClientName, Op::EndsWith, book, Field::LDComputer, true, Op::In, book },
        { "to an unregistered field: no field, operator kept", Field::ClientName, Op::Contains, book,
          static_cast<Field::Type>(42), false, Op::Contains, book },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExpressionRule rule(row.from, row.fromOperator);
        rule.setValue(row.value);
        const std::shared_ptr<ExpressionField> before = rule.field();
        rule.setFieldType(row.to);
        ASSERT_EQ(rule.field() != nullptr, row.hasField);
        if (row.hasField) {
            EXPECT_EQ(rule.field()->type, row.to);
        }
        if (row.from == row.to) {
            EXPECT_EQ(rule.field(), before);
        }
        ASSERT_NE(rule.expressionOperator(), nullptr);
        EXPECT_EQ(rule.expressionOperator()->operatorType(), row.expectedOperator);
        EXPECT_EQ(rule.value(), row.expectedValue);
    }

    // A rule without field takes the new one.
    ExpressionRule empty;
    empty.setFieldType(Field::ClientIPAddress);
    ASSERT_NE(empty.field(), nullptr);
    EXPECT_EQ(empty.expressionOperator()->operatorType(), Op::Equal);
}

TEST(Rule, Descriptions)
{
    auto rule = [](Field::Type field, Op::Type op, const QVariant& value) {
        auto made = std::make_shared<ExpressionRule>(field, op);
        made->setValue(value);
        return made;
    };
    const QVariantMap query { { QStringLiteral("main_component"), QStringLiteral("Client") } };
    struct Row {
        const char* what;
        std::shared_ptr<Rule> rule;
        QString expected;
    };
    const Row rows[] = {
        // A text converts to a one-element text list.
        { "text", rule(Field::ClientName, Op::Contains, QStringLiteral("Book")),
          QStringLiteral("Client Name contains Text Literal (value=Book num items 1)") },
        { "text list", rule(Field::ComputerFromUser, Op::In, QStringList { QStringLiteral("cn=a"), QStringLiteral("cn=b") }),
          QStringLiteral("LDAP User in LDAP Spec (value=cn=a, cn=b num items 2)") },
        { "number", rule(Field::ClientOSPlatform, Op::Equal, 120),
          QStringLiteral("Client OS Platform equals Text Replacement ID (value=120, length of value=3)") },
        { "query", rule(Field::IntegratedInventory, Op::In, query),
          QStringLiteral("Report in Query (query is {\"main_component\":\"Client\"})") },
        { "no value", rule(Field::ClientName, Op::Equal, QVariant()), QString() },
        { "a map outside a report", rule(Field::ClientName, Op::Equal, query), QString() },
        // Missing parts are empty texts.
        { "no field", std::make_shared<ExpressionRule>(nullptr, ExpressionOperatorRegistry::createOperator(Op::Equal),
                                                       nullptr, QStringLiteral("x")),
          QStringLiteral(" equals  (value=x num items 1)") },
        { "no operator", rule(Field::ClientName, static_cast<Op::Type>(9), QStringLiteral("x")),
          QStringLiteral("Client Name  Text Literal (value=x num items 1)") },
        { "a logical operator in an expression rule",
          std::make_shared<ExpressionRule>(nullptr, LogicalOperatorRegistry::createOperator(LogicalOperator::Or),
                                           nullptr, 5),
          QStringLiteral("   (value=5, length of value=1)") },
        { "logical without operator", std::make_shared<LogicalRule>(static_cast<LogicalOperator::Type>(7)),
          QStringLiteral("Logical (), with 0 children") },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.rule->description(), row.expected);
    }
}

TEST(Rule, LogicalDescriptionsHaveOneLinePerRule)
{
    const auto x = named("X");
    LogicalRule any(LogicalOperator::Or);
    any.addChild(x);
    const QStringList lines = any.description().split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("Logical (OR), with 1 children"));
    EXPECT_EQ(lines.at(1), x->description());

    auto all = std::make_shared<LogicalRule>(LogicalOperator::And);
    auto nested = std::make_shared<LogicalRule>(LogicalOperator::Or);
    nested->addChild(named("Y"));
    nested->addChild(named("Z"));
    all->addChild(named("W"));
    all->addChild(nested);
    all->addChild(nullptr);
    const QStringList nestedLines = all->description().split(QStringLiteral("\r\n"));
    ASSERT_EQ(nestedLines.size(), 6);
    EXPECT_EQ(nestedLines.at(0), QStringLiteral("Logical (AND), with 3 children"));
    EXPECT_EQ(nestedLines.at(2), QStringLiteral("Logical (OR), with 2 children"));
    EXPECT_EQ(nestedLines.at(4), named("Z")->description());
    EXPECT_EQ(nestedLines.at(5), QString());
}
