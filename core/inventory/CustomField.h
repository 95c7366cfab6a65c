#pragma once

// One custom-field definition as the inventory service sends it, with typed access, editing
// with change signals, validation and the value check; and the ordered list of definitions with
// its JSON form. Definitions are always held by QSharedPointer.

#include "core/inventory/CustomFieldDataType.h"
#include "records/BVICustomFieldDefinition.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace BV {

// The script settings a call is about: 0 is macOS ("macos"), any other value Windows.
enum ScriptPlatform : int {
    ScriptPlatformMacOS = 0,
    ScriptPlatformWindows = 1,
};

// The kind of LDAP object whose attribute supplies the value.
enum LdapObjectClass : int {
    LdapObjectNone = 0,
    LdapObjectUser = 1, // what an absent or unreadable class reads as
    LdapObjectComputer = 2,
};

} // namespace BV

// A script's environment: variable name to value.
using ScriptEnvironment = QMap<QString, QString>;

class CustomFieldList;

class CustomField : public QObject {
    Q_OBJECT

public:
    using Provider = BVICustomFieldDefinition::EProvider;

    // The faults of a definition that validate() finds.
    enum Error : qint32 {
        EmptyDisplayName = 0,
        EmptyFieldName = 1,
        DuplicateFieldName = 2,          // another field of the first list, ignoring case
        ConflictingFieldName = 3,        // a field of the second list, with case
        FieldNameEndsWithUnderscore = 4,
        NoChoices = 5,
        DuplicateChoices = 6,
        MissingLdapAttribute = 7,
        MissingIdpAttributePath = 8,
    };

    // Value status codes of convertAndValidateValue (0, 2, 3) and of the scanners (1).
    enum ValueStatus : int {
        ValueAccepted = 0,
        ValueFailure = 1,
        ValueConversionError = 2,
        ValueNotAcceptable = 3,
    };

    // An empty definition reset by clear(); no parent.
    CustomField();
    ~CustomField() override;

    // A definition from the service's JSON object; null when "data_type" is not one of the
    // four custom-field types.
    static QSharedPointer<CustomField> fromVariant(QVariantMap map);
    // The record's map; null and empty choices left out. The flags are not written.
    QVariantMap toVariant() const;
    // Shares the record until one side changes it; copies the restricted, use-default and error
    // state. The usage, originally-global and usage-change flags of the copy are false.
    QSharedPointer<CustomField> clone() const;
    // Drops the metadata that the provider does not use and the choices and default that the
    // type and restriction make meaningless.
    void purge();
    // Resets every property but the field name through the setters.
    void clear();

    const BVICustomFieldDefinition& record() const { return m_record; }

    QString fieldName() const;
    QString displayName() const;
    QString description() const;
    Provider provider() const;
    CustomFieldDataType dataType() const;
    QVariantList choices() const;
    bool arePossibleValuesRestricted() const { return m_restricted; }
    bool useDefaultValue() const { return m_useDefaultValue; }
    // The stored default in the field's type; invalid without the use-default flag.
    QVariant defaultValue() const;

    QString scriptExtension(BV::ScriptPlatform platform) const;
    QString scriptSource(BV::ScriptPlatform platform) const;
    QStringList scriptArguments(BV::ScriptPlatform platform) const;
    ScriptEnvironment scriptEnvironment(BV::ScriptPlatform platform) const;
    bool mustExitZero(BV::ScriptPlatform platform) const;
    bool isReplaceLineFeed(BV::ScriptPlatform platform) const;
    bool isWin64bScript() const;
    BV::LdapObjectClass ldapObjectClass() const;
    QString ldapAttributeName() const;
    QString idpAttributePath() const;

    bool isUsedInInventoryQueries() const { return m_usedInInventoryQueries; }
    bool isUsedInSmartGroups() const { return m_usedInSmartGroups; }
    bool isUsedInFilesets() const { return m_usedInFilesets; }
    bool isUsedInLicenseDefinitions() const { return m_usedInLicenseDefinitions; }
    bool isUsedInDepProfiles() const { return m_usedInDepProfiles; }
    bool isUsedInDepRules() const { return m_usedInDepRules; }
    bool isOriginallyGlobal() const { return m_originallyGlobal; }
    bool hasUsagesChanges() const { return m_hasUsagesChanges; }

    // The type's sample for a bool or unrestricted field, else the first choice (invalid when
    // there is none).
    QVariant sampleValue() const;

    // "macos" for 0, "windows" otherwise.
    static QString scriptPlatform(BV::ScriptPlatform platform);
    // Field names by UTF-16 code units, with case.
    static bool customFieldLessThan(const QSharedPointer<CustomField>& first,
                                    const QSharedPointer<CustomField>& second);

    void setDisplayName(const QString& name);
    void setFieldName(const QString& name);
    // The field name only when it is not empty.
    void setDisplayAndFieldNames(const QString& displayName, const QString& fieldName);
    void setDescription(const QString& description);
    void setProvider(Provider provider);
    void setDataType(CustomFieldDataType type);
    void setPossibleValuesRestricted(bool restricted);
    // With compare false the choices are stored and signalled even when equal.
    void setChoices(const QVariantList& choices, bool compare = true);
    void setUseDefaultValue(bool use);
    void setDefaultValue(const QVariant& value);
    // A null text removes the entry.
    void setScriptExtension(const QString& extension, BV::ScriptPlatform platform);
    void setScriptSource(const QString& source, BV::ScriptPlatform platform);
    // An empty list or map removes the entry.
    void setScriptArguments(const QStringList& arguments, BV::ScriptPlatform platform);
    void setScriptEnvironment(const ScriptEnvironment& environment, BV::ScriptPlatform platform);
    void setMustExitZero(bool mustExitZero, BV::ScriptPlatform platform);
    void setReplaceLineFeed(bool replace, BV::ScriptPlatform platform);
    void setWin64BitScript(bool win64);
    void setLdapObjectClass(BV::LdapObjectClass objectClass);
    void setLdapAttributeName(const QString& name);
    void setIdpAttributePath(const QString& path);
    void setGlobal(bool global);
    void setToBeDeletedOnServer(bool toBeDeleted);
    void resetGlobalAndOriginallyGlobal();
    void clearLdapMetadata();
    void clearIdpMetadata();
    void setUsedInInventoryQueries(bool used) { m_usedInInventoryQueries = used; }
    void setUsedInSmartGroups(bool used) { m_usedInSmartGroups = used; }
    void setUsedInFilesets(bool used) { m_usedInFilesets = used; }
    void setUsedInLicenseDefinitions(bool used) { m_usedInLicenseDefinitions = used; }
    void setUsedInDepProfiles(bool used) { m_usedInDepProfiles = used; }
    void setUsedInDepRules(bool used) { m_usedInDepRules = used; }
    void setHasUsagesChanges(bool changed) { m_hasUsagesChanges = changed; }

    // The stored default converted by the type and stored back; without the use-default flag
    // the default is cleared and the result invalid.
    QVariant convertDefaultValue();
    // The choices converted by the type, null results dropped, stored and signalled.
    QVariantList convertChoices();

    // Recomputes the faults; errorCountChanged only when their number changes. Names must be
    // unique ignoring case in the first list and must not equal one of the second exactly;
    // this definition is skipped in both.
    void validate(const CustomFieldList& first, const CustomFieldList& second);
    void validateFieldName(const CustomFieldList& first, const CustomFieldList& second);
    void validateChoices();
    void validateLdap();
    void validateIdp();
    void setError(Error error, bool present);
    bool hasError(Error error) const { return m_errors.contains(error); }
    int errorCount() const { return int(m_errors.size()); }

    // Converts the value in place to the field's type (failing on content) and checks it
    // against the choices: 0 accepted, 2 not convertible, 3 not a choice or no value for a
    // restricted field. A rejected value becomes invalid; a null value is left as it is.
    int convertAndValidateValue(QVariant& value) const;

signals:
    void errorCountChanged(int count);
    void displayNameChanged(const QString& name);
    void fieldNameChanged(const QString& name);
    void descriptionChanged(const QString& description);
    void providerChanged(BVICustomFieldDefinition::EProvider provider);
    void dataTypeChanged(CustomFieldDataType type);
    void possibleValuesRestrictedChanged(bool restricted);
    void choicesChanged(const QVariantList& choices);
    void useDefaultValueChanged(bool use);
    void defaultValueChanged(const QVariant& value);
    void scriptExtensionChanged(const QString& extension, BV::ScriptPlatform platform);
    void scriptSourceChanged(const QString& source, BV::ScriptPlatform platform);
    void mustExitZeroChanged(bool mustExitZero, BV::ScriptPlatform platform);
    void replaceLineFeedChanged(bool replace, BV::ScriptPlatform platform);
    void scriptEnvironmentChanged(const ScriptEnvironment& environment, BV::ScriptPlatform platform);
    void scriptArgumentsChanged(const QStringList& arguments, BV::ScriptPlatform platform);
    void ldapObjectClassChanged(BV::LdapObjectClass objectClass);
    void ldapAttributeNameChanged(const QString& name);
    void idpAttributePathChanged(const QString& path);
    void requiresValidation();
    void win64bChanged(bool win64);

private:
    QVariantMap metadataGroup(const QString& group) const;
    // Changes one entry of a metadata group (an invalid value removes it) and writes both back.
    void setMetadataEntry(const QString& group, const QString& key, const QVariant& value);
    void removeMetadataGroup(const QString& group);
    // The LDAP attribute or IdP path: signals the change, and asks for validation also when an
    // empty text stays empty.
    void setAttributeEntry(const QString& group, const QString& key, const QString& text, const QString& current,
                           void (CustomField::*changed)(const QString&));
    // Whether the record lacks the field, looked up through the schema's descriptor.
    bool lacks(const ComponentField& descriptor) const;
    void storeDefault(const QVariant& value);
    QVariant readDefault() const;

    BVICustomFieldDefinition m_record;
    bool m_restricted = false;
    bool m_useDefaultValue = false;
    bool m_usedInInventoryQueries = false;
    bool m_usedInSmartGroups = false;
    bool m_usedInFilesets = false;
    bool m_usedInLicenseDefinitions = false;
    bool m_usedInDepProfiles = false;
    bool m_usedInDepRules = false;
    bool m_originallyGlobal = false;
    bool m_hasUsagesChanges = false;
    QSet<Error> m_errors;
};

// The ordered definitions; copies share them.
class CustomFieldList : public QList<QSharedPointer<CustomField>> {
public:
    using QList<QSharedPointer<CustomField>>::QList;

    // One definition per element; an element that is no object or no valid definition fails
    // the whole list: an empty list, and *ok false.
    static CustomFieldList fromVariant(const QVariantList& list, bool* ok = nullptr);
    QVariantList toVariant() const;
    void purgeAll() const;
};

Q_DECLARE_METATYPE(BV::ScriptPlatform)
Q_DECLARE_METATYPE(BV::LdapObjectClass)

// Registers "CustomFieldDataType" (compared with its equality), "ScriptEnvironment" and the
// other signal argument types of CustomField. Every CustomField runs it; again is harmless.
void registerCustomFieldMetaTypes();

namespace BV {

// The translated text of a value status code; code 7 takes the computer's name for "%1". Code
// 4 and codes outside 0 to 7 give a null text.
QString convertCFStatusToString(int status, const QString& name = QString());

} // namespace BV
