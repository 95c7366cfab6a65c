// The registries as the daemon sees them: the program links the library as the daemon does
// and names none of its registrars.

#include "core/smart_groups/ExpressionDataType.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/RegistrationGuard.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include "tests/support/QtPrinters.h"

#include <QCoreApplication>
#include <QTranslator>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// Answers every look-up with its context, source text and disambiguation.
class EchoTranslator : public QTranslator {
public:
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* sourceText, const char* disambiguation, int) const override
    {
        QString text = QString::fromUtf8(context) + QLatin1Char(':') + QString::fromUtf8(sourceText);
        if (disambiguation && *disambiguation)
            text += QLatin1Char('/') + QString::fromUtf8(disambiguation);
        return text;
    }
};

struct OperatorRow {
    ExpressionOperator::Type type;
    const char* name;
    const char* displayName;
};

const OperatorRow kExpressionOperators[] = {
    { ExpressionOperator::In, "in", "in" },
    { ExpressionOperator::Equal, "is", "equals" },
    { ExpressionOperator::Contains, "contains", "contains" },
    { ExpressionOperator::BeginsWith, "begins", "begins with" },
    { ExpressionOperator::EndsWith, "ends", "ends with" },
    { ExpressionOperator::LessThan, "<", "less than" },
    { ExpressionOperator::GreaterThan, ">", "greater than" },
    { ExpressionOperator::LessThanOrEqual, "<=", "less than or equal" },
    { ExpressionOperator::GreaterThanOrEqual, ">=", "greater than or equal" },
    { ExpressionOperator::NotIn, "in_not", "not in" },
};

struct FieldRow {
    ExpressionField::Type type;
    const char* name;
    const char* displayName;
    bool hidden;
};

const FieldRow kFields[] = {
    { ExpressionField::ClientName, "client_name", "Client Name", false },
    { ExpressionField::ClientComment, "client_comment", "Client Comment", false },
    { ExpressionField::ClientOSPlatform, "client_platform", "Client OS Platform", false },
    { ExpressionField::ClientIPAddress, "client_ip", "Client IP Address", false },
    { ExpressionField::ClientIPSubnet, "client_subnet", "Client IP Subnet", false },
    { ExpressionField::ComputerFromUser, "ldap_user", "LDAP User", false },
    { ExpressionField::LegacyInventory, "legacy_inventory", "Old Inventory (legacy)", true },
    { ExpressionField::LDComputer, "ldap_computer", "LDAP Computer", false },
    { ExpressionField::IOSDeviceType, "ios_device_type", "iOS Device Type", false },
    { ExpressionField::IntegratedInventory, "inventory", "Report", false },
};

} // namespace

TEST(RuleVocabulary, TheRegistrarsFillTheRegistriesWithoutBeingNamed)
{
    EXPECT_EQ(ExpressionOperatorRegistry::operatorMap().size(), 10);
    EXPECT_EQ(ExpressionOperatorRegistry::operatorNameMap().size(), 10);
    EXPECT_EQ(LogicalOperatorRegistry::operatorMap().size(), 2);
    EXPECT_EQ(ExpressionFieldRegistry::fieldMap().size(), 10);

    for (const OperatorRow& row : kExpressionOperators) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ExpressionOperatorRegistry::isKnownOperatorType(row.type));
        EXPECT_EQ(ExpressionOperatorRegistry::operatorName(row.type), row.name);
        EXPECT_EQ(ExpressionOperatorRegistry::operatorDisplayName(row.type), row.displayName);
        bool ok = false;
        EXPECT_EQ(ExpressionOperatorRegistry::operatorTypeFromName(row.name, &ok), row.type);
        EXPECT_TRUE(ok);
        const auto created = ExpressionOperatorRegistry::createOperator(row.type);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->operatorType(), row.type);
        EXPECT_EQ(created->name(), row.name);
    }
    EXPECT_FALSE(ExpressionOperatorRegistry::isKnownOperatorType(9));
    EXPECT_FALSE(ExpressionOperatorRegistry::isKnownOperatorType(11));
    EXPECT_EQ(ExpressionOperatorRegistry::createOperator(static_cast<ExpressionOperator::Type>(9)), nullptr);
    EXPECT_EQ(ExpressionOperatorRegistry::operatorName(static_cast<ExpressionOperator::Type>(9)), QString());

    const auto any = LogicalOperatorRegistry::createOperator(LogicalOperator::Or);
    const auto all = LogicalOperatorRegistry::createOperator(LogicalOperator::And);
    ASSERT_NE(any, nullptr);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(any->name(), "any");
    EXPECT_EQ(any->displayName(), "Any");
    EXPECT_EQ(any->description(), "OR");
    EXPECT_EQ(all->name(), "all");
    EXPECT_EQ(all->displayName(), "All");
    EXPECT_EQ(all->description(), "AND");
    EXPECT_FALSE(LogicalOperatorRegistry::isKnownOperatorType(2));

    for (const FieldRow& row : kFields) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(ExpressionFieldRegistry::isKnownFieldType(row.type));
        EXPECT_EQ(ExpressionFieldRegistry::name(row.type), row.name);
        EXPECT_EQ(ExpressionFieldRegistry::displayName(row.type), row.displayName);
        EXPECT_EQ(ExpressionFieldRegistry::fieldMap().value(row.type).hidden, row.hidden);
        bool ok = false;
        EXPECT_EQ(ExpressionFieldRegistry::fieldTypeFromName(row.name, &ok), row.type);
        EXPECT_TRUE(ok);
        const auto field = ExpressionFieldRegistry::createField(row.type);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->type, row.type);
        EXPECT_EQ(field->name(), row.name);
        EXPECT_TRUE(s_smartGroupFields().contains(row.type));
    }
    EXPECT_EQ(s_smartGroupFields().size(), 10);
    EXPECT_FALSE(ExpressionFieldRegistry::isKnownFieldType(10));
    EXPECT_EQ(ExpressionFieldRegistry::createField(static_cast<ExpressionField::Type>(10)), nullptr);
    EXPECT_EQ(ExpressionFieldRegistry::displayName(static_cast<ExpressionField::Type>(10)), QString());

    const QMap<ExpressionField::Type, QString> shown = ExpressionFieldRegistry::fieldsAndDisplayNames();
    EXPECT_EQ(shown.size(), 9);
    EXPECT_FALSE(shown.contains(ExpressionField::LegacyInventory));
    EXPECT_EQ(shown.value(ExpressionField::IntegratedInventory), "Report");
}

TEST(RuleVocabulary, NamesAreExactAndCaseSensitive)
{
    const char* unknownOperators[] = { "IN", "not in", "Is", "", "in " };
    for (const char* name : unknownOperators) {
        SCOPED_TRACE(name);
        bool ok = true;
        EXPECT_EQ(ExpressionOperatorRegistry::operatorTypeFromName(name, &ok), ExpressionOperator::In);
        EXPECT_FALSE(ok);
    }
    bool ok = true;
    LogicalOperatorRegistry::operatorTypeFromName("ALL", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(LogicalOperatorRegistry::operatorTypeFromName("all", &ok), LogicalOperator::And);
    EXPECT_TRUE(ok);

    const char* unknownFields[] = { "CLIENT_IP", "Client IP Address", "client ip", "" };
    for (const char* name : unknownFields) {
        SCOPED_TRACE(name);
        ok = true;
        EXPECT_EQ(ExpressionFieldRegistry::fieldTypeFromName(name, &ok), ExpressionField::ClientName);
        EXPECT_FALSE(ok);
    }
}

TEST(RuleVocabulary, DataTypeTable)
{
    const QList<ExpressionDataType::TypeInfo>& table = ExpressionDataType::_typeInfoList();
    ASSERT_EQ(table.size(), 6);
    const char* names[] = { "string", "ip", "ldap_group_specifier_recursive", "ldap_group_specifier_non_recursive",
                            "options", "query" };
    const char* labels[]
        = { "Text Literal", "IP Address", "LDAP Spec", "LDAP Spec NonRec", "Text Replacement ID", "Query" };
    for (int type = 0; type < 6; ++type) {
        SCOPED_TRACE(type);
        const ExpressionDataType dataType(static_cast<ExpressionDataType::Type>(type));
        EXPECT_EQ(dataType.type(), type);
        EXPECT_EQ(dataType.name(), names[type]);
        EXPECT_EQ(dataType.displayName(), labels[type]);
        bool ok = false;
        EXPECT_EQ(ExpressionDataType::fromName(names[type], &ok), dataType);
        EXPECT_TRUE(ok);
    }

    // A number without a row: type 0, but not the "string" row.
    const ExpressionDataType seven(static_cast<ExpressionDataType::Type>(7));
    EXPECT_EQ(seven.type(), ExpressionDataType::String);
    EXPECT_EQ(seven.name(), QString());
    EXPECT_EQ(seven.displayName(), QString());
    EXPECT_TRUE(seven == ExpressionDataType::String);

    bool ok = true;
    const ExpressionDataType capitals = ExpressionDataType::fromName("IP", &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(capitals.type(), ExpressionDataType::String);
    EXPECT_EQ(capitals.name(), "string");

    // Equality compares the type numbers only.
    EXPECT_EQ(ExpressionDataType(ExpressionDataType::TypeInfo { ExpressionDataType::Query, "other", "Other" }),
              ExpressionDataType(ExpressionDataType::Query));
}

// Registered before main, when no translator exists: the labels are translated when read.
TEST(RuleVocabulary, LabelsAreTranslatedWhenRead)
{
    EchoTranslator echo;
    QCoreApplication::installTranslator(&echo);
    EXPECT_EQ(ExpressionOperatorRegistry::operatorDisplayName(ExpressionOperator::Equal), "QObject:equals");
    EXPECT_EQ(LogicalOperatorRegistry::createOperator(LogicalOperator::Or)->displayName(), "QObject:Any");
    EXPECT_EQ(ExpressionFieldRegistry::displayName(ExpressionField::ClientName), "QObject:Client Name");
    EXPECT_EQ(ExpressionFieldRegistry::fieldsAndDisplayNames().value(ExpressionField::IOSDeviceType),
              "QObject:iOS Device Type");
    EXPECT_EQ(ExpressionDataType(ExpressionDataType::IPAddress).displayName(), "QObject:IP Address");
    // Option labels are translated as the field is made.
    const auto device = ExpressionFieldRegistry::createField(ExpressionField::IOSDeviceType);
    ASSERT_NE(dynamic_cast<OptionsField*>(device.get()), nullptr);
    EXPECT_EQ(dynamic_cast<OptionsField*>(device.get())->optionDisplayName(4),
              "QObject:Any iOS Device/IOSDeviceTypeField");
    QCoreApplication::removeTranslator(&echo);

    EXPECT_EQ(ExpressionOperatorRegistry::operatorDisplayName(ExpressionOperator::Equal), "equals");
    // Names are never translated.
    EXPECT_EQ(ExpressionOperatorRegistry::operatorName(ExpressionOperator::Equal), "is");
}

TEST(RuleVocabulary, AFailedRegistrationIsReportedOnStandardError)
{
    testing::internal::CaptureStderr();
    guardRegistration(QStringLiteral("client_name"), [] { throw std::runtime_error("no memory"); });
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "FAILED to register type client_name no memory\n");
}
