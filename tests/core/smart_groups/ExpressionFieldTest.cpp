#include "core/foundation/PlatformTools.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/ExpressionFields.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include "tests/core/smart_groups/RuleFixtures.h"
#include "tests/support/QtPrinters.h"

#include <QHostAddress>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <tuple>

namespace {

using ruletest::ids;
using Field = ExpressionField;
using Op = ExpressionOperator;
using DataType = ExpressionDataType;

std::unique_ptr<ExpressionField> field(Field::Type type)
{
    std::unique_ptr<ExpressionField> created = ExpressionFieldRegistry::createField(type);
    EXPECT_NE(created, nullptr) << type;
    return created;
}

QStringList decimal(const QList<quint8>& constants)
{
    QStringList texts;
    for (quint8 constant : constants)
        texts.append(QString::number(constant));
    return texts;
}

PerUserExpressionData clientAt(const char* address)
{
    PerUserExpressionData client;
    client.address = QHostAddress(QString::fromLatin1(address));
    return client;
}

// As an evaluation compares: the field's delegate when it has one, else the rule's operator.
bool ruleMatches(const ExpressionField& field, Op::Type ruleOperator, const QVariant& ruleValue,
                 const ExpressionEvaluationData& evaluation, const PerUserExpressionData& client)
{
    std::shared_ptr<RuleOperator> op = field.delegateOperator();
    if (!op)
        op = ExpressionOperatorRegistry::createOperator(ruleOperator);
    return op->matches(field.userValue(client), field.transformValueForEvaluation(ruleValue, evaluation, client));
}

// Records each directory look-up and answers with fixed values.
struct DirectoryRecorder {
    QList<std::tuple<bool, QString>> calls;
    QStringList answer;

    static void lookup(void* context, bool recursive, const QString& specifier, QStringList& values)
    {
        auto* self = static_cast<DirectoryRecorder*>(context);
        self->calls.append({ recursive, specifier });
        values += self->answer;
    }

    PerUserExpressionData client()
    {
        PerUserExpressionData data;
        data.directoryLookup = &DirectoryRecorder::lookup;
        data.directoryLookupContext = this;
        return data;
    }
};

QVariantMap fieldReportQuery(const char* component)
{
    return { { QStringLiteral("main_component"), QString::fromLatin1(component) },
             { QStringLiteral("fields"), QStringList { QStringLiteral("name") } } };
}

} // namespace

TEST(ExpressionField, OperatorsDataTypesAndDelegates)
{
    struct Row {
        Field::Type type;
        QList<Op::Type> allowed;
        DataType::Type dataType;
        bool clearsOnChange;
        bool comparesByIn;
    };
    const QList<Op::Type> text { Op::Equal, Op::Contains, Op::BeginsWith, Op::EndsWith, Op::LessThan, Op::GreaterThan };
    const QList<Op::Type> address { Op::Equal, Op::Contains, Op::BeginsWith, Op::EndsWith };
    const Row rows[] = {
        { Field::ClientName, text, DataType::String, false, false },
        { Field::ClientComment, text, DataType::String, false, false },
        { Field::ClientOSPlatform, { Op::Equal }, DataType::Options, true, true },
        { Field::ClientIPAddress, address, DataType::IPAddress, false, false },
        { Field::ClientIPSubnet, address, DataType::String, false, false },
        { Field::ComputerFromUser, { Op::In }, DataType::LDAPGroupSpecifierRecursive, false, false },
        { Field::LegacyInventory, { Op::In }, DataType::String, true, false },
        { Field::LDComputer, { Op::In }, DataType::LDAPGroupSpecifierRecursive, false, false },
        { Field::IOSDeviceType, { Op::Equal }, DataType::Options, true, true },
        { Field::IntegratedInventory, { Op::In }, DataType::Query, false, false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const auto created = field(row.type);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->allowedOperators(), row.allowed);
        EXPECT_EQ(created->dataType().type(), row.dataType);
        EXPECT_EQ(created->shouldClearOnChange(), row.clearsOnChange);
        const std::shared_ptr<RuleOperator> delegate = created->delegateOperator();
        EXPECT_EQ(delegate != nullptr, row.comparesByIn);
        if (delegate) {
            EXPECT_EQ(delegate->type, Op::In);
        }
    }
}

TEST(ExpressionField, AllowedDataTypes)
{
    const std::pair<Field::Type, QList<int>> rows[] = {
        { Field::ClientName, { 0 } },
        { Field::ClientComment, { 0 } },
        { Field::ClientOSPlatform, { 4 } },
        { Field::ClientIPAddress, { 1 } },
        { Field::ClientIPSubnet, { 0, 1 } },
        { Field::ComputerFromUser, { 2, 3 } },
        { Field::LegacyInventory, { 0 } },
        { Field::LDComputer, { 2, 3 } },
        { Field::IOSDeviceType, { 4 } },
        { Field::IntegratedInventory, { 5 } },
    };
    for (const auto& [type, allowed] : rows) {
        const auto created = field(type);
        ASSERT_NE(created, nullptr);
        for (int dataType = 0; dataType < 6; ++dataType) {
            SCOPED_TRACE(testing::Message() << "field " << type << ", data type " << dataType);
            EXPECT_EQ(created->isAllowedDataType(static_cast<DataType::Type>(dataType)), allowed.contains(dataType));
        }
    }
}

TEST(ExpressionField, ClientValues)
{
    PerUserExpressionData full;
    full.clientId = ucgid_t(42);
    full.clientName = QStringLiteral("Lab-Mac-01");
    full.clientComment = QStringLiteral("second floor");
    full.hasPlatform = true;
    full.platform = PlatformTools::mac();
    full.address = QHostAddress(QStringLiteral("10.1.2.3"));
    full.hasDeviceType = true;
    full.deviceType = 3;
    full.userDirectoryValues = QStringList { QStringLiteral("cn=staff") };
    full.computerDirectoryValues = QStringList { QStringLiteral("cn=lab") };
    const PerUserExpressionData empty;

    struct Row {
        const char* what;
        Field::Type type;
        PerUserExpressionData client;
        QVariant expected;
    };
    const Row rows[] = {
        { "name", Field::ClientName, full, QStringLiteral("Lab-Mac-01") },
        { "comment", Field::ClientComment, full, QStringLiteral("second floor") },
        { "legacy: the name", Field::LegacyInventory, full, QStringLiteral("Lab-Mac-01") },
        { "platform in decimal", Field::ClientOSPlatform, full, QStringLiteral("120") },
        { "no platform", Field::ClientOSPlatform, empty, false },
        { "address", Field::ClientIPAddress, full, QStringLiteral("10.1.2.3") },
        { "subnet", Field::ClientIPSubnet, full, QStringLiteral("10.1.2") },
        { "subnet of a mapped address", Field::ClientIPSubnet, clientAt("::ffff:10.1.2.3"), QStringLiteral("10.1.2") },
        { "subnet of 10.0.0.0", Field::ClientIPSubnet, clientAt("10.0.0.0"), QStringLiteral("10.0.0") },
        { "no address, no subnet", Field::ClientIPSubnet, empty, false },
        { "IPv6, no subnet", Field::ClientIPSubnet, clientAt("fe80::1"), false },
        { "IPv6 loopback, no subnet", Field::ClientIPSubnet, clientAt("::1"), false },
        { "user groups", Field::ComputerFromUser, full, QStringList { QStringLiteral("cn=staff") } },
        { "computer groups", Field::LDComputer, full, QStringList { QStringLiteral("cn=lab") } },
        { "device type", Field::IOSDeviceType, full, QStringLiteral("3") },
        { "no device type", Field::IOSDeviceType, empty, false },
        { "client id", Field::IntegratedInventory, full, QVariant(qulonglong(42)) },
        { "client id 0", Field::IntegratedInventory, empty, QVariant() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto created = field(row.type);
        ASSERT_NE(created, nullptr);
        const QVariant value = created->userValue(row.client);
        EXPECT_EQ(value.metaType(), row.expected.metaType());
        EXPECT_EQ(value, row.expected);
    }
}

TEST(ExpressionField, RuleValues)
{
    const QStringList ppc = decimal(PlatformTools::getMacPPCPlatformConstants());
    const QStringList intel = decimal(PlatformTools::getMacIntelPlatformConstants());
    ASSERT_FALSE(ppc.isEmpty());
    ASSERT_FALSE(intel.isEmpty());

    const HashTaggedJsonQuery found(fieldReportQuery("Client"));
    ExpressionEvaluationData evaluation;
    evaluation.setQueryResult(found, { ucgid_t(12), ucgid_t(3), ucgid_t(7) });
    const PerUserExpressionData client;

    struct Row {
        const char* what;
        Field::Type type;
        QVariant ruleValue;
        QVariant expected;
    };
    const Row rows[] = {
        { "Mac", Field::ClientOSPlatform, int('x'), ppc + intel + QStringList { "105", "108" } },
        { "Mac PPC", Field::ClientOSPlatform, int('X'), ppc },
        { "Mac Intel", Field::ClientOSPlatform, int('i'), intel + QStringList { "105" } },
        { "Apple silicon", Field::ClientOSPlatform, int('l'), QStringList { "108" } },
        { "Windows", Field::ClientOSPlatform, int('W'), decimal(PlatformTools::getWinPlatformConstants()) },
        { "iOS", Field::ClientOSPlatform, int('o'), QStringList { "111" } },
        { "one Mac version", Field::ClientOSPlatform, int('2'), QStringList { "50" } },
        { "iPad", Field::IOSDeviceType, 1, QStringList { "1" } },
        { "iPhone", Field::IOSDeviceType, 3, QStringList { "3" } },
        { "any iOS device", Field::IOSDeviceType, 4, QStringList { "1", "2", "3" } },
        { "no device type", Field::IOSDeviceType, 5, QStringList() },
        { "device type 0", Field::IOSDeviceType, 0, QStringList() },
        { "legacy never matches", Field::LegacyInventory, QStringLiteral("anything"), false },
        { "text unchanged", Field::ClientName, QStringLiteral("Book"), QStringLiteral("Book") },
        { "address unchanged", Field::ClientIPAddress, QStringLiteral("10.1"), QStringLiteral("10.1") },
        { "report found: its sorted ids", Field::IntegratedInventory, fieldReportQuery("Client"), ids({ 3, 7, 12 }) },
        { "report missing", Field::IntegratedInventory, fieldReportQuery("Application"), QVariant() },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto created = field(row.type);
        ASSERT_NE(created, nullptr);
        const QVariant value = created->transformValueForEvaluation(row.ruleValue, evaluation, client);
        EXPECT_EQ(value.metaType(), row.expected.metaType());
        if (row.expected.metaType() == QMetaType::fromType<QList<ucgid_t>>()) {
            EXPECT_EQ(value.value<QList<ucgid_t>>(), row.expected.value<QList<ucgid_t>>());
        } else {
            EXPECT_EQ(value, row.expected);
        }
    }
}

TEST(ExpressionField, RulesMatchClients)
{
    const auto platform = field(Field::ClientOSPlatform);
    const auto device = field(Field::IOSDeviceType);
    const auto subnet = field(Field::ClientIPSubnet);
    const auto report = field(Field::IntegratedInventory);
    const auto legacy = field(Field::LegacyInventory);
    ASSERT_TRUE(platform && device && subnet && report && legacy);

    ExpressionEvaluationData evaluation;
    evaluation.setQueryResult(HashTaggedJsonQuery(fieldReportQuery("Client")), { ucgid_t(12), ucgid_t(3), ucgid_t(7) });

    auto onPlatform = [](quint8 constant) {
        PerUserExpressionData client;
        client.hasPlatform = true;
        client.platform = constant;
        return client;
    };
    auto ofDeviceType = [](qint32 type) {
        PerUserExpressionData client;
        client.hasDeviceType = true;
        client.deviceType = type;
        return client;
    };
    auto withId = [](quint64 id) {
        PerUserExpressionData client;
        client.clientId = ucgid_t(id);
        client.clientName = QStringLiteral("host");
        return client;
    };
    const PerUserExpressionData nothing;

    struct Row {
        const char* what;
        const ExpressionField& field;
        Op::Type op;
        QVariant ruleValue;
        PerUserExpressionData client;
        bool expected;
    };
    const Row rows[] = {
        // Option fields compare by "in" whatever operator the rule holds.
        { "Mac finds Apple silicon", *platform, Op::Equal, int('x'), onPlatform('l'), true },
        { "Mac finds the Intel family", *platform, Op::Equal, int('x'), onPlatform('i'), true },
        { "Mac finds a PPC version", *platform, Op::Contains, int('x'), onPlatform('g'), true },
        { "Mac finds Sonoma", *platform, Op::Equal, int('x'), onPlatform('2'), true },
        { "Mac misses Windows", *platform, Op::Equal, int('x'), onPlatform('D'), false },
        { "Windows finds Windows 10", *platform, Op::Equal, int('W'), onPlatform('D'), true },
        { "Apple silicon misses Intel", *platform, Op::Equal, int('l'), onPlatform('i'), false },
        { "Intel misses Apple silicon", *platform, Op::Equal, int('i'), onPlatform('l'), false },
        { "no platform", *platform, Op::Equal, int('x'), nothing, false },
        { "any iOS: iPad", *device, Op::Equal, 4, ofDeviceType(1), true },
        { "any iOS: iPod", *device, Op::Equal, 4, ofDeviceType(2), true },
        { "any iOS: iPhone", *device, Op::Equal, 4, ofDeviceType(3), true },
        { "any iOS: type 0", *device, Op::Equal, 4, ofDeviceType(0), false },
        { "any iOS: no type", *device, Op::Equal, 4, nothing, false },
        { "iPad only", *device, Op::Equal, 1, ofDeviceType(3), false },
        // Subnet: a client without an address contains, begins and ends with nothing.
        { "subnet is", *subnet, Op::Equal, QStringLiteral("10.1.2"), clientAt("10.1.2.3"), true },
        { "subnet begins", *subnet, Op::BeginsWith, QStringLiteral("10.1"), clientAt("10.1.2.3"), true },
        { "subnet contains", *subnet, Op::Contains, QStringLiteral("1.2"), clientAt("10.1.2.3"), true },
        { "no address contains a", *subnet, Op::Contains, QStringLiteral("a"), nothing, false },
        { "no address begins f", *subnet, Op::BeginsWith, QStringLiteral("f"), nothing, false },
        { "no address ends e", *subnet, Op::EndsWith, QStringLiteral("e"), nothing, false },
        { "IPv6 contains a", *subnet, Op::Contains, QStringLiteral("a"), clientAt("fe80::a"), false },
        // Reports: the client's id among the query's result.
        { "listed by the report", *report, Op::In, fieldReportQuery("Client"), withId(7), true },
        { "not listed", *report, Op::In, fieldReportQuery("Client"), withId(8), false },
        { "client id 0", *report, Op::In, fieldReportQuery("Client"), withId(0), false },
        { "report without result", *report, Op::In, fieldReportQuery("Application"), withId(7), false },
        { "legacy", *legacy, Op::In, QStringLiteral("host"), withId(7), false },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(ruleMatches(row.field, row.op, row.ruleValue, evaluation, row.client), row.expected);
    }
}

TEST(ExpressionField, DirectoryFieldsAskTheLookupWithTheirRecursion)
{
    for (Field::Type type : { Field::ComputerFromUser, Field::LDComputer }) {
        SCOPED_TRACE(type);
        std::unique_ptr<ExpressionField> created = field(type);
        ASSERT_NE(created, nullptr);
        auto* ldap = dynamic_cast<LDAPField*>(created.get());
        ASSERT_NE(ldap, nullptr);
        EXPECT_EQ(ldap->isUser(), type == Field::ComputerFromUser);
        EXPECT_TRUE(ldap->recursive);

        DirectoryRecorder directory;
        directory.answer = QStringList { QStringLiteral("cn=lab"), QStringLiteral("cn=staff") };
        PerUserExpressionData client = directory.client();
        const ExpressionEvaluationData evaluation;
        const QString specifier = QStringLiteral("cn=staff)(uid=*");

        EXPECT_EQ(created->transformValueForEvaluation(specifier, evaluation, client), QVariant(directory.answer));
        created->setDataType(DataType::LDAPGroupSpecifierNonRecursive);
        EXPECT_EQ(created->dataType().type(), DataType::LDAPGroupSpecifierNonRecursive);
        created->transformValueForEvaluation(specifier, evaluation, client);
        // Other data types leave the setting.
        created->setDataType(DataType::String);
        EXPECT_EQ(created->dataType().type(), DataType::LDAPGroupSpecifierNonRecursive);
        const std::unique_ptr<ExpressionField> copy = created->clone();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->type, type);
        EXPECT_EQ(copy->dataType().type(), DataType::LDAPGroupSpecifierNonRecursive);
        copy->transformValueForEvaluation(specifier, evaluation, client);
        created->setDataType(DataType::LDAPGroupSpecifierRecursive);
        created->transformValueForEvaluation(specifier, evaluation, client);

        // The specifier reaches the lookup as the rule holds it.
        const QList<std::tuple<bool, QString>> expected {
            { true, specifier }, { false, specifier }, { false, specifier }, { true, specifier } };
        EXPECT_EQ(directory.calls, expected);

        // No specifier or no lookup: no call, no groups.
        EXPECT_EQ(created->transformValueForEvaluation(QString(), evaluation, client), QVariant(QStringList()));
        EXPECT_EQ(directory.calls.size(), 4);
        EXPECT_EQ(created->transformValueForEvaluation(specifier, evaluation, PerUserExpressionData()),
                  QVariant(QStringList()));

        // Matched by "in": one of the client's groups among the looked-up ones.
        if (type == Field::ComputerFromUser)
            client.userDirectoryValues = QStringList { QStringLiteral("cn=other"), QStringLiteral("cn=staff") };
        else
            client.computerDirectoryValues = QStringList { QStringLiteral("cn=lab") };
        EXPECT_TRUE(ruleMatches(*created, Op::In, specifier, evaluation, client));
        directory.answer = QStringList { QStringLiteral("cn=none") };
        EXPECT_FALSE(ruleMatches(*created, Op::In, specifier, evaluation, client));
    }
}

TEST(ExpressionField, Options)
{
    const auto created = field(Field::IOSDeviceType);
    auto* device = dynamic_cast<OptionsField*>(created.get());
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->optionIDs(), (QList<QVariant> { 1, 2, 3, 4 }));
    EXPECT_EQ(device->optionDisplayNames(), (QStringList { "iPad", "iPod", "iPhone", "Any iOS Device" }));
    EXPECT_EQ(device->optionVisibilities(), (QList<bool> { true, true, true, true }));
    EXPECT_EQ(device->findOptionByName("ipad").value, QVariant(1));
    EXPECT_EQ(device->option(4).name, "any_ios");
    EXPECT_EQ(device->optionDisplayName(2), "iPod");

    for (const OptionsField::Option& missing : { device->findOptionByName("IPAD"), device->option(5) }) {
        EXPECT_FALSE(missing.value.isValid());
        EXPECT_TRUE(missing.name.isEmpty());
        EXPECT_TRUE(missing.displayName.isEmpty());
        EXPECT_EQ(missing.displayStyle, OptionsField::Option::Shown);
    }
    EXPECT_EQ(device->optionDisplayName(5), QString());

    // One option per smart-group platform, in that order; obsolete ones are hidden.
    const auto platformField = field(Field::ClientOSPlatform);
    auto* platform = dynamic_cast<OptionsField*>(platformField.get());
    ASSERT_NE(platform, nullptr);
    const QList<PlatformTools::SmartGroupPlatform>& platforms = PlatformTools::getSmartGroupDescriptionAndPlatformList();
    ASSERT_EQ(platform->optionIDs().size(), platforms.size());
    for (qsizetype i = 0; i < platforms.size(); ++i) {
        SCOPED_TRACE(platforms.at(i).description.toStdString());
        const OptionsField::Option option = platform->option(int(platforms.at(i).constant));
        EXPECT_EQ(platform->optionIDs().at(i), QVariant(int(platforms.at(i).constant)));
        EXPECT_EQ(option.name, QString(QChar(platforms.at(i).constant)));
        EXPECT_EQ(option.displayName, platforms.at(i).description);
        EXPECT_EQ(platform->optionVisibilities().at(i), !platforms.at(i).obsolete);
    }
    EXPECT_EQ(platform->findOptionByName("x").value, QVariant(120));
    EXPECT_FALSE(platform->optionVisibilities().at(platform->optionIDs().indexOf(QVariant(int('X')))));
    EXPECT_TRUE(platform->optionVisibilities().at(platform->optionIDs().indexOf(QVariant(int('x')))));

    // A clone is built afresh from the registry, with the same choices.
    const std::unique_ptr<ExpressionField> copy = platform->clone();
    ASSERT_NE(dynamic_cast<OptionsField*>(copy.get()), nullptr);
    EXPECT_EQ(dynamic_cast<OptionsField*>(copy.get())->optionIDs(), platform->optionIDs());
}

TEST(ExpressionField, AFieldOfAnUnregisteredTypeClonesToNothing)
{
    ClientNameField name;
    EXPECT_EQ(name.type, Field::ClientName);
    EXPECT_EQ(name.name(), "client_name");
    name.type = static_cast<Field::Type>(12);
    EXPECT_EQ(name.clone(), nullptr);
    EXPECT_EQ(name.name(), QString());
}
