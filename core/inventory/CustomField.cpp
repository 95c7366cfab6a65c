#include "core/inventory/CustomField.h"

#include "core/foundation/VariantHelpers.h"

#include <QMetaType>

namespace {

const QString kMetadataLdap = QStringLiteral("LDAP");
const QString kMetadataIdp = QStringLiteral("idp");
const QString kExtension = QStringLiteral("extension");
const QString kSource = QStringLiteral("source");
const QString kArguments = QStringLiteral("arguments");
const QString kEnvironment = QStringLiteral("environment");
const QString kMustExitZero = QStringLiteral("must_exit_zero");
const QString kReplaceLineFeed = QStringLiteral("replace_line_feed");
const QString kWin64 = QStringLiteral("win_64b");
const QString kObjectClass = QStringLiteral("objectclass");
const QString kAttributeName = QStringLiteral("attributename");
const QString kFieldPath = QStringLiteral("field_path");
const QString kChoices = QStringLiteral("choices");
const QString kDefaultValue = QStringLiteral("default_value");

constexpr BV::ScriptPlatform kMac = BV::ScriptPlatformMacOS;
constexpr BV::ScriptPlatform kWindows = BV::ScriptPlatformWindows;

} // namespace

void registerCustomFieldMetaTypes()
{
    static const bool registered = [] {
        qRegisterMetaType<CustomFieldDataType>("CustomFieldDataType");
        qRegisterMetaType<ScriptEnvironment>("ScriptEnvironment");
        qRegisterMetaType<BV::ScriptPlatform>("BV::ScriptPlatform");
        qRegisterMetaType<BV::LdapObjectClass>("BV::LdapObjectClass");
        qRegisterMetaType<BVICustomFieldDefinition::EProvider>("BVICustomFieldDefinition::EProvider");
        return true;
    }();
    (void)registered;
}

CustomField::CustomField()
{
    registerCustomFieldMetaTypes();
    clear();
}

CustomField::~CustomField() = default;

void CustomField::clear()
{
    setDisplayName(tr("Field"));
    setProvider(Provider::Administrator);
    setDataType(ComponentField::String);
    setPossibleValuesRestricted(false);
    setChoices({}, true);
    setUseDefaultValue(false);
    setDefaultValue(QVariant());
    setScriptExtension(QStringLiteral("sh"), kMac);
    setScriptExtension(QStringLiteral("ps1"), kWindows);
    setMustExitZero(true, kMac);
    setMustExitZero(true, kWindows);
    setReplaceLineFeed(true, kMac);
    setReplaceLineFeed(true, kWindows);
    setWin64BitScript(true);
    setDescription(QString());
    setGlobal(false);
    setToBeDeletedOnServer(false);
    clearLdapMetadata();
    clearIdpMetadata();
}

QSharedPointer<CustomField> CustomField::fromVariant(QVariantMap map)
{
    auto field = QSharedPointer<CustomField>::create();
    field->m_usedInInventoryQueries = map.take(QStringLiteral("used_in_inventory_queries")).toBool();
    field->m_usedInSmartGroups = map.take(QStringLiteral("used_in_smart_groups")).toBool();
    field->m_usedInFilesets = map.take(QStringLiteral("used_in_filesets")).toBool();
    field->m_usedInLicenseDefinitions = map.take(QStringLiteral("used_in_license_definitions")).toBool();
    field->m_usedInDepProfiles = map.take(QStringLiteral("used_in_dep_profiles")).toBool();
    field->m_usedInDepRules = map.take(QStringLiteral("used_in_dep_rules")).toBool();
    map.remove(QStringLiteral("used_in_workflows"));

    field->m_record = BVICustomFieldDefinition::fromVariant(map);
    const CustomFieldDataType type = field->dataType();
    if (!type.isValid())
        return {};

    field->m_restricted = type.type() != ComponentField::Bool && !field->m_record.getChoices().isEmpty();
    const QVariant defaultEntry = field->m_record.value(kDefaultValue);
    field->m_useDefaultValue = !defaultEntry.isNull() && !defaultEntry.toString().isNull();
    field->m_originallyGlobal = field->m_record.getIs_global();

    field->convertDefaultValue();
    if (field->m_restricted)
        field->convertChoices();
    field->purge();
    return field;
}

QVariantMap CustomField::toVariant() const
{
    QVariantMap map = m_record.fieldMap();
    const QVariantList stored = m_record.getChoices();
    if (dataType().type() != ComponentField::Bool && !stored.isEmpty()) {
        QVariantList cleaned;
        for (const QVariant& choice : stored) {
            // isVariantNull covers the empty text too.
            if (!isVariantNull(choice))
                cleaned.append(choice);
        }
        map.insert(kChoices, cleaned);
    }
    return map;
}

QSharedPointer<CustomField> CustomField::clone() const
{
    auto copy = QSharedPointer<CustomField>::create();
    copy->m_record = m_record;
    copy->m_restricted = m_restricted;
    copy->m_useDefaultValue = m_useDefaultValue;
    copy->m_errors = m_errors;
    return copy;
}

void CustomField::purge()
{
    const Provider owner = provider();
    const bool keepsMetadata
        = owner == Provider::Client_Script || owner == Provider::IDP || owner == Provider::LDAP;
    if (!keepsMetadata && !m_record.getMetadata().isEmpty())
        m_record.setMetadata({});

    const QVariant defaultValue = convertDefaultValue();
    if (dataType().type() == ComponentField::Bool || !m_restricted) {
        setChoices({}, true);
        return;
    }
    if (!convertChoices().contains(defaultValue))
        m_record.setDefault_value(QString());
}

QString CustomField::fieldName() const { return m_record.getField_name(); }
QString CustomField::displayName() const { return m_record.getDisplay_name(); }
QString CustomField::description() const { return m_record.getDescription(); }
CustomField::Provider CustomField::provider() const { return m_record.getProvider(); }

CustomFieldDataType CustomField::dataType() const
{
    return ComponentField::typeFromString(m_record.getData_type());
}

QVariantList CustomField::choices() const { return m_record.getChoices(); }

QVariant CustomField::defaultValue() const
{
    return m_useDefaultValue ? readDefault() : QVariant();
}

void CustomField::storeDefault(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        m_record.setDefault_value(value.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
    else
        m_record.setDefault_value(value.isValid() ? value.toString() : QString());
}

QVariant CustomField::readDefault() const
{
    const QString text = m_record.getDefault_value();
    if (text.isNull())
        return QVariant();
    return dataType().converted(QVariant(text));
}

QVariantMap CustomField::metadataGroup(const QString& group) const
{
    return m_record.getMetadata().value(group).toMap();
}

void CustomField::setMetadataEntry(const QString& group, const QString& key, const QVariant& value)
{
    QVariantMap metadata = m_record.getMetadata();
    QVariantMap entries = metadata.value(group).toMap();
    if (value.isValid())
        entries.insert(key, value);
    else
        entries.remove(key);
    metadata.insert(group, entries);
    m_record.setMetadata(metadata);
}

void CustomField::removeMetadataGroup(const QString& group)
{
    QVariantMap metadata = m_record.getMetadata();
    if (metadata.remove(group) > 0)
        m_record.setMetadata(metadata);
}

QString CustomField::scriptExtension(BV::ScriptPlatform platform) const
{
    return metadataGroup(scriptPlatform(platform)).value(kExtension).toString();
}

QString CustomField::scriptSource(BV::ScriptPlatform platform) const
{
    return metadataGroup(scriptPlatform(platform)).value(kSource).toString();
}

QStringList CustomField::scriptArguments(BV::ScriptPlatform platform) const
{
    return metadataGroup(scriptPlatform(platform)).value(kArguments).toStringList();
}

ScriptEnvironment CustomField::scriptEnvironment(BV::ScriptPlatform platform) const
{
    ScriptEnvironment environment;
    const QVariantMap stored = metadataGroup(scriptPlatform(platform)).value(kEnvironment).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        environment.insert(it.key(), it.value().toString());
    return environment;
}

bool CustomField::mustExitZero(BV::ScriptPlatform platform) const
{
    return metadataGroup(scriptPlatform(platform)).value(kMustExitZero).toBool();
}

bool CustomField::isReplaceLineFeed(BV::ScriptPlatform platform) const
{
    return metadataGroup(scriptPlatform(platform)).value(kReplaceLineFeed).toBool();
}

bool CustomField::isWin64bScript() const
{
    return metadataGroup(scriptPlatform(kWindows)).value(kWin64).toBool();
}

BV::LdapObjectClass CustomField::ldapObjectClass() const
{
    const QVariant stored = metadataGroup(kMetadataLdap).value(kObjectClass);
    bool ok = false;
    const int objectClass = stored.toInt(&ok);
    return ok ? static_cast<BV::LdapObjectClass>(objectClass) : BV::LdapObjectUser;
}

QString CustomField::ldapAttributeName() const
{
    return metadataGroup(kMetadataLdap).value(kAttributeName).toString();
}

QString CustomField::idpAttributePath() const
{
    return metadataGroup(kMetadataIdp).value(kFieldPath).toString();
}

QVariant CustomField::sampleValue() const
{
    if (dataType().type() == ComponentField::Bool || !m_restricted)
        return dataType().sampleValue();
    const QVariantList stored = choices();
    return stored.isEmpty() ? QVariant() : stored.first();
}

QString CustomField::scriptPlatform(BV::ScriptPlatform platform)
{
    return platform == kMac ? QStringLiteral("macos") : QStringLiteral("windows");
}

bool CustomField::customFieldLessThan(const QSharedPointer<CustomField>& first,
                                      const QSharedPointer<CustomField>& second)
{
    return first->fieldName() < second->fieldName();
}

bool CustomField::lacks(const ComponentField& descriptor) const
{
    return descriptor.column.isEmpty() || !m_record.contains(descriptor.column);
}

void CustomField::setDisplayName(const QString& name)
{
    if (name == displayName())
        return;
    m_record.setDisplay_name(name);
    emit displayNameChanged(name);
    emit requiresValidation();
}

void CustomField::setFieldName(const QString& name)
{
    if (name == fieldName())
        return;
    m_record.setField_name(name);
    emit fieldNameChanged(name);
    emit requiresValidation();
}

void CustomField::setDisplayAndFieldNames(const QString& displayName, const QString& fieldName)
{
    setDisplayName(displayName);
    if (!fieldName.isEmpty())
        setFieldName(fieldName);
}

void CustomField::setDescription(const QString& description)
{
    if (!lacks(BVICustomFieldDefinition::descriptionField()) && m_record.getDescription() == description)
        return;
    m_record.setDescription(description);
    emit descriptionChanged(description);
}

void CustomField::setProvider(Provider provider)
{
    if (!lacks(BVICustomFieldDefinition::providerField()) && m_record.getProvider() == provider)
        return;
    m_record.setProvider(provider);
    emit providerChanged(provider);
    if (provider == Provider::Client_Script) {
        setMustExitZero(true, kMac);
        setReplaceLineFeed(true, kMac);
        setMustExitZero(true, kWindows);
        setReplaceLineFeed(true, kWindows);
    }
}

void CustomField::setDataType(CustomFieldDataType type)
{
    if (type == dataType())
        return;
    m_record.setData_type(ComponentField::stringFromType(type.type()));
    emit dataTypeChanged(type);
    convertDefaultValue();
    convertChoices();
}

void CustomField::setPossibleValuesRestricted(bool restricted)
{
    if (restricted == m_restricted)
        return;
    m_restricted = restricted;
    emit possibleValuesRestrictedChanged(restricted);
    emit requiresValidation();
}

void CustomField::setChoices(const QVariantList& choices, bool compare)
{
    if (compare && choices == m_record.getChoices())
        return;
    m_record.setChoices(choices);
    emit choicesChanged(choices);
    emit requiresValidation();
}

void CustomField::setUseDefaultValue(bool use)
{
    if (use == m_useDefaultValue)
        return;
    m_useDefaultValue = use;
    emit useDefaultValueChanged(use);
}

void CustomField::setDefaultValue(const QVariant& value)
{
    const QVariant converted = dataType().converted(value);
    const QVariant current = readDefault();
    if (converted == current && isVariantNull(converted) == isVariantNull(current))
        return;
    if (value.typeId() == QMetaType::Bool)
        m_record.setDefault_value(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
    else
        m_record.setDefault_value(value.toString());
    emit defaultValueChanged(converted);
}

void CustomField::setScriptExtension(const QString& extension, BV::ScriptPlatform platform)
{
    if (extension == scriptExtension(platform))
        return;
    setMetadataEntry(scriptPlatform(platform), kExtension, extension.isNull() ? QVariant() : QVariant(extension));
    emit scriptExtensionChanged(extension, platform);
}

void CustomField::setScriptSource(const QString& source, BV::ScriptPlatform platform)
{
    if (source == scriptSource(platform))
        return;
    setMetadataEntry(scriptPlatform(platform), kSource, source.isNull() ? QVariant() : QVariant(source));
    emit scriptSourceChanged(source, platform);
}

void CustomField::setScriptArguments(const QStringList& arguments, BV::ScriptPlatform platform)
{
    if (arguments == scriptArguments(platform))
        return;
    setMetadataEntry(scriptPlatform(platform), kArguments, arguments.isEmpty() ? QVariant() : QVariant(arguments));
    emit scriptArgumentsChanged(arguments, platform);
}

void CustomField::setScriptEnvironment(const ScriptEnvironment& environment, BV::ScriptPlatform platform)
{
    if (environment == scriptEnvironment(platform))
        return;
    QVariantMap object;
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        object.insert(it.key(), it.value());
    setMetadataEntry(scriptPlatform(platform), kEnvironment, object.isEmpty() ? QVariant() : QVariant(object));
    emit scriptEnvironmentChanged(environment, platform);
}

void CustomField::setMustExitZero(bool mustExitZero, BV::ScriptPlatform platform)
{
    if (mustExitZero == this->mustExitZero(platform))
        return;
    setMetadataEntry(scriptPlatform(platform), kMustExitZero, mustExitZero);
    emit mustExitZeroChanged(mustExitZero, platform);
}

void CustomField::setReplaceLineFeed(bool replace, BV::ScriptPlatform platform)
{
    if (replace == isReplaceLineFeed(platform))
        return;
    setMetadataEntry(scriptPlatform(platform), kReplaceLineFeed, replace);
    emit replaceLineFeedChanged(replace, platform);
}

void CustomField::setWin64BitScript(bool win64)
{
    setMetadataEntry(scriptPlatform(kWindows), kWin64, win64);
    emit win64bChanged(win64);
}

void CustomField::setLdapObjectClass(BV::LdapObjectClass objectClass)
{
    if (objectClass == ldapObjectClass() && !metadataGroup(kMetadataLdap).value(kObjectClass).isNull())
        return;
    setMetadataEntry(kMetadataLdap, kObjectClass, int(objectClass));
    emit ldapObjectClassChanged(objectClass);
}

void CustomField::setLdapAttributeName(const QString& name)
{
    setAttributeEntry(kMetadataLdap, kAttributeName, name, ldapAttributeName(), &CustomField::ldapAttributeNameChanged);
}

void CustomField::setIdpAttributePath(const QString& path)
{
    setAttributeEntry(kMetadataIdp, kFieldPath, path, idpAttributePath(), &CustomField::idpAttributePathChanged);
}

void CustomField::setAttributeEntry(const QString& group, const QString& key, const QString& text,
                                    const QString& current, void (CustomField::*changed)(const QString&))
{
    if (text != current) {
        setMetadataEntry(group, key, text);
        emit(this->*changed)(text);
        emit requiresValidation();
    } else if (text.isEmpty()) {
        // Still empty: the owner re-checks the missing attribute.
        emit requiresValidation();
    }
}

void CustomField::setGlobal(bool global)
{
    if (lacks(BVICustomFieldDefinition::is_globalField()) || m_record.getIs_global() != global)
        m_record.setIs_global(global);
}

void CustomField::setToBeDeletedOnServer(bool toBeDeleted)
{
    if (lacks(BVICustomFieldDefinition::to_be_deletedField()) || m_record.getTo_be_deleted() != toBeDeleted)
        m_record.setTo_be_deleted(toBeDeleted);
}

void CustomField::resetGlobalAndOriginallyGlobal()
{
    if (!lacks(BVICustomFieldDefinition::is_globalField()) && !m_record.getIs_global())
        return;
    m_record.setIs_global(false);
    m_originallyGlobal = false;
}

void CustomField::clearLdapMetadata() { removeMetadataGroup(kMetadataLdap); }
void CustomField::clearIdpMetadata() { removeMetadataGroup(kMetadataIdp); }

QVariant CustomField::convertDefaultValue()
{
    if (!m_useDefaultValue) {
        m_record.setDefault_value(QString());
        return QVariant();
    }
    const QVariant converted = dataType().converted(defaultValue());
    if (!isVariantNull(converted))
        storeDefault(converted);
    return converted;
}

QVariantList CustomField::convertChoices()
{
    const CustomFieldDataType type = dataType();
    QVariantList converted;
    for (const QVariant& choice : m_record.getChoices()) {
        const QVariant value = type.converted(choice);
        if (!isVariantNull(value))
            converted.append(value);
    }
    setChoices(converted, false);
    return converted;
}

CustomFieldList CustomFieldList::fromVariant(const QVariantList& list, bool* ok)
{
    if (ok)
        *ok = true;
    CustomFieldList fields;
    for (const QVariant& element : list) {
        QSharedPointer<CustomField> field;
        if (QMetaType::canConvert(element.metaType(), QMetaType::fromType<QVariantMap>()))
            field = CustomField::fromVariant(element.toMap());
        if (!field) {
            if (ok)
                *ok = false;
            return {};
        }
        fields.append(field);
    }
    return fields;
}

QVariantList CustomFieldList::toVariant() const
{
    QVariantList list;
    list.reserve(size());
    for (const auto& field : *this)
        list.append(field->toVariant());
    return list;
}

void CustomFieldList::purgeAll() const
{
    for (const auto& field : *this)
        field->purge();
}
