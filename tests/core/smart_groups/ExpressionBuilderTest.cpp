#include "core/smart_groups/ExpressionBuilder.h"

#include "core/foundation/PlatformTools.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include "tests/core/smart_groups/RuleFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QHostAddress>
#include <QStringList>

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace {

using Field = ExpressionField;
using Op = ExpressionOperator;
using ruletest::named;

constexpr int kClients = 8;

std::shared_ptr<Rule> group(LogicalOperator::Type type, const RuleList& children)
{
    auto rule = std::make_shared<LogicalRule>(type);
    for (const std::shared_ptr<Rule>& child : children)
        rule->addChild(child);
    return rule;
}

std::shared_ptr<Rule> all(const RuleList& children = {})
{
    return group(LogicalOperator::And, children);
}

std::shared_ptr<Rule> any(const RuleList& children = {})
{
    return group(LogicalOperator::Or, children);
}

std::shared_ptr<ExpressionRule> expr(Field::Type field, Op::Type op, const QVariant& value)
{
    auto rule = std::make_shared<ExpressionRule>(field, op);
    rule->setValue(value);
    return rule;
}

QVariantMap reportQuery(const char* component)
{
    return { { QStringLiteral("main_component"), QString::fromLatin1(component) } };
}

// The atoms of the table; each fails for exactly one of the clients below.
std::shared_ptr<Rule> nameRule()
{
    return expr(Field::ClientName, Op::Contains, QStringLiteral("Book"));
}

std::shared_ptr<Rule> commentRule()
{
    return expr(Field::ClientComment, Op::EndsWith, QStringLiteral("lab"));
}

std::shared_ptr<Rule> platformRule(quint8 platform, Op::Type op = Op::Equal)
{
    return expr(Field::ClientOSPlatform, op, int(platform));
}

std::shared_ptr<Rule> subnetRule()
{
    return expr(Field::ClientIPSubnet, Op::BeginsWith, QStringLiteral("10.1"));
}

std::shared_ptr<Rule> deviceRule()
{
    return expr(Field::IOSDeviceType, Op::Equal, 3);
}

std::shared_ptr<Rule> reportRule(const char* component = "Client")
{
    return expr(Field::IntegratedInventory, Op::In, reportQuery(component));
}

// Rules that cannot be evaluated.
std::shared_ptr<Rule> noField()
{
    return std::make_shared<ExpressionRule>(nullptr, ExpressionOperatorRegistry::createOperator(Op::Equal), nullptr,
                                            QStringLiteral("Book"));
}

std::shared_ptr<Rule> noOperator()
{
    return expr(Field::ClientName, static_cast<Op::Type>(9), QStringLiteral("Book"));
}

std::shared_ptr<Rule> logicalWithoutOperator(const RuleList& children)
{
    return group(static_cast<LogicalOperator::Type>(7), children);
}

// Client 0 satisfies every atom; each other client differs from it in one value and fails one.
std::array<PerUserExpressionData, kClients> clients()
{
    PerUserExpressionData base;
    base.clientId = ucgid_t(7);
    base.clientName = QStringLiteral("Lab MacBook 4");
    base.clientComment = QStringLiteral("second floor lab");
    base.hasPlatform = true;
    base.platform = PlatformTools::getMacIntelPlatformConstants().first();
    base.address = QHostAddress(QStringLiteral("10.1.2.3"));
    base.hasDeviceType = true;
    base.deviceType = 3;

    std::array<PerUserExpressionData, kClients> all;
    all.fill(base);
    all[1].clientName = QStringLiteral("Lab iMac 4");
    all[2].clientComment = QStringLiteral("front office");
    all[3].platform = PlatformTools::getWinPlatformConstants().first();
    all[4].hasPlatform = false;
    all[5].address = QHostAddress(QStringLiteral("192.168.5.9"));
    all[6].deviceType = 1;
    all[7].clientId = ucgid_t(8);
    return all;
}

ExpressionEvaluationData evaluationData()
{
    ExpressionEvaluationData data;
    data.setQueryResult(HashTaggedJsonQuery(reportQuery("Client")), { ucgid_t(12), ucgid_t(3), ucgid_t(7) });
    return data;
}

// One character per client: x matches, . does not.
QString answers(ExpressionBuilder& builder, const ExpressionEvaluationData& data)
{
    QString result;
    for (const PerUserExpressionData& client : clients())
        result += builder.matches(&data, &client) ? QLatin1Char('x') : QLatin1Char('.');
    return result;
}

} // namespace

TEST(ExpressionBuilder, TreesAgainstClientsThatDifferInOneValue)
{
    const quint8 mac = PlatformTools::mac();
    const quint8 windows = PlatformTools::windows();
    struct Row {
        const char* what;
        std::shared_ptr<Rule> tree;
        bool builds;
        const char* expected;
    };
    const Row rows[] = {
        { "one rule as the root", nameRule(), true, "x.xxxxxx" },
        { "any(R)", any({ nameRule() }), true, "x.xxxxxx" },
        { "all(R)", all({ nameRule() }), true, "x.xxxxxx" },
        { "any(R1, R2) of one field", any({ platformRule(mac), platformRule(windows) }), true, "xxxx.xxx" },
        { "all(R1, R2)", all({ nameRule(), commentRule() }), true, "x..xxxxx" },
        { "all(R1, any(R2, R3))", all({ nameRule(), any({ commentRule(), subnetRule() }) }), true, "x.xxxxxx" },
        { "all(R1, all(R2, R3))", all({ nameRule(), all({ commentRule(), subnetRule() }) }), true, "x..xx.xx" },
        { "all of six fields",
          all({ nameRule(), commentRule(), platformRule(mac), subnetRule(), deviceRule(), reportRule() }), true,
          "x......." },
        { "report", all({ reportRule() }), true, "xxxxxxx." },
        { "report without result", all({ reportRule("Software") }), true, "........" },
        { "device type", all({ deviceRule() }), true, "xxxxxx.x" },
        { "subnet", all({ subnetRule() }), true, "xxxxx.xx" },

        // Platform rules compare by "in" whatever operator they hold.
        { "platform is", all({ platformRule(mac, Op::Equal) }), true, "xxx..xxx" },
        { "platform contains", all({ platformRule(mac, Op::Contains) }), true, "xxx..xxx" },
        { "platform <", all({ platformRule(mac, Op::LessThan) }), true, "xxx..xxx" },
        { "platform not in", all({ platformRule(mac, Op::NotIn) }), true, "xxx..xxx" },
        { "platform Windows", all({ platformRule(windows) }), true, "...x...." },

        // Empty groups take no part; a tree with nothing left matches nobody.
        { "all()", all(), false, "........" },
        { "any()", any(), false, "........" },
        { "all(all())", all({ all() }), false, "........" },
        { "all(all(all()))", all({ all({ all() }) }), false, "........" },
        { "any(all())", any({ all() }), false, "........" },
        { "any(all(), R)", any({ all(), nameRule() }), true, "x.xxxxxx" },
        { "all(all(), R)", all({ all(), nameRule() }), true, "x.xxxxxx" },
        { "all(R, any())", all({ nameRule(), any() }), true, "x.xxxxxx" },

        // Incomplete expression rules match nobody and do not widen "any".
        { "all(no field)", all({ noField() }), true, "........" },
        { "all(no operator)", all({ noOperator() }), true, "........" },
        { "all(R, no field)", all({ nameRule(), noField() }), true, "........" },
        { "any(no field, R)", any({ noField(), nameRule() }), true, "x.xxxxxx" },
        { "any(R, no operator)", any({ nameRule(), noOperator() }), true, "x.xxxxxx" },
        { "no field as the root", noField(), true, "........" },

        // A logical rule without operator takes no part.
        { "logical without operator", logicalWithoutOperator({ nameRule() }), false, "........" },
        { "all(no logical operator(R))", all({ logicalWithoutOperator({ nameRule() }) }), false, "........" },
        { "any(no logical operator(R1), R2)", any({ logicalWithoutOperator({ nameRule() }), commentRule() }), true,
          "xx.xxxxx" },
    };
    const ExpressionEvaluationData data = evaluationData();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ExpressionBuilder builder;
        EXPECT_EQ(builder.buildEvaluator(row.tree), row.builds);
        EXPECT_EQ(answers(builder, data), QString::fromLatin1(row.expected));
    }
}

TEST(ExpressionBuilder, RebuildingReplacesTheTree)
{
    const ExpressionEvaluationData data = evaluationData();
    ExpressionBuilder builder;
    EXPECT_EQ(answers(builder, data), QStringLiteral("........"));
    ASSERT_TRUE(builder.buildEvaluator(all({ commentRule() })));
    EXPECT_EQ(answers(builder, data), QStringLiteral("xx.xxxxx"));
    ASSERT_TRUE(builder.buildEvaluator(any({ subnetRule() })));
    EXPECT_EQ(answers(builder, data), QStringLiteral("xxxxx.xx"));
    EXPECT_FALSE(builder.buildEvaluator(all()));
    EXPECT_EQ(answers(builder, data), QStringLiteral("........"));
    EXPECT_FALSE(builder.buildEvaluator(nullptr));

    // Missing data answers no.
    ASSERT_TRUE(builder.buildEvaluator(all({ commentRule() })));
    const PerUserExpressionData client = clients()[0];
    EXPECT_TRUE(builder.matches(&data, &client));
    EXPECT_FALSE(builder.matches(nullptr, &client));
    EXPECT_FALSE(builder.matches(&data, nullptr));
}

TEST(ExpressionBuilder, TheRulesValueIsReadAtEachEvaluation)
{
    const ExpressionEvaluationData data = evaluationData();
    auto name = expr(Field::ClientName, Op::Contains, QStringLiteral("Book"));
    ExpressionBuilder builder;
    ASSERT_TRUE(builder.buildEvaluator(all({ name })));
    EXPECT_EQ(answers(builder, data), QStringLiteral("x.xxxxxx"));
    name->setValue(QStringLiteral("iMac"));
    EXPECT_EQ(answers(builder, data), QStringLiteral(".x......"));
    // The field is the one the rule had when it was built.
    name->setFieldType(Field::ClientComment);
    name->setValue(QStringLiteral("Book"));
    EXPECT_EQ(answers(builder, data), QStringLiteral("x.xxxxxx"));
    name->setFieldType(static_cast<Field::Type>(42));
    EXPECT_EQ(answers(builder, data), QStringLiteral("x.xxxxxx"));
    ASSERT_TRUE(builder.buildEvaluator(all({ name })));
    EXPECT_EQ(answers(builder, data), QStringLiteral("........"));
}

// Every expression is evaluated for every client, also when the result is already known.
TEST(ExpressionBuilder, EveryRuleIsEvaluatedForEachClient)
{
    struct Lookups {
        int calls = 0;
        static void lookup(void* context, bool, const QString&, QStringList& values)
        {
            ++static_cast<Lookups*>(context)->calls;
            values.append(QStringLiteral("cn=staff"));
        }
    } lookups;
    const ExpressionEvaluationData data = evaluationData();
    ExpressionBuilder builder;
    ASSERT_TRUE(builder.buildEvaluator(any({ nameRule(), expr(Field::ComputerFromUser, Op::In, QStringLiteral("staff")) })));
    int matched = 0;
    for (PerUserExpressionData client : clients()) {
        client.directoryLookup = &Lookups::lookup;
        client.directoryLookupContext = &lookups;
        client.userDirectoryValues = QStringList { QStringLiteral("cn=staff") };
        matched += builder.matches(&data, &client);
    }
    EXPECT_EQ(matched, kClients);
    EXPECT_EQ(lookups.calls, kClients);
}

TEST(ExpressionBuilder, CollectRules)
{
    const auto x = reportRule("Client");
    const auto y = nameRule();
    const auto z = reportRule("Software");
    const auto inner = any({ z });
    const auto root = all({ x, y, inner });

    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(root, ExpressionDataType::Query), (RuleList { x, z }));
    EXPECT_EQ(ExpressionBuilder::collectExpressionRulesOfRhsType(root, ExpressionDataType::String), (RuleList { y }));
    EXPECT_TRUE(ExpressionBuilder::collectExpressionRulesOfRhsType(root, ExpressionDataType::IPAddress).isEmpty());
    EXPECT_TRUE(ExpressionBuilder::collectExpressionRulesOfRhsType(nullptr, ExpressionDataType::Query).isEmpty());

    // Pre-order; the predicate sees a logical rule before its children.
    RuleList visited;
    ExpressionBuilder::collectMatchingRules(root, [](const std::shared_ptr<Rule>&) { return true; }, &visited);
    EXPECT_EQ(visited, (RuleList { root, x, y, inner, z }));
    RuleList logical;
    ExpressionBuilder::collectMatchingRules(
        root, [](const std::shared_ptr<Rule>& rule) { return dynamic_cast<const LogicalRule*>(rule.get()); },
        &logical);
    EXPECT_EQ(logical, (RuleList { root, inner }));
}
