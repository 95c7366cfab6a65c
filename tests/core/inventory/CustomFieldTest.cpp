#include "core/inventory/CustomField.h"

#include <gtest/gtest.h>

#include "core/inventory_schema/ComponentClass.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QVariant>

#include <algorithm>
#include <functional>

namespace {

using Provider = BVICustomFieldDefinition::EProvider;
constexpr BV::ScriptPlatform kMac = BV::ScriptPlatformMacOS;

QVariant json(const char* text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.toVariant();
}

QSharedPointer<CustomField> load(const char* text)
{
    return CustomField::fromVariant(json(text).toMap());
}

TEST(CustomFieldLoading, DefinitionsFromTheService)
{
    struct Case {
        const char* name;
        const char* json;
        std::function<void(CustomField&)> check;
    };
    const Case cases[] = {
        { "command-line string field",
          R"({"field_name": "asset", "data_type": "string", "provider": 2, "choices": [],
              "default_value": null, "used_in_filesets": true, "used_in_workflows": true})",
          [](CustomField& field) {
              EXPECT_EQ(field.fieldName(), QStringLiteral("asset"));
              EXPECT_EQ(field.provider(), Provider::Client_Command_Line);
              EXPECT_FALSE(field.arePossibleValuesRestricted());
              EXPECT_FALSE(field.useDefaultValue());
              EXPECT_FALSE(field.defaultValue().isValid());
              EXPECT_TRUE(field.isUsedInFilesets());
              EXPECT_FALSE(field.isUsedInSmartGroups());
              EXPECT_TRUE(field.scriptSource(kMac).isEmpty());
              EXPECT_TRUE(field.scriptExtension(kMac).isEmpty());
              const QVariantMap out = field.toVariant();
              EXPECT_FALSE(out.contains(QStringLiteral("metadata")));
              EXPECT_FALSE(out.contains(QStringLiteral("used_in_filesets")));
              EXPECT_FALSE(out.contains(QStringLiteral("used_in_workflows")));
          } },
        { "script field keeps its macOS settings",
          R"({"field_name": "uptime", "data_type": "int", "provider": 1, "metadata": {"macos":
              {"extension": "zsh", "source": "uptime", "arguments": ["-p", 3], "environment": {"A": 1},
               "must_exit_zero": true, "replace_line_feed": false}}})",
          [](CustomField& field) {
              EXPECT_EQ(field.provider(), Provider::Client_Script);
              EXPECT_EQ(field.scriptExtension(kMac), QStringLiteral("zsh"));
              EXPECT_EQ(field.scriptSource(kMac), QStringLiteral("uptime"));
              EXPECT_EQ(field.scriptArguments(kMac), (QStringList { "-p", "3" }));
              EXPECT_EQ(field.scriptEnvironment(kMac), (ScriptEnvironment { { "A", "1" } }));
              EXPECT_TRUE(field.mustExitZero(kMac));
              EXPECT_FALSE(field.isReplaceLineFeed(kMac));
          } },
        { "administrator field loses its metadata",
          R"({"field_name": "owner", "data_type": "string", "provider": 0, "metadata": {"macos":
              {"source": "whoami"}, "LDAP": {"attributename": "cn"}}})",
          [](CustomField& field) {
              EXPECT_EQ(field.provider(), Provider::Administrator);
              EXPECT_EQ(field.toVariant().value(QStringLiteral("metadata")).toMap(), QVariantMap());
              EXPECT_TRUE(field.scriptSource(kMac).isEmpty());
          } },
        { "restricted int choices and a default outside them",
          R"({"field_name": "floor", "data_type": "int", "provider": 0, "choices": ["1", "2", "x"],
              "default_value": "5"})",
          [](CustomField& field) {
              EXPECT_TRUE(field.arePossibleValuesRestricted());
              EXPECT_EQ(field.choices(), (QVariantList { 1, 2, 0 }));
              EXPECT_EQ(field.choices().first().typeId(), QMetaType::Int);
              EXPECT_TRUE(field.useDefaultValue());
              EXPECT_FALSE(field.defaultValue().isValid());
              EXPECT_TRUE(field.record().value(QStringLiteral("default_value")).isNull());
          } },
        { "restricted int default among the choices",
          R"({"field_name": "floor", "data_type": "int", "choices": [1, 2], "default_value": "2"})",
          [](CustomField& field) { EXPECT_EQ(field.defaultValue(), QVariant(2)); } },
        { "bool field with one choice",
          R"({"field_name": "vip", "data_type": "bool", "choices": [true]})",
          [](CustomField& field) {
              EXPECT_FALSE(field.arePossibleValuesRestricted());
              EXPECT_TRUE(field.choices().isEmpty());
          } },
        { "bool default stored as a digit",
          R"({"field_name": "vip", "data_type": "bool", "default_value": "true"})",
          [](CustomField& field) {
              EXPECT_EQ(field.defaultValue(), QVariant(true));
              EXPECT_EQ(field.record().value(QStringLiteral("default_value")), QVariant(QStringLiteral("1")));
          } },
        { "unreadable datetime choice dropped",
          R"({"field_name": "since", "data_type": "datetime",
              "choices": ["2024-03-01T10:00:00Z", "someday"]})",
          [](CustomField& field) {
              ASSERT_EQ(field.choices().size(), 1);
              EXPECT_EQ(field.choices().first().toDateTime(), QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC));
          } },
        { "absent settings read as their empty values",
          R"({"field_name": "dn", "data_type": "string", "provider": 3})",
          [](CustomField& field) {
              EXPECT_EQ(field.provider(), Provider::LDAP);
              EXPECT_EQ(field.ldapObjectClass(), BV::LdapObjectUser);
              EXPECT_FALSE(field.mustExitZero(kMac));
              EXPECT_FALSE(field.isWin64bScript());
          } },
        { "values of the wrong JSON type",
          R"({"field_name": "odd", "data_type": "string", "provider": "script", "is_global": {"x": 1},
              "metadata": {"LDAP": {"objectclass": "computer"}}, "choices": "a,b"})",
          [](CustomField& field) {
              EXPECT_EQ(field.provider(), Provider::Administrator);
              EXPECT_FALSE(field.isOriginallyGlobal());
              EXPECT_EQ(field.ldapObjectClass(), BV::LdapObjectUser);
              EXPECT_FALSE(field.arePossibleValuesRestricted());
          } },
        { "server provider outside the table",
          R"({"field_name": "f", "data_type": "string", "provider": 9, "metadata": {"idp": {"field_path": "x"}}})",
          [](CustomField& field) {
              EXPECT_EQ(int(field.provider()), 5);
              EXPECT_TRUE(field.idpAttributePath().isEmpty());
          } },
        { "other keys kept",
          R"({"field_name": "f", "data_type": "string", "id": 17, "is_global": true})",
          [](CustomField& field) {
              EXPECT_EQ(field.toVariant().value(QStringLiteral("id")), QVariant(17));
              EXPECT_TRUE(field.isOriginallyGlobal());
          } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QSharedPointer<CustomField> field = load(c.json);
        ASSERT_TRUE(field);
        c.check(*field);
    }
}

TEST(CustomFieldLoading, ServerProviderNumbersRoundTrip)
{
    const std::pair<int, Provider> table[] = {
        { 0, Provider::Administrator }, { 2, Provider::Client_Command_Line }, { 1, Provider::Client_Script },
        { 4, Provider::IDP },           { 3, Provider::LDAP },
    };
    for (const auto& [server, provider] : table) {
        QVariantMap map { { "field_name", "f" }, { "data_type", "string" }, { "provider", server } };
        const auto field = CustomField::fromVariant(map);
        ASSERT_TRUE(field);
        EXPECT_EQ(field->provider(), provider) << server;
        EXPECT_EQ(field->toVariant().value(QStringLiteral("provider")).toInt(), server);
    }
}

TEST(CustomFieldLoading, ListFailsWholeOnABadElement)
{
    bool ok = false;
    const CustomFieldList good = CustomFieldList::fromVariant(
        json(R"([{"field_name": "b", "data_type": "int"}, {"field_name": "a", "data_type": "bool"}])").toList(), &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(good.size(), 2);
    EXPECT_EQ(good[0]->fieldName(), QStringLiteral("b"));
    EXPECT_EQ(good.toVariant().size(), 2);

    const char* bad[] = {
        R"([{"field_name": "a", "data_type": "string"}, {"field_name": "b", "data_type": "float"},
            {"field_name": "c", "data_type": "int"}])",
        R"([{"field_name": "a", "data_type": "string"}, {"field_name": "b"}])",
        R"([{"field_name": "a", "data_type": "string"}, "b"])",
        R"([{"field_name": "a", "data_type": "string"}, null])",
        R"([[{"field_name": "a", "data_type": "string"}]])",
        R"([{"field_name": "a", "data_type": "String"}])",
    };
    for (const char* text : bad) {
        ok = true;
        EXPECT_TRUE(CustomFieldList::fromVariant(json(text).toList(), &ok).isEmpty()) << text;
        EXPECT_FALSE(ok) << text;
    }

    ok = false;
    EXPECT_TRUE(CustomFieldList::fromVariant({}, &ok).isEmpty());
    EXPECT_TRUE(ok);
    EXPECT_TRUE(CustomFieldList::fromVariant({ QVariant(3) }).isEmpty());
}

TEST(CustomFieldLoading, OutputDropsEmptyChoicesOnly)
{
    CustomField field;
    field.setChoices({ QStringLiteral("a"), QString(), QVariant(), QStringLiteral("b") });
    EXPECT_EQ(field.toVariant().value(QStringLiteral("choices")).toList(),
              (QVariantList { QStringLiteral("a"), QStringLiteral("b") }));
    EXPECT_EQ(field.choices().size(), 4); // the definition itself is not changed
}

TEST(CustomFieldEditing, ConstructionResetsThroughTheSetters)
{
    CustomField field;
    EXPECT_EQ(field.displayName(), QStringLiteral("Field"));
    EXPECT_TRUE(field.fieldName().isEmpty());
    EXPECT_EQ(field.provider(), Provider::Administrator);
    EXPECT_EQ(field.dataType(), CustomFieldDataType(ComponentField::String));
    EXPECT_EQ(field.scriptExtension(kMac), QStringLiteral("sh"));
    EXPECT_EQ(field.scriptExtension(BV::ScriptPlatformWindows), QStringLiteral("ps1"));
    EXPECT_TRUE(field.mustExitZero(kMac));
    EXPECT_TRUE(field.isReplaceLineFeed(BV::ScriptPlatformWindows));
    EXPECT_TRUE(field.isWin64bScript());
    EXPECT_FALSE(field.record().fieldMap().value(QStringLiteral("metadata")).toMap().contains("LDAP"));
}

TEST(CustomFieldEditing, SettersSignalOnlyChanges)
{
    CustomField field;
    QSignalSpy validation(&field, &CustomField::requiresValidation);
    QSignalSpy ldapName(&field, &CustomField::ldapAttributeNameChanged);
    field.setLdapAttributeName(QString());
    EXPECT_EQ(validation.count(), 1);
    EXPECT_EQ(ldapName.count(), 0);
    field.setLdapAttributeName(QStringLiteral("cn"));
    EXPECT_EQ(ldapName.count(), 1);
    EXPECT_EQ(validation.count(), 2);
    field.setLdapAttributeName(QStringLiteral("cn"));
    EXPECT_EQ(validation.count(), 2);
    EXPECT_EQ(field.ldapAttributeName(), QStringLiteral("cn"));

    QSignalSpy displayName(&field, &CustomField::displayNameChanged);
    field.setDisplayName(QStringLiteral("Field"));
    EXPECT_EQ(displayName.count(), 0);
    field.setDisplayAndFieldNames(QStringLiteral("Asset"), QString());
    EXPECT_EQ(displayName.count(), 1);
    EXPECT_TRUE(field.fieldName().isEmpty());

    QSignalSpy choices(&field, &CustomField::choicesChanged);
    field.setChoices({});
    EXPECT_EQ(choices.count(), 0);
    field.setChoices({}, false);
    EXPECT_EQ(choices.count(), 1);

    // Setting a script entry keeps the other entries and the other platform.
    field.setScriptSource(QStringLiteral("echo hi"), kMac);
    field.setScriptArguments({ "-x" }, kMac);
    field.setScriptArguments({}, kMac);
    EXPECT_EQ(field.scriptSource(kMac), QStringLiteral("echo hi"));
    EXPECT_EQ(field.scriptExtension(kMac), QStringLiteral("sh"));
    EXPECT_EQ(field.scriptExtension(BV::ScriptPlatformWindows), QStringLiteral("ps1"));
    EXPECT_FALSE(field.record().getMetadata().value("macos").toMap().contains("arguments"));

    // Choosing the script provider turns on both script flags of both platforms.
    field.setMustExitZero(false, kMac);
    QSignalSpy provider(&field, &CustomField::providerChanged);
    field.setProvider(Provider::Client_Script);
    EXPECT_EQ(provider.count(), 1);
    EXPECT_TRUE(field.mustExitZero(kMac));
}

// Whether the record holds the description is asked of the schema: before it is loaded, the
// same text is stored and signalled again.
TEST(CustomFieldEditing, DescriptionPresenceGoesThroughTheSchema)
{
    CustomField field;
    QSignalSpy description(&field, &CustomField::descriptionChanged);
    field.setDescription(QStringLiteral("Asset tag"));
    field.setDescription(QStringLiteral("Asset tag"));
    EXPECT_EQ(description.count(), 2);

    ComponentClass::setAllFromVariant(json(R"({"CustomFieldDefinition": {"fields": [
        {"column": "description", "type": "string", "display_name": "Description"},
        {"column": "provider", "type": "int", "display_name": "Provider"}]}})"));
    ASSERT_EQ(BVICustomFieldDefinition::descriptionField().column, QStringLiteral("description"));
    field.setDescription(QStringLiteral("Asset tag"));
    EXPECT_EQ(description.count(), 2);
    field.setDescription(QStringLiteral("Tag"));
    EXPECT_EQ(description.count(), 3);

    QSignalSpy provider(&field, &CustomField::providerChanged);
    field.setProvider(Provider::Administrator);
    EXPECT_EQ(provider.count(), 0);
}

TEST(CustomFieldEditing, DataTypeChangeConvertsDefaultAndChoices)
{
    CustomField field;
    QSignalSpy type(&field, &CustomField::dataTypeChanged);
    field.setPossibleValuesRestricted(true);
    field.setChoices({ QStringLiteral("7"), QStringLiteral("8") });
    field.setUseDefaultValue(true);
    field.setDefaultValue(QStringLiteral("8"));
    field.setDataType(ComponentField::Int);
    ASSERT_EQ(type.count(), 1);
    EXPECT_EQ(type.first().first().value<CustomFieldDataType>(), CustomFieldDataType(ComponentField::Int));
    EXPECT_EQ(field.choices(), (QVariantList { 7, 8 }));
    EXPECT_EQ(field.defaultValue(), QVariant(8));
    EXPECT_EQ(field.record().getData_type(), QStringLiteral("int"));

    // A bool passed as default reads back as the same bool.
    field.setDataType(ComponentField::Bool);
    QSignalSpy defaults(&field, &CustomField::defaultValueChanged);
    field.setDefaultValue(false);
    EXPECT_EQ(defaults.count(), 1);
    EXPECT_EQ(field.defaultValue(), QVariant(false));
}

TEST(CustomFieldEditing, CloneSharesNoLaterEdits)
{
    const auto source = load(R"({"field_name": "asset", "data_type": "int", "used_in_smart_groups": true,
        "used_in_inventory_queries": true, "is_global": true})");
    ASSERT_TRUE(source);
    source->setError(CustomField::NoChoices, true);
    const auto copy = source->clone();
    EXPECT_EQ(copy->fieldName(), QStringLiteral("asset"));
    EXPECT_EQ(copy->dataType(), source->dataType());
    EXPECT_EQ(copy->errorCount(), 1);
    EXPECT_FALSE(copy->isUsedInSmartGroups());
    EXPECT_FALSE(copy->isUsedInInventoryQueries());
    EXPECT_FALSE(copy->isOriginallyGlobal());

    copy->setFieldName(QStringLiteral("renamed"));
    copy->setScriptSource(QStringLiteral("x"), kMac);
    EXPECT_EQ(source->fieldName(), QStringLiteral("asset"));
    EXPECT_TRUE(source->scriptSource(kMac).isEmpty());
}

TEST(CustomFieldEditing, SortsByFieldNameWithCase)
{
    CustomFieldList list;
    for (const char* name : { "alpha", "Zeta", "beta" }) {
        list.append(QSharedPointer<CustomField>::create());
        list.last()->setFieldName(QString::fromLatin1(name));
    }
    std::sort(list.begin(), list.end(), &CustomField::customFieldLessThan);
    EXPECT_EQ(list[0]->fieldName(), QStringLiteral("Zeta"));
    EXPECT_EQ(list[1]->fieldName(), QStringLiteral("alpha"));
    EXPECT_EQ(CustomField::scriptPlatform(BV::ScriptPlatform(7)), QStringLiteral("windows"));
}

TEST(CustomFieldEditing, SampleValueOfRestrictedFields)
{
    CustomField field;
    field.setDataType(ComponentField::Int);
    EXPECT_EQ(field.sampleValue(), QVariant(123));
    field.setPossibleValuesRestricted(true);
    EXPECT_FALSE(field.sampleValue().isValid()); // no choice to stand for the field
    field.setChoices({ 4, 5 });
    EXPECT_EQ(field.sampleValue(), QVariant(4));
}

} // namespace
