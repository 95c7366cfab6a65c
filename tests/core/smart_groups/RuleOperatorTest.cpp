#include "core/foundation/Ucgid.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include "tests/core/smart_groups/RuleFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QStringList>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

using ruletest::ids;
using Op = ExpressionOperator;

QVariant texts(std::initializer_list<const char*> items)
{
    QStringList list;
    for (const char* item : items)
        list.append(QString::fromUtf8(item));
    return list;
}

QVariant id(quint64 value)
{
    return ucgid_t(value).toVariant();
}

struct Case {
    const char* what;
    Op::Type op;
    QVariant lhs;  // the client's value
    QVariant rhs;  // the rule's comparison value
    bool expected;
};

} // namespace

TEST(RuleOperator, TruthTable)
{
    const QVariant invalid;
    const Case cases[] = {
        // Membership against text lists.
        { "text in list", Op::In, "mac", texts({ "mac", "win" }), true },
        { "list meets list", Op::In, texts({ "x", "win" }), texts({ "mac", "win" }), true },
        { "list misses list", Op::In, texts({ "x", "y" }), texts({ "mac", "win" }), false },
        { "empty list", Op::In, QStringList(), texts({ "mac" }), false },
        { "case-sensitive", Op::In, "Mac", texts({ "mac", "win" }), false },
        { "not in", Op::NotIn, "Mac", texts({ "mac", "win" }), true },
        { "not in, present", Op::NotIn, "win", texts({ "mac", "win" }), false },
        // Client ids: a sorted list searched by halves.
        { "id 7", Op::In, id(7), ids({ 3, 7, 12 }), true },
        { "id 8", Op::In, id(8), ids({ 3, 7, 12 }), false },
        { "first id", Op::In, id(3), ids({ 3, 7, 12 }), true },
        { "last id", Op::In, id(12), ids({ 3, 7, 12 }), true },
        { "beyond the last id", Op::In, id(13), ids({ 3, 7, 12 }), false },
        { "before the first id", Op::In, id(1), ids({ 3, 7, 12 }), false },
        { "no ids", Op::In, id(3), ids({}), false },
        { "id 0 has no value", Op::In, id(0), ids({ 0, 3 }), false },
        { "id not in", Op::NotIn, id(8), ids({ 3, 7, 12 }), true },
        { "no query result", Op::In, id(7), invalid, false },
        // General lists: element equality.
        { "number in list", Op::In, 2, QVariantList { 1, 2, 3 }, true },
        { "number not in list", Op::In, 4, QVariantList { 1, 2, 3 }, false },
        { "lists meet", Op::In, QVariantList { 9, 3 }, QVariantList { 1, 2, 3 }, true },
        // Contains.
        { "contains, case differs", Op::Contains, "MacBook Pro", "book", false },
        { "contains", Op::Contains, "MacBook Pro", "Book", true },
        { "contains the empty text", Op::Contains, "MacBook Pro", "", true },
        { "list holds the text", Op::Contains, texts({ "a", "b" }), "a", true },
        { "list elements are not searched", Op::Contains, texts({ "ab" }), "a", false },
        // Begins and ends, case-sensitive.
        { "begins", Op::BeginsWith, "10.1.2.3", "10.1", true },
        { "does not begin", Op::BeginsWith, "10.1.2.3", "10.2", false },
        { "ends, case differs", Op::EndsWith, "host.local", "LOCAL", false },
        { "ends", Op::EndsWith, "host.local", ".local", true },
        // Ordering through variantLess: texts without regard to case.
        { "less, ignoring case", Op::LessThan, "apple", "Banana", true },
        { "greater, ignoring case", Op::GreaterThan, "Banana", "apple", true },
        { "equal texts are not less", Op::LessThan, "abc", "ABC", false },
        { "less or equal", Op::LessThanOrEqual, "ABC", "abc", true },
        { "greater or equal", Op::GreaterThanOrEqual, "abc", "ABC", true },
        { "numbers", Op::LessThan, 9, 10, true },
        { "numbers, greater", Op::GreaterThan, 9, 10, false },
        // An invalid client value sorts after every valid one.
        { "invalid <", Op::LessThan, invalid, "x", false },
        { "invalid <=", Op::LessThanOrEqual, invalid, "x", false },
        { "invalid >", Op::GreaterThan, invalid, "x", true },
        { "invalid >=", Op::GreaterThanOrEqual, invalid, "x", true },
        // The bool false is "no value": it contains, begins and ends with nothing ...
        { "false contains false", Op::Contains, false, false, false },
        { "false contains its text", Op::Contains, false, "false", false },
        { "false contains a letter", Op::Contains, false, "a", false },
        { "false contains the empty text", Op::Contains, false, "", false },
        { "false begins with false", Op::BeginsWith, false, false, false },
        { "false begins with its text", Op::BeginsWith, false, "fa", false },
        { "false ends with false", Op::EndsWith, false, false, false },
        { "false ends with its text", Op::EndsWith, false, "lse", false },
        // ... and is nothing and in nothing.
        { "false is not false", Op::Equal, false, false, false },
        { "false is not true", Op::Equal, false, true, false },
        { "false is not a text", Op::Equal, false, "x", false },
        { "false is not the text 0", Op::Equal, false, "0", false },
        { "false is not the text false", Op::Equal, false, "false", false },
        { "false in false", Op::In, false, false, false },
        { "false in decimal texts", Op::In, false, texts({ "120", "1" }), false },
        { "false not in a list with its text", Op::In, false, texts({ "false" }), false },
        { "false not in a list with 0", Op::In, false, texts({ "0" }), false },
        { "false not in a general list with 0", Op::In, false, QVariantList { "0", 0 }, false },
        { "false not in a text list", Op::NotIn, false, texts({ "1" }), true },
        { "false not in a list with its text, in_not", Op::NotIn, false, texts({ "false" }), true },
        // Equality within one kind: no text reads as a number or a bool.
        { "equal texts", Op::Equal, "10.1.2", "10.1.2", true },
        { "texts differ in case", Op::Equal, "Mac", "mac", false },
        { "a text is no number", Op::Equal, "120", 120, false },
        { "a number is no text", Op::Equal, 120, "120", false },
        { "numbers of two widths", Op::Equal, 120, qlonglong(120), true },
        { "a text in a general list of numbers", Op::In, "2", QVariantList { 1, 2, 3 }, false },
        { "true is no text 1", Op::Equal, "1", true, false },
        { "invalid is nothing", Op::Equal, invalid, invalid, false },
    };

    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const auto op = ExpressionOperatorRegistry::createOperator(row.op);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->matches(row.lhs, row.rhs), row.expected);
    }
}

TEST(RuleOperator, LogicalOperatorsCombineBothSidesAsBools)
{
    struct LogicalCase {
        LogicalOperator::Type op;
        QVariant lhs;
        QVariant rhs;
        bool expected;
    };
    const LogicalCase cases[] = {
        { LogicalOperator::Or, false, false, false }, { LogicalOperator::Or, false, true, true },
        { LogicalOperator::Or, true, QVariant(), true }, { LogicalOperator::Or, 0, 1, true },
        { LogicalOperator::And, true, true, true },   { LogicalOperator::And, true, false, false },
        { LogicalOperator::And, true, QVariant(), false }, { LogicalOperator::And, 1, 2, true },
    };
    for (const LogicalCase& row : cases) {
        SCOPED_TRACE(testing::Message() << row.op << ' ' << row.lhs.toString().toStdString() << ' '
                                        << row.rhs.toString().toStdString());
        const auto op = LogicalOperatorRegistry::createOperator(row.op);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->matches(row.lhs, row.rhs), row.expected);
    }
}

// The membership test takes the client-id lists as sorted; debug builds check the order.
TEST(RuleOperator, AnUnsortedIdListIsCaughtInDebugBuilds)
{
#ifdef QT_NO_DEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto in = ExpressionOperatorRegistry::createOperator(ExpressionOperator::In);
    EXPECT_DEATH(in->matches(id(7), ids({ 12, 3, 7 })), "client-id list not sorted");
#endif
}
