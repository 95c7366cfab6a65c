#include "core/smart_groups/JsonExpressionSerializer.h"

#include "core/smart_groups/BinaryExpressionSerializer.h"
#include "core/smart_groups/ExpressionBuilder.h"
#include "core/smart_groups/Rule.h"

#include "tests/core/smart_groups/SerializerFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QByteArrayView>
#include <QHashFunctions>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <gtest/gtest.h>

#include <memory>

namespace {

using ruletest::everyField;
using ruletest::expressionOf;
using ruletest::groupOf;
using ruletest::shape;
using Field = ExpressionField;
using Op = ExpressionOperator;

QByteArray document(const char* criteria, const char* head = R"("type":"smart_group","version":2)")
{
    return QByteArray("{") + head + R"(,"criteria":)" + criteria + "}";
}

QByteArray withExpression(const char* expression)
{
    return document((QByteArray(R"({"logic":"all","expressions":[)") + expression + "]}").constData());
}

std::shared_ptr<Rule> readJson(const QByteArray& bytes)
{
    return Rule::constructFromByteArray(bytes, false);
}

const ExpressionRule* onlyChild(const Rule* root)
{
    const auto* logical = dynamic_cast<const LogicalRule*>(root);
    if (!logical || logical->childCount() != 1)
        return nullptr;
    return dynamic_cast<const ExpressionRule*>(logical->child(0).get());
}

} // namespace

TEST(ExpressionSerializer, FormatsFollowTheFirstByte)
{
    using S = ExpressionSerializer;
    EXPECT_EQ(S::autoDetectFormat(QByteArray()), S::NoFormat);
    EXPECT_EQ(S::autoDetectFormat("{}"), S::JsonFormat);
    EXPECT_EQ(S::autoDetectFormat(QByteArray(1, '\0')), S::BinaryFormat);
    EXPECT_EQ(S::autoDetectFormat(" {}"), S::BinaryFormat);

    EXPECT_EQ(S::createSerializerForFormat(S::NoFormat), nullptr);
    EXPECT_NE(dynamic_cast<JsonExpressionSerializer*>(S::createSerializerForFormat(S::JsonFormat).get()), nullptr);
    EXPECT_NE(dynamic_cast<BinaryExpressionSerializer*>(S::createSerializerForFormat(S::BinaryFormat).get()),
              nullptr);

    ruletest::LogLines log;
    EXPECT_EQ(Rule::constructFromByteArray(QByteArray(), true), nullptr);
    EXPECT_TRUE(log.messages().isEmpty());

    const QByteArray bytes = withExpression(R"({"source":"client_name","data_type":"string","operator":"is",)"
                                            R"("qualifier":"a"})");
    EXPECT_TRUE(Rule::constructFromByteArray(bytes, true)->fastEvaluation());
    EXPECT_FALSE(Rule::constructFromByteArray(bytes, false)->fastEvaluation());
}

TEST(JsonExpressionSerializer, TreesOfEveryFieldRoundTrip)
{
    // Each field alone, then all of them under "any".
    QList<std::shared_ptr<LogicalRule>> trees;
    RuleList everything;
    for (const ruletest::FieldRow& row : everyField(ruletest::hashedReportQuery())) {
        trees.append(groupOf(LogicalOperator::And, { expressionOf(row) }));
        everything.append(expressionOf(row));
    }
    trees.append(groupOf(LogicalOperator::Or, everything));
    trees.append(groupOf(LogicalOperator::And, {}));

    for (const std::shared_ptr<LogicalRule>& tree : trees) {
        SCOPED_TRACE(shape(tree.get()).toStdString());
        ruletest::LogLines log;
        const QByteArray written = tree->storeToByteArray();
        ASSERT_FALSE(written.isEmpty());
        const QJsonObject top = QJsonDocument::fromJson(written).object();
        EXPECT_EQ(top.keys(), QStringList({ "criteria", "type", "version" }));
        EXPECT_EQ(top.value("type").toString(), "smart_group");
        EXPECT_EQ(top.value("version").toInt(), 2);
        EXPECT_EQ(QJsonDocument::fromVariant(tree->storeToJson()).toJson(QJsonDocument::Compact), written);

        const std::shared_ptr<Rule> back = readJson(written);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(shape(back.get()), shape(tree.get()));
        EXPECT_FALSE(back->incomplete());
        const auto* original = tree.get();
        const auto* copy = dynamic_cast<const LogicalRule*>(back.get());
        for (qsizetype i = 0; i < original->childCount(); ++i) {
            const auto* a = dynamic_cast<const ExpressionRule*>(original->child(i).get());
            const auto* b = dynamic_cast<const ExpressionRule*>(copy->child(i).get());
            EXPECT_EQ(b->value(), a->value());
            EXPECT_EQ(b->field()->dataType(), a->field()->dataType());
        }
        EXPECT_EQ(back->storeToByteArray(), written);
        EXPECT_TRUE(log.messages().isEmpty()) << log.text();
    }
}

TEST(JsonExpressionSerializer, OptionsAreStoredByName)
{
    const auto platform = groupOf(LogicalOperator::And,
                                  { expressionOf({ Field::ClientOSPlatform, Op::Equal, ExpressionDataType::Options,
                                                   int('x') }) });
    const QJsonObject top = QJsonDocument::fromJson(platform->storeToByteArray()).object();
    const QJsonObject expression = top["criteria"].toObject()["expressions"].toArray().at(0).toObject();
    EXPECT_EQ(expression.value("qualifier"), QJsonValue("x"));
    EXPECT_EQ(expression.value("source"), QJsonValue("client_platform"));
    EXPECT_EQ(expression.value("data_type"), QJsonValue("options"));
    EXPECT_EQ(expression.value("operator"), QJsonValue("is"));

    const std::shared_ptr<Rule> back = readJson(platform->storeToByteArray());
    ASSERT_NE(onlyChild(back.get()), nullptr);
    EXPECT_EQ(onlyChild(back.get())->value(), QVariant(120));
    EXPECT_EQ(onlyChild(back.get())->value().typeId(), QMetaType::Int);

    // A value no option has is stored as the empty name.
    const auto unknown = groupOf(LogicalOperator::And,
                                 { expressionOf({ Field::IOSDeviceType, Op::Equal, ExpressionDataType::Options, 9 }) });
    const QJsonObject unknownTop = QJsonDocument::fromJson(unknown->storeToByteArray()).object();
    EXPECT_EQ(unknownTop["criteria"].toObject()["expressions"].toArray().at(0).toObject().value("qualifier"),
              QJsonValue(""));
}

TEST(JsonExpressionSerializer, QualifiersAreDecodedByField)
{
    struct Row {
        const char* expression;
        QVariant value;
        const char* fatal;
    };
    const Row rows[] = {
        { R"({"source":"client_platform","data_type":"options","operator":"is","qualifier":"zz"})", QVariant(),
          R"([decodeOptionsValue] Error parsing smart group. Could not find option name "zz". Smart group will be incomplete.)" },
        { R"({"source":"ios_device_type","data_type":"options","operator":"is","qualifier":"ipad"})", QVariant(1),
          nullptr },
        { R"({"source":"ldap_user","data_type":"ldap_group_specifier_recursive","operator":"in","qualifier":["cn=a","cn=b"]})",
          QVariant("cn=a"), nullptr },
        { R"({"source":"ldap_computer","data_type":"ldap_group_specifier_recursive","operator":"in","qualifier":[]})",
          QVariant(""), nullptr },
        { R"({"source":"ldap_computer","data_type":"ldap_group_specifier_non_recursive","operator":"in","qualifier":"cn=c"})",
          QVariant("cn=c"), nullptr },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.expression);
        ruletest::LogLines log;
        const std::shared_ptr<Rule> root = readJson(withExpression(row.expression));
        const ExpressionRule* rule = onlyChild(root.get());
        ASSERT_NE(rule, nullptr);
        EXPECT_FALSE(root->incomplete());
        EXPECT_EQ(rule->value(), row.value);
        EXPECT_EQ(rule->value().isValid(), row.value.isValid());
        if (row.fatal)
            EXPECT_EQ(log.messages(), QStringList { QStringLiteral("FATAL|") + row.fatal });
        else
            EXPECT_TRUE(log.messages().isEmpty());
    }
}

TEST(JsonExpressionSerializer, RefusedDocumentsSayWhy)
{
    QJsonParseError parseError;
    QJsonDocument::fromJson("{\"type\":", &parseError);
    QJsonParseError emptyError;
    QJsonDocument::fromJson(QByteArray(), &emptyError);
    const char* versions = "[deserialize] Unsupported smart group definition format version %1. The minimum supported "
                           "version is 2 and the current version is 2.";
    const char* criteria = R"({"logic":"all","expressions":[]})";
    const char* unknownChild = "WARN|[deserializeLogicalRule] Failed to construct a child rule from json. The "
                               "corresponding LogicalRule will be incomplete.";

    struct Row {
        QByteArray json;
        QStringList messages;
        // Null, or the root read without its child.
        bool rootRead = false;
    };
    const Row rows[] = {
        { QByteArray(),
          { "FATAL|[deserialize] Could not decode JSON with smart group definition: " + emptyError.errorString() } },
        { "{\"type\":",
          { "FATAL|[deserialize] Could not decode JSON with smart group definition: " + parseError.errorString() } },
        { document(criteria, R"("type":"report","version":2)"),
          { "FATAL|[deserialize] The JSON document does not contain a smart group definition." } },
        { document(criteria, R"("version":2)"),
          { "FATAL|[deserialize] The JSON document does not contain a smart group definition." } },
        { document(criteria, R"("type":"smart_group","version":1)"), { "FATAL|" + QString::fromLatin1(versions).arg(1) } },
        { document(criteria, R"("type":"smart_group","version":3)"), { "FATAL|" + QString::fromLatin1(versions).arg(3) } },
        { document(criteria, R"("type":"smart_group")"), { "FATAL|" + QString::fromLatin1(versions).arg(0) } },
        { R"({"type":"smart_group","version":2})", { "FATAL|[deserialize] The smart group definition lacks a criteria." } },
        { document("[1]"), { "FATAL|[deserialize] The smart group definition lacks a criteria." } },
        { document(R"({"logic":"most","expressions":[]})"),
          { "FATAL|[deserializeLogicalRule] Unknown logical operator name: most. Invalid logical rule." } },
        { withExpression(R"({"source":"client_age","data_type":"string","operator":"is","qualifier":"a"})"),
          { "FATAL|[deserializeExpressionRule] Unknown field type: client_age. Invalid expression rule.", unknownChild },
          true },
        { withExpression(R"({"source":"client_name","data_type":"text","operator":"is","qualifier":"a"})"),
          { "FATAL|[deserializeExpressionRule] Unknown data type: text. Invalid expression rule.", unknownChild },
          true },
        { withExpression(R"({"source":"client_name","data_type":"string","operator":"like","qualifier":"a"})"),
          { "FATAL|[deserializeExpressionRule] Unknown expression operator name: like. Invalid expression rule.",
            unknownChild },
          true },
        { withExpression(R"({"source":"client_name","data_type":"ip","operator":"is","qualifier":"a"})"),
          { R"(FATAL|[deserializeExpressionRule] The data type "IP Address" is not allowed for field type "Client Name". Invalid expression rule.)",
            unknownChild },
          true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json.toStdString());
        ruletest::LogLines log;
        const std::unique_ptr<Rule> root = JsonExpressionSerializer().deserialize(row.json);
        EXPECT_EQ(log.messages(), row.messages);
        if (!row.rootRead) {
            EXPECT_EQ(root, nullptr);
            continue;
        }
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(shape(root.get()), "all()");
        EXPECT_TRUE(root->incomplete());
    }
}

TEST(JsonExpressionSerializer, TreesTheFormCannotHoldAreNotStored)
{
    const char* nested = "FATAL|[serializeLogicalRule] Invalid smart group definition. Nested logical rules are "
                         "currently not supported. These will be skipped while saving the smart group and will "
                         "therefore be missing.";
    const auto r1 = expressionOf({ Field::ClientName, Op::Contains, ExpressionDataType::String, QStringLiteral("a") });
    const auto r2 = expressionOf({ Field::ClientName, Op::Contains, ExpressionDataType::String, QStringLiteral("b") });
    {
        // Stored without the nested group, it would match clients the group excludes.
        ruletest::LogLines log;
        const auto tree = groupOf(LogicalOperator::And, { r1, groupOf(LogicalOperator::Or, { r2 }) });
        EXPECT_TRUE(tree->storeToByteArray().isEmpty());
        EXPECT_EQ(log.messages(), QStringList { nested });
        EXPECT_TRUE(tree->storeToJson().isEmpty());
    }
    {
        ruletest::LogLines log;
        const auto tree = groupOf(LogicalOperator::And, { groupOf(LogicalOperator::Or, {}), r1,
                                                          groupOf(LogicalOperator::Or, { r2 }) });
        EXPECT_TRUE(tree->storeToByteArray().isEmpty());
        EXPECT_EQ(log.messages(), QStringList({ nested, nested }));
    }
    {
        ruletest::LogLines log;
        EXPECT_TRUE(r1->storeToByteArray().isEmpty());
        EXPECT_EQ(log.messages(),
                  QStringList { "FATAL|[serialize] Invalid smart group definition. The smart group lacks a top-level "
                                "logical rule (all/any). As a result, the saved smart group will contain no rules." });
        EXPECT_TRUE(r1->storeToJson().isEmpty());
        EXPECT_TRUE(JsonExpressionSerializer().serialize(nullptr).isEmpty());
    }
}

TEST(JsonExpressionSerializer, ADefinitionMissingARuleMatchesNobody)
{
    const QByteArray name = R"({"source":"client_name","data_type":"string","operator":"contains","qualifier":"Book"})";
    const QByteArray broken = R"({"source":"client_name","data_type":"string","operator":"like","qualifier":"Pro"})";
    PerUserExpressionData client;
    client.clientName = QStringLiteral("MacBook Air");
    const ExpressionEvaluationData run;

    for (const char* logic : { "all", "any" }) {
        SCOPED_TRACE(logic);
        const QByteArray whole = document(QByteArray(R"({"logic":")" + QByteArray(logic) + R"(","expressions":[)"
                                                     + name + "]}").constData());
        const QByteArray missing = document(QByteArray(R"({"logic":")" + QByteArray(logic)
                                                       + R"(","expressions":[)" + name + "," + broken + "]}")
                                                .constData());
        ExpressionBuilder builder;
        ASSERT_TRUE(builder.buildEvaluator(readJson(whole)));
        EXPECT_TRUE(builder.matches(&run, &client));

        // Shown and edited as read, but under "all" the lost rule would widen the group.
        const std::shared_ptr<Rule> incomplete = readJson(missing);
        ASSERT_NE(incomplete, nullptr);
        EXPECT_TRUE(incomplete->incomplete());
        EXPECT_EQ(shape(incomplete.get()), shape(readJson(whole).get()));
        EXPECT_FALSE(builder.buildEvaluator(incomplete));
        EXPECT_FALSE(builder.matches(&run, &client));
    }
}

TEST(JsonExpressionSerializer, AReportHashStaysTheSameAcrossSaves)
{
    const QVariantMap query = ruletest::reportQuery();
    const QByteArray bytes = document(
        (R"({"logic":"all","expressions":[{"source":"inventory","data_type":"query","operator":"in","qualifier":)"
         + QJsonDocument::fromVariant(query).toJson(QJsonDocument::Compact) + "}]}")
            .constData());

    const std::shared_ptr<Rule> first = readJson(bytes);
    ASSERT_NE(onlyChild(first.get()), nullptr);
    const QVariantMap firstValue = onlyChild(first.get())->value().toMap();
    // As before: the hash of the qualifier's compact JSON text.
    const quint64 expected = qHash(QByteArrayView(QJsonDocument::fromVariant(query).toJson(QJsonDocument::Compact)), 0);
    EXPECT_EQ(firstValue.value("hash").toULongLong(), expected);
    EXPECT_EQ(firstValue.value("hash").typeId(), QMetaType::ULongLong);

    // Report results are keyed by the value the first load gave.
    ExpressionEvaluationData run;
    run.setQueryResult(HashTaggedJsonQuery(firstValue), { ucgid_t(7) });
    PerUserExpressionData client;
    client.clientId = ucgid_t(7);

    std::shared_ptr<Rule> current = first;
    QByteArray saved = current->storeToByteArray();
    for (int cycle = 1; cycle <= 2; ++cycle) {
        SCOPED_TRACE(cycle);
        current = readJson(saved);
        ASSERT_NE(onlyChild(current.get()), nullptr);
        EXPECT_EQ(onlyChild(current.get())->value().toMap(), firstValue);
        ExpressionBuilder builder;
        ASSERT_TRUE(builder.buildEvaluator(current));
        EXPECT_TRUE(builder.matches(&run, &client));
        const QByteArray again = current->storeToByteArray();
        EXPECT_EQ(again, saved);
        saved = again;
    }
}
