// The checks of a custom-field definition and of the values collected for it, and the texts
// of the value status codes.

#include "core/inventory/CustomField.h"

#include "core/foundation/VariantHelpers.h"

#include <QCoreApplication>

void CustomField::validate(const CustomFieldList& first, const CustomFieldList& second)
{
    const int before = errorCount();
    setError(EmptyDisplayName, displayName().isEmpty());
    validateFieldName(first, second);
    validateChoices();
    validateLdap();
    validateIdp();
    if (errorCount() != before)
        emit errorCountChanged(errorCount());
}

void CustomField::validateFieldName(const CustomFieldList& first, const CustomFieldList& second)
{
    const QString name = fieldName();
    setError(EmptyFieldName, name.isEmpty());
    setError(DuplicateFieldName, false);
    setError(ConflictingFieldName, false);
    setError(FieldNameEndsWithUnderscore, name.endsWith(QLatin1Char('_')));

    for (const auto& other : first) {
        if (other && other.data() != this && other->fieldName().compare(name, Qt::CaseInsensitive) == 0) {
            setError(DuplicateFieldName, true);
            return;
        }
    }
    for (const auto& other : second) {
        if (other && other.data() != this && other->fieldName() == name) {
            setError(ConflictingFieldName, true);
            return;
        }
    }
}

void CustomField::validateChoices()
{
    if (dataType().type() == ComponentField::Bool || !m_restricted) {
        setError(NoChoices, false);
        setError(DuplicateChoices, false);
        return;
    }
    const QVariantList stored = choices();
    setError(NoChoices, stored.isEmpty());
    setError(DuplicateChoices, !stored.isEmpty() && dataType().hasDuplicates(stored));
}

void CustomField::validateLdap()
{
    setError(MissingLdapAttribute, provider() == Provider::LDAP && ldapAttributeName().isEmpty());
}

void CustomField::validateIdp()
{
    setError(MissingIdpAttributePath, provider() == Provider::IDP && idpAttributePath().isEmpty());
}

void CustomField::setError(Error error, bool present)
{
    if (present)
        m_errors.insert(error);
    else
        m_errors.remove(error);
}

int CustomField::convertAndValidateValue(QVariant& value) const
{
    const bool restricted = m_restricted && dataType().type() != ComponentField::Bool;
    if (isVariantNull(value))
        return restricted ? ValueNotAcceptable : ValueAccepted;

    // Unlike CustomFieldDataType::converted, this conversion fails on content.
    const QMetaType target = dataType().metaType();
    if (target.isValid() && !value.convert(target)) {
        value = QVariant();
        return ValueConversionError;
    }
    if (!restricted || choices().contains(value))
        return ValueAccepted;
    value = QVariant();
    return ValueNotAcceptable;
}

namespace BV {

QString convertCFStatusToString(int status, const QString& name)
{
    switch (status) {
    case 0:
        return QCoreApplication::translate("QObject", "Success");
    case 1:
        return QCoreApplication::translate("QObject", "Failure");
    case 2:
        return QCoreApplication::translate("QObject", "Conversion Error");
    case 3:
        return QCoreApplication::translate("QObject", "Value Not Acceptable");
    case 5:
        return QCoreApplication::translate("QObject", "Attribute Does Not Exist In LDAP Schema");
    case 6:
        return QCoreApplication::translate("QObject", "Matching LDAP User Not Found");
    case 7:
        return QCoreApplication::translate("QObject", "An Expected LDAP Computer '%1' Was Not Found For This Client")
            .arg(name);
    default:
        return QString();
    }
}

} // namespace BV
