#include "core/inventory_schema/ComponentFieldTypeOperators.h"

#include "core/foundation/DLog.h"
#include "tests/core/inventory_schema/SchemaFixtures.h"
#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

using schematest::jsonBody;
using schematest::jsonObject;
using F = ComponentField;
using Ops = ComponentFieldTypeOperators;

const QByteArray kFieldTypes = R"({
  "date": {
    "list": [["eq", "is", "date"], ["ne", "is not", "date"], ["older", "older than", "timespan"], ["empty"]],
    "default": "eq", "is": "eq", "isnot": "ne",
    "incompatible_units": ["seconds", "minutes"]
  },
  "int": {
    "list": [["in"], [], ["eq", "equals", "int"], ["ref", "refers to", "NoSuchType"]],
    "default": "in", "is": "equals", "isnot": "ref"
  },
  "timespan": {
    "list": [["eq", "equals", "timespan"]],
    "units": ["seconds", "minutes", "hours", "days"], "default_unit": "days"
  }
})";

TEST(FieldTypeOperators, BeforeAnyLoadLookupsAreEmptyAndBuildNothing)
{
    EXPECT_EQ(Ops::forType(F::Int), Ops());
    EXPECT_EQ(Ops::forType(F::Int).type, F::None);
    EXPECT_EQ(Ops::isOperatorForType(F::Int), Ops::Operator());
    EXPECT_TRUE(Ops::listForType(F::Int).isEmpty());
    EXPECT_FALSE(Ops::isListBuilt());
}

TEST(FieldTypeOperators, ReadsOneDescription)
{
    const Ops date = Ops::fromVariant(QStringLiteral("date"), jsonObject(kFieldTypes).value("date").toMap());
    EXPECT_EQ(date.type, F::Date);
    EXPECT_EQ(date.defaultOperator, QStringLiteral("eq"));
    EXPECT_EQ(date.isOperator, QStringLiteral("eq"));
    EXPECT_EQ(date.isNotOperator, QStringLiteral("ne"));
    EXPECT_EQ(date.incompatibleUnits, (QStringList { "seconds", "minutes" }));
    EXPECT_TRUE(date.units.isEmpty());
    ASSERT_EQ(date.operators.size(), 4);
    EXPECT_EQ(date.operators.at(2), (Ops::Operator { "older", "older than", F::Timespan }));
    EXPECT_EQ(date.operators.at(3), (Ops::Operator { "empty", "empty", F::None }));

    // A lone text is key and label; an empty element is skipped; an unknown type is a relation.
    const Ops number = Ops::fromVariant(QStringLiteral("int"), jsonObject(kFieldTypes).value("int").toMap());
    ASSERT_EQ(number.operators.size(), 3);
    EXPECT_EQ(number.operators.at(0), (Ops::Operator { "in", "in", F::None }));
    EXPECT_EQ(number.operators.at(1), (Ops::Operator { "eq", "equals", F::Int }));
    EXPECT_EQ(number.operators.at(2), (Ops::Operator { "ref", "refers to", F::Relation }));

    const Ops timespan
        = Ops::fromVariant(QStringLiteral("timespan"), jsonObject(kFieldTypes).value("timespan").toMap());
    EXPECT_EQ(timespan.defaultUnit, QStringLiteral("days"));
    EXPECT_EQ(timespan.units, (QStringList { "seconds", "minutes", "hours", "days" }));
}

TEST(FieldTypeOperators, LoadedTableAnswersLookups)
{
    Ops::buildAllFromVariant(jsonObject(kFieldTypes));
    EXPECT_TRUE(Ops::isListBuilt());
    EXPECT_EQ(Ops::defaultForType(F::Date), QStringLiteral("eq"));
    EXPECT_EQ(Ops::isOperatorKeyForType(F::Date), QStringLiteral("eq"));
    EXPECT_EQ(Ops::isNotOperatorKeyForType(F::Date), QStringLiteral("ne"));
    EXPECT_EQ(Ops::incompatibleUnitsForType(F::Date), (QStringList { "seconds", "minutes" }));
    EXPECT_EQ(Ops::listForType(F::Timespan).size(), 1);
    EXPECT_EQ(Ops::isOperatorForType(F::Date), (Ops::Operator { "eq", "is", F::Date }));
    EXPECT_EQ(Ops::isNotOperatorForType(F::Date), (Ops::Operator { "ne", "is not", F::Date }));

    // "equals" is the label of an operator, not its key: no operator is found.
    EXPECT_EQ(Ops::isOperatorForType(F::Int), Ops::Operator());
    EXPECT_EQ(Ops::isNotOperatorForType(F::Int).key, QStringLiteral("ref"));

    EXPECT_EQ(Ops::forType(F::Bool), Ops());
    EXPECT_TRUE(Ops::defaultForType(F::Bool).isEmpty());
}

TEST(FieldTypeOperators, OperatorUnitsLeaveOutTheFieldTypesIncompatibleUnits)
{
    Ops::buildAllFromVariant(jsonObject(kFieldTypes));
    const Ops::Operator older = Ops::listForType(F::Date).at(2);
    EXPECT_EQ(older.units(F::Date), (QStringList { "hours", "days" }));
    EXPECT_EQ(older.units(F::Int), (QStringList { "seconds", "minutes", "hours", "days" }));
    EXPECT_TRUE(Ops::listForType(F::Date).at(0).units(F::Date).isEmpty());
}

TEST(FieldTypeOperators, FirstEntryOfATypeWinsAndTheCallbackSeesEveryEntry)
{
    const QVariantMap reply = jsonObject(R"({
        "Beta": {"default": "b"}, "Alpha": {"default": "a"}, "int": {"default": "i"}
    })");
    QList<std::pair<F::Type, QString>> seen;
    Ops::buildAllFromVariant(reply, [&seen](F::Type type, const Ops& description) {
        seen.append({ type, description.defaultOperator });
    });
    const QList<std::pair<F::Type, QString>> expected
        = { { F::Relation, "a" }, { F::Relation, "b" }, { F::Int, "i" } };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Ops::defaultForType(F::Relation), QStringLiteral("a"));
    EXPECT_EQ(Ops::defaultForType(F::Int), QStringLiteral("i"));
    EXPECT_TRUE(Ops::defaultForType(F::Date).isEmpty()); // the earlier table is gone
}

TEST(FieldTypeOperators, AnEmptyObjectEmptiesAndANonObjectBodyKeepsTheTable)
{
    const QString logPath = bvtest::testPath(QStringLiteral("log/bvcld.log"));
    dlog_init(logPath, INFO, false, "CLIENT");

    EXPECT_TRUE(Ops::buildAllFromVariant(jsonBody(kFieldTypes)));
    for (const QByteArray& body : { QByteArray("[]"), QByteArray("42"), QByteArray("null") }) {
        EXPECT_FALSE(Ops::buildAllFromVariant(jsonBody(body))) << body.data();
        EXPECT_EQ(Ops::defaultForType(F::Date), QStringLiteral("eq")) << body.data();
    }
    EXPECT_TRUE(bvtest::readFile(logPath).contains(
        "|WARN|CLIENT|[buildAllFromVariant] The field type reply is not a JSON object"));

    EXPECT_TRUE(Ops::buildAllFromVariant(jsonBody("{}")));
    EXPECT_FALSE(Ops::isListBuilt());
}

} // namespace
