#include "core/smart_groups/ExpressionField.h"

#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <algorithm>

ExpressionField::~ExpressionField() = default;

std::shared_ptr<RuleOperator> ExpressionField::delegateOperator() const
{
    return nullptr;
}

QVariant ExpressionField::transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData&,
                                                      const PerUserExpressionData&) const
{
    return value;
}

bool ExpressionField::isAllowedDataType(const ExpressionDataType& dataType) const
{
    return dataType == this->dataType();
}

bool ExpressionField::shouldClearOnChange() const
{
    return false;
}

void ExpressionField::setDataType(const ExpressionDataType&)
{
}

QString ExpressionField::name() const
{
    return ExpressionFieldRegistry::name(type);
}

QString ExpressionField::displayName() const
{
    return ExpressionFieldRegistry::displayName(type);
}

std::unique_ptr<ExpressionField> ExpressionField::clone() const
{
    std::unique_ptr<ExpressionField> copy = ExpressionFieldRegistry::createField(type);
    if (copy)
        copy->setDataType(dataType());
    return copy;
}

QList<ExpressionOperator::Type> TextLiteralField::allowedOperators() const
{
    return { ExpressionOperator::Equal,      ExpressionOperator::Contains, ExpressionOperator::BeginsWith,
             ExpressionOperator::EndsWith,   ExpressionOperator::LessThan, ExpressionOperator::GreaterThan };
}

ExpressionDataType TextLiteralField::dataType() const
{
    return ExpressionDataType::String;
}

QList<ExpressionOperator::Type> OptionsField::allowedOperators() const
{
    return { ExpressionOperator::Equal };
}

ExpressionDataType OptionsField::dataType() const
{
    return ExpressionDataType::Options;
}

std::shared_ptr<RuleOperator> OptionsField::delegateOperator() const
{
    return ExpressionOperatorRegistry::createOperator(ExpressionOperator::In);
}

bool OptionsField::shouldClearOnChange() const
{
    return true;
}

void OptionsField::addOption(const QVariant& value, const QString& name, const QString& displayName,
                             Option::DisplayStyle displayStyle)
{
    m_options.append(Option { value, name, displayName, displayStyle });
}

OptionsField::Option OptionsField::option(const QVariant& value) const
{
    const auto it = std::find_if(m_options.cbegin(), m_options.cend(),
                                 [&value](const Option& option) { return option.value == value; });
    return it == m_options.cend() ? Option() : *it;
}

OptionsField::Option OptionsField::findOptionByName(const QString& name) const
{
    const auto it = std::find_if(m_options.cbegin(), m_options.cend(),
                                 [&name](const Option& option) { return option.name == name; });
    return it == m_options.cend() ? Option() : *it;
}

QList<QVariant> OptionsField::optionIDs() const
{
    QList<QVariant> ids;
    ids.reserve(m_options.size());
    for (const Option& option : m_options)
        ids.append(option.value);
    return ids;
}

QStringList OptionsField::optionDisplayNames() const
{
    QStringList names;
    names.reserve(m_options.size());
    for (const Option& option : m_options)
        names.append(option.displayName);
    return names;
}

QList<bool> OptionsField::optionVisibilities() const
{
    QList<bool> visibilities;
    visibilities.reserve(m_options.size());
    for (const Option& option : m_options)
        visibilities.append(option.displayStyle == Option::Shown);
    return visibilities;
}

QString OptionsField::optionDisplayName(const QVariant& value) const
{
    return option(value).displayName;
}

QList<ExpressionOperator::Type> LDAPField::allowedOperators() const
{
    return { ExpressionOperator::In };
}

ExpressionDataType LDAPField::dataType() const
{
    return recursive ? ExpressionDataType::LDAPGroupSpecifierRecursive
                     : ExpressionDataType::LDAPGroupSpecifierNonRecursive;
}

QVariant LDAPField::transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData&,
                                                const PerUserExpressionData& userData) const
{
    QStringList values;
    const QString specifier = value.toString();
    if (!specifier.isEmpty() && userData.directoryLookup)
        userData.directoryLookup(userData.directoryLookupContext, recursive, specifier, values);
    return values;
}

bool LDAPField::isAllowedDataType(const ExpressionDataType& dataType) const
{
    return dataType == ExpressionDataType::LDAPGroupSpecifierRecursive
        || dataType == ExpressionDataType::LDAPGroupSpecifierNonRecursive;
}

void LDAPField::setDataType(const ExpressionDataType& dataType)
{
    if (dataType == ExpressionDataType::LDAPGroupSpecifierRecursive)
        recursive = true;
    else if (dataType == ExpressionDataType::LDAPGroupSpecifierNonRecursive)
        recursive = false;
}
