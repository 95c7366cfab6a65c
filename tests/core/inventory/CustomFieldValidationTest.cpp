#include "core/inventory/CustomField.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <initializer_list>

namespace {

using Provider = BVICustomFieldDefinition::EProvider;

QSharedPointer<CustomField> named(const QString& name)
{
    auto field = QSharedPointer<CustomField>::create();
    field->setFieldName(name);
    return field;
}

CustomFieldList listOf(std::initializer_list<const char*> names)
{
    CustomFieldList list;
    for (const char* name : names)
        list.append(named(QString::fromLatin1(name)));
    return list;
}

TEST(CustomFieldValidation, EmptyNamesSignalTheCountOnce)
{
    CustomField field;
    field.setDisplayName(QString());
    QSignalSpy count(&field, &CustomField::errorCountChanged);
    field.validate({}, {});
    EXPECT_TRUE(field.hasError(CustomField::EmptyDisplayName));
    EXPECT_TRUE(field.hasError(CustomField::EmptyFieldName));
    EXPECT_EQ(field.errorCount(), 2);
    ASSERT_EQ(count.count(), 1);
    EXPECT_EQ(count.first().first().toInt(), 2);
    field.validate({}, {});
    EXPECT_EQ(count.count(), 1);

    // A fault replaced by another leaves the count, and so is not signalled.
    field.setDisplayName(QStringLiteral("Asset"));
    field.setFieldName(QStringLiteral("asset_"));
    field.setProvider(Provider::LDAP);
    field.validate({}, {});
    EXPECT_TRUE(field.hasError(CustomField::FieldNameEndsWithUnderscore));
    EXPECT_TRUE(field.hasError(CustomField::MissingLdapAttribute));
    EXPECT_EQ(count.count(), 1);
}

TEST(CustomFieldValidation, FieldNamesAgainstBothLists)
{
    struct Case {
        const char* name;
        std::initializer_list<const char*> first;
        std::initializer_list<const char*> second;
        bool duplicate;
        bool conflicting;
    };
    const Case cases[] = {
        { "Serial", { "serial" }, {}, true, false },
        { "Serial", { "serial" }, { "Serial" }, true, false }, // the first list decides alone
        { "Serial", { "other" }, { "serial" }, false, false },
        { "Serial", { "other" }, { "Serial" }, false, true },
        { "", { "" }, {}, true, false },
        { "my_field", {}, {}, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto field = named(QString::fromLatin1(c.name));
        CustomFieldList first = listOf(c.first);
        CustomFieldList second = listOf(c.second);
        // The definition itself, in either list, is skipped.
        first.prepend(field);
        second.append(field);
        field->validateFieldName(first, second);
        EXPECT_EQ(field->hasError(CustomField::DuplicateFieldName), c.duplicate);
        EXPECT_EQ(field->hasError(CustomField::ConflictingFieldName), c.conflicting);
        EXPECT_FALSE(field->hasError(CustomField::FieldNameEndsWithUnderscore));
    }

    // A clash that is mended clears its fault.
    const auto field = named(QStringLiteral("Serial"));
    const CustomFieldList others = listOf({ "serial" });
    field->validateFieldName(others, {});
    field->setFieldName(QStringLiteral("Asset"));
    field->validateFieldName(others, {});
    EXPECT_FALSE(field->hasError(CustomField::DuplicateFieldName));
}

TEST(CustomFieldValidation, ChoicesAndProviderAttributes)
{
    struct Case {
        ComponentField::Type type;
        QVariantList choices;
        bool noChoices;
        bool duplicates;
    };
    const Case cases[] = {
        { ComponentField::String, { QStringLiteral("a"), QStringLiteral("a") }, false, true },
        { ComponentField::String, { QStringLiteral("a"), QStringLiteral("A") }, false, false },
        { ComponentField::String, {}, true, false },
        { ComponentField::Bool, {}, false, false },
        { ComponentField::Bool, { true, true }, false, false },
    };
    for (const Case& c : cases) {
        CustomField field;
        field.setDataType(c.type);
        field.setPossibleValuesRestricted(true);
        field.setChoices(c.choices);
        field.validateChoices();
        EXPECT_EQ(field.hasError(CustomField::NoChoices), c.noChoices) << c.type << " " << c.choices.size();
        EXPECT_EQ(field.hasError(CustomField::DuplicateChoices), c.duplicates) << c.type << " " << c.choices.size();
    }

    const auto field = CustomField::fromVariant(
        { { "field_name", "dn" }, { "display_name", "DN" }, { "data_type", "string" }, { "provider", 3 },
          { "metadata", QVariantMap { { "LDAP", QVariantMap { { "objectclass", 2 } } } } } });
    ASSERT_TRUE(field);
    field->validate({}, {});
    EXPECT_TRUE(field->hasError(CustomField::MissingLdapAttribute));
    field->setProvider(Provider::Client_Script);
    field->validate({}, {});
    EXPECT_FALSE(field->hasError(CustomField::MissingLdapAttribute));
    field->setProvider(Provider::IDP);
    field->validate({}, {});
    EXPECT_TRUE(field->hasError(CustomField::MissingIdpAttributePath));
    field->setIdpAttributePath(QStringLiteral("user.department"));
    field->validateIdp();
    EXPECT_EQ(field->errorCount(), 0);
}

TEST(CustomFieldValueCheck, ConvertsAndChecksAgainstChoices)
{
    struct Case {
        ComponentField::Type type;
        bool restricted;
        QVariantList choices;
        QVariant input;
        int status;
        QVariant result; // what is left in place
    };
    const QVariant invalid;
    const Case cases[] = {
        { ComponentField::Int, false, {}, QStringLiteral("42"), 0, 42 },
        { ComponentField::Int, false, {}, QStringLiteral("4x"), 2, invalid },
        { ComponentField::Int, false, {}, QString(""), 0, QString("") },
        { ComponentField::Int, true, { 1, 2 }, QString(""), 3, QString("") },
        { ComponentField::Int, true, { 1, 2 }, QStringLiteral("2"), 0, 2 },
        { ComponentField::Int, true, { 1, 2 }, QStringLiteral("3"), 3, invalid },
        { ComponentField::String, true, { QStringLiteral("a") }, QStringLiteral("A"), 3, invalid },
        { ComponentField::String, false, {}, 17, 0, QStringLiteral("17") },
        { ComponentField::DateTime, false, {}, QStringLiteral("2024-03-01T10:00:00Z"), 0,
          QDateTime(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC) },
        { ComponentField::DateTime, false, {}, QStringLiteral("someday"), 2, invalid },
        // A bool field ignores its choices, also when editing marked it restricted.
        { ComponentField::Bool, true, { false }, QStringLiteral("true"), 0, true },
        { ComponentField::Bool, true, { false }, QVariant(), 0, invalid },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " input " << c.input.toString().toStdString());
        CustomField field;
        field.setDataType(c.type);
        field.setPossibleValuesRestricted(c.restricted);
        field.setChoices(c.choices);
        QVariant value = c.input;
        EXPECT_EQ(field.convertAndValidateValue(value), c.status);
        EXPECT_EQ(value.isValid(), c.result.isValid());
        if (c.result.isValid()) {
            EXPECT_EQ(value.metaType(), c.result.metaType());
            EXPECT_EQ(value, c.result);
        }
    }
}

TEST(CustomFieldValueCheck, StatusTexts)
{
    EXPECT_EQ(BV::convertCFStatusToString(0), QStringLiteral("Success"));
    EXPECT_EQ(BV::convertCFStatusToString(1), QStringLiteral("Failure"));
    EXPECT_EQ(BV::convertCFStatusToString(2), QStringLiteral("Conversion Error"));
    EXPECT_EQ(BV::convertCFStatusToString(3), QStringLiteral("Value Not Acceptable"));
    EXPECT_EQ(BV::convertCFStatusToString(5), QStringLiteral("Attribute Does Not Exist In LDAP Schema"));
    EXPECT_EQ(BV::convertCFStatusToString(6), QStringLiteral("Matching LDAP User Not Found"));
    EXPECT_EQ(BV::convertCFStatusToString(7, QStringLiteral("lab-12")),
              QStringLiteral("An Expected LDAP Computer 'lab-12' Was Not Found For This Client"));
    // The name is inserted once, not scanned for markers.
    EXPECT_EQ(BV::convertCFStatusToString(7, QStringLiteral("%1")),
              QStringLiteral("An Expected LDAP Computer '%1' Was Not Found For This Client"));
    for (int code : { 4, 8, -1 })
        EXPECT_TRUE(BV::convertCFStatusToString(code, QStringLiteral("lab-12")).isNull()) << code;
}

} // namespace
