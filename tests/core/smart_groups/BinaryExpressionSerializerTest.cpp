#include "core/smart_groups/BinaryExpressionSerializer.h"

#include "core/smart_groups/ExpressionBuilder.h"
#include "core/smart_groups/Rule.h"

#include "tests/core/smart_groups/LegacyRuleWriter.h"
#include "tests/core/smart_groups/SerializerFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QDate>
#include <QElapsedTimer>
#include <QUrl>
#include <QVariantHash>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ruletest::LegacyRuleWriter;
using ruletest::expressionOf;
using ruletest::groupOf;
using ruletest::shape;
using Field = ExpressionField;
using Op = ExpressionOperator;
using Data = ExpressionDataType;

constexpr quint32 kAll = LogicalOperator::And;
constexpr quint32 kAny = LogicalOperator::Or;

std::shared_ptr<Rule> read(const QByteArray& bytes)
{
    return Rule::constructFromByteArray(bytes, false);
}

const char* kEndOfStream = "End of stream reached before the rule could be constructed.";

// A client-name rule as Qt's writer stores it.
LegacyRuleWriter& nameRule(LegacyRuleWriter& writer, const QVariant& value = QStringLiteral("Book"))
{
    return writer.expression(Field::ClientName, Data::String, value, Op::Contains);
}

} // namespace

TEST(BinaryExpressionSerializer, LegacyTreesOfEveryFieldRead)
{
    QList<std::shared_ptr<LogicalRule>> trees;
    RuleList everything;
    for (const ruletest::FieldRow& row : ruletest::everyField(ruletest::reportQuery())) {
        trees.append(groupOf(LogicalOperator::And, { expressionOf(row) }));
        everything.append(expressionOf(row));
    }
    trees.append(groupOf(LogicalOperator::Or, everything));
    // The legacy form nests groups.
    trees.append(groupOf(LogicalOperator::And,
                         { everything.first(), groupOf(LogicalOperator::Or, { everything.at(1), everything.at(2) }),
                           groupOf(LogicalOperator::Or, {}) }));

    for (const std::shared_ptr<LogicalRule>& tree : trees) {
        SCOPED_TRACE(shape(tree.get()).toStdString());
        ruletest::LogLines log;
        const std::shared_ptr<Rule> back = read(LegacyRuleWriter::of(*tree));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(shape(back.get()), shape(tree.get()));
        EXPECT_FALSE(back->incomplete());
        EXPECT_TRUE(log.messages().isEmpty()) << log.text();
    }

    // The platform keeps its number, a report its query as stored.
    const auto platform = groupOf(LogicalOperator::And, { expressionOf(ruletest::everyField({}).at(2)) });
    const std::shared_ptr<Rule> back = read(LegacyRuleWriter::of(*platform));
    const auto* rule = dynamic_cast<const ExpressionRule*>(dynamic_cast<LogicalRule&>(*back).child(0).get());
    EXPECT_EQ(rule->value(), QVariant(120));
}

TEST(BinaryExpressionSerializer, PlainValuesReadAsQtWroteThem)
{
    const QVariant values[] = {
        QVariant(),
        QVariant(true),
        QVariant(qint32(-5)),
        QVariant(quint32(4000000000u)),
        QVariant(qint64(-1) << 40),
        QVariant(quint64(1) << 63),
        QVariant(2.5),
        QVariant(QStringLiteral("Grüße")),
        QVariant(QString()),
        QVariant(QStringList { "a", "", "c" }),
        QVariant(QByteArray("\x00\x01 bytes", 8)),
        QVariant(QVariantList { 1, QStringLiteral("two"), QVariantList { false } }),
        QVariant(QVariantMap { { "a", 1 }, { "b", QVariantMap { { "c", QStringList { "d" } } } } }),
        QVariant(QVariantHash { { "k", 2.0 } }),
    };
    for (const QVariant& value : values) {
        SCOPED_TRACE(value.typeName() ? value.typeName() : "invalid");
        LegacyRuleWriter writer;
        nameRule(writer.beginLogical(1), value).endLogical(kAll);
        const std::shared_ptr<Rule> root = read(writer.bytes());
        ASSERT_NE(root, nullptr);
        const auto* rule = dynamic_cast<const ExpressionRule*>(dynamic_cast<LogicalRule&>(*root).child(0).get());
        ASSERT_NE(rule, nullptr);
        EXPECT_EQ(rule->value(), value);
        EXPECT_EQ(rule->value().typeId(), value.typeId());
    }
}

TEST(BinaryExpressionSerializer, ChildrenThatFailAreLeftOutAndMarkTheRoot)
{
    const char* failed = "WARN|[deserializeLogicalRule] Failed to construct a child rule from binary. The "
                         "corresponding LogicalRule will be incomplete.";
    struct Row {
        QByteArray child;
        QStringList messages;
    };
    const auto expression = [](quint16 field, quint16 dataType, quint32 op) {
        LegacyRuleWriter piece;
        piece.expression(field, dataType, QStringLiteral("v"), op);
        return piece.bytes().mid(1);
    };
    const Row rows[] = {
        { expression(Field::ClientName, Data::IPAddress, Op::Equal),
          { R"(FATAL|[deserializeExpressionRule] The data type "ip" is not allowed for field type "Client Name". Invalid expression rule.)",
            failed } },
        { expression(10, Data::String, Op::Equal),
          { "FATAL|[deserializeExpressionRule] Unknown field type: 10. Invalid expression rule.", failed } },
        { expression(Field::ClientName, 6, Op::Equal),
          { "FATAL|[deserializeExpressionRule] Unknown data type: 6. Invalid expression rule.", failed } },
        { expression(Field::ClientName, Data::String, 9),
          { "FATAL|[deserializeExpressionRule] Unknown expression operator type: 9. Invalid expression rule.",
            failed } },
        { [] {
              LegacyRuleWriter piece;
              piece.beginLogical(0).endLogical(2);
              return piece.bytes().mid(1);
          }(),
          { "FATAL|[deserializeLogicalRule] Unknown logical operator type: 2. Invalid logical rule.", failed } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.messages.first().toStdString());
        ruletest::LogLines log;
        LegacyRuleWriter writer;
        nameRule(nameRule(writer.beginLogical(3)).raw(row.child)).endLogical(kAll);
        const std::shared_ptr<Rule> root = read(writer.bytes());
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(log.messages(), row.messages);
        EXPECT_EQ(dynamic_cast<LogicalRule&>(*root).childCount(), 2);
        EXPECT_TRUE(root->incomplete());

        PerUserExpressionData client;
        client.clientName = QStringLiteral("MacBook");
        ExpressionBuilder builder;
        EXPECT_FALSE(builder.buildEvaluator(root));
        const ExpressionEvaluationData run;
        EXPECT_FALSE(builder.matches(&run, &client));
    }

    // A nested group that lost a rule marks the root.
    LegacyRuleWriter writer;
    nameRule(writer.beginLogical(2));
    writer.beginLogical(1).raw(rows[1].child).endLogical(kAny).endLogical(kAll);
    const std::shared_ptr<Rule> root = read(writer.bytes());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->incomplete());
}

TEST(BinaryExpressionSerializer, OtherClassNamesGiveNullWithoutALine)
{
    ruletest::LogLines log;
    LegacyRuleWriter writer;
    writer.className(QStringLiteral("Rule"));
    EXPECT_EQ(read(writer.bytes()), nullptr);
    EXPECT_TRUE(log.messages().isEmpty()) << log.text();
}

TEST(BinaryExpressionSerializer, HostileBlobsGiveNullWithAFewLines)
{
    const auto group = [](quint32 count) {
        LegacyRuleWriter writer;
        nameRule(writer.beginLogical(count)).endLogical(kAll);
        return writer.bytes();
    };
    const auto nested = [](int levels) {
        LegacyRuleWriter writer;
        for (int i = 0; i < levels; ++i)
            writer.beginLogical(1);
        nameRule(writer);
        for (int i = 0; i < levels; ++i)
            writer.endLogical(kAll);
        return writer.bytes();
    };
    // A value given as raw Qt 4 stream bytes: type number, then the data.
    const auto rawValue = [](const QByteArray& value) {
        LegacyRuleWriter writer;
        writer.beginLogical(1).className(QStringLiteral("ExpressionRule"));
        writer.raw(QByteArray::fromHex("00000000")).raw(value).u32(Op::Contains).endLogical(kAll);
        return writer.bytes();
    };
    const auto withValue = [](const QVariant& value) {
        LegacyRuleWriter writer;
        nameRule(writer.beginLogical(1), value).endLogical(kAll);
        return writer.bytes();
    };
    QVariant deepList = QVariantList();
    for (int i = 0; i < 1000; ++i)
        deepList = QVariantList { deepList };

    struct Row {
        const char* name;
        QByteArray bytes;
    };
    QList<Row> rows = {
        { "child count 0xFFFFFFFF", group(0xFFFFFFFFu) },
        { "child count above the data", group(3) },
        { "1,000 levels of nesting", nested(1000) },
        { "9 levels of nesting", nested(9) },
        { "a date value", withValue(QDate(2024, 2, 29)) },
        { "a URL value", withValue(QUrl(QStringLiteral("https://example.com/"))) },
        { "a value of a registered type",
          withValue(QVariant::fromValue(HashTaggedJsonQuery(ruletest::reportQuery()))) },
        { "1,000 levels of lists in a value", withValue(deepList) },
        { "a text list of 0xFFFFFFFF texts", rawValue(QByteArray::fromHex("0000000bffffffff")) },
        { "a list of 0xFFFFFFFF values", rawValue(QByteArray::fromHex("00000009ffffffff")) },
        { "a map of 0xFFFFFFFF entries", rawValue(QByteArray::fromHex("00000008ffffffff")) },
        { "a text of 0x7FFFFFFE bytes", rawValue(QByteArray::fromHex("0000000a7ffffffe0041")) },
        { "a text of odd length", rawValue(QByteArray::fromHex("0000000a00000003004100")) },
        { "a class name of 0x7FFFFFFE bytes", QByteArray::fromHex("007ffffffe0041") },
    };
    // Every truncation of a valid nested tree.
    LegacyRuleWriter valid;
    nameRule(valid.beginLogical(2));
    nameRule(valid.beginLogical(1)).endLogical(kAny).endLogical(kAll);
    ASSERT_NE(read(valid.bytes()), nullptr);
    for (qsizetype length = 0; length < valid.bytes().size(); ++length)
        rows.append({ "a truncated stream", valid.bytes().left(length) });

    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << " (" << row.bytes.size() << " bytes)");
        ruletest::LogLines log;
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(BinaryExpressionSerializer().deserialize(row.bytes), nullptr);
        RecordProperty("elapsed_ms", int(timer.elapsed()));
        const QStringList messages = log.messages();
        EXPECT_LE(messages.size(), 3) << messages.join('\n').toStdString();
        for (const QString& message : messages)
            EXPECT_TRUE(message.startsWith("FATAL|") || message.startsWith("WARN|")) << message.toStdString();
    }

    // Each stops at its first failure, with one line.
    struct Line {
        QByteArray bytes;
        QString message;
    };
    const Line lines[] = {
        { group(0xFFFFFFFFu), QStringLiteral("FATAL|[deserializeLogicalRule] %1").arg(kEndOfStream) },
        { nested(1000), "FATAL|[deserializeLogicalRule] Logical rules nested deeper than 8 levels. Invalid logical rule." },
        { withValue(QDate(2024, 2, 29)),
          "FATAL|[deserializeExpressionRule] Unsupported value type 14. Invalid expression rule." },
        { withValue(deepList),
          "FATAL|[deserializeExpressionRule] Value nested deeper than 8 levels. Invalid expression rule." },
        { valid.bytes().left(15), QStringLiteral("FATAL|[deserializeRule] %1").arg(kEndOfStream) },
    };
    for (const Line& line : lines) {
        SCOPED_TRACE(line.message.toStdString());
        ruletest::LogLines log;
        EXPECT_EQ(read(line.bytes), nullptr);
        EXPECT_EQ(log.messages(), QStringList { line.message });
    }

    // Eight levels are still read.
    EXPECT_NE(read(nested(8)), nullptr);
}

TEST(BinaryExpressionSerializer, WritingIsRefused)
{
    ruletest::LogLines log;
    const auto tree = groupOf(LogicalOperator::And, { expressionOf(ruletest::everyField({}).first()) });
    EXPECT_TRUE(BinaryExpressionSerializer().serialize(tree.get()).isEmpty());
    EXPECT_EQ(log.messages(),
              QStringList { "FATAL|[serialize] The smart group legacy binary format is deprecated. Saving smart groups "
                            "in that format has been removed. Please save smart groups in JSON format." });
}
