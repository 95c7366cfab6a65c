// The registrars of the rule vocabulary. Nothing names these objects: the library is linked
// whole so that they are kept. They stand in one file so that they run in this order: the
// expression operators, the fields, then the logical operators.

#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/ExpressionFields.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <QtGlobal>

namespace {

template <typename Operator>
struct ExpressionOperatorRegistrar {
    ExpressionOperatorRegistrar(ExpressionOperator::Type type, const char* name, const char* displayName)
    {
        ExpressionOperatorRegistry::registerOperator<Operator>(type, QString::fromLatin1(name),
                                                               QString::fromLatin1(displayName));
    }
};

template <typename Operator>
struct LogicalOperatorRegistrar {
    LogicalOperatorRegistrar(LogicalOperator::Type type, const char* name, const char* displayName)
    {
        LogicalOperatorRegistry::registerOperator<Operator>(type, QString::fromLatin1(name),
                                                            QString::fromLatin1(displayName));
    }
};

template <typename Field>
struct FieldRegistrar {
    FieldRegistrar(ExpressionField::Type type, const char* name, const char* displayName, bool hidden)
    {
        ExpressionFieldRegistry::registerField<Field>(type, QString::fromLatin1(name),
                                                      QString::fromLatin1(displayName), hidden);
    }
};

const ExpressionOperatorRegistrar<OperatorInOperator> OperatorInOperatorRegistrar(
    ExpressionOperator::In, "in", QT_TRANSLATE_NOOP("QObject", "in"));
const ExpressionOperatorRegistrar<OperatorEqualOperator> OperatorEqualOperatorRegistrar(
    ExpressionOperator::Equal, "is", QT_TRANSLATE_NOOP("QObject", "equals"));
const ExpressionOperatorRegistrar<OperatorContainsOperator> OperatorContainsOperatorRegistrar(
    ExpressionOperator::Contains, "contains", QT_TRANSLATE_NOOP("QObject", "contains"));
const ExpressionOperatorRegistrar<OperatorBeginsWithOperator> OperatorBeginsWithOperatorRegistrar(
    ExpressionOperator::BeginsWith, "begins", QT_TRANSLATE_NOOP("QObject", "begins with"));
const ExpressionOperatorRegistrar<OperatorEndsWithOperator> OperatorEndsWithOperatorRegistrar(
    ExpressionOperator::EndsWith, "ends", QT_TRANSLATE_NOOP("QObject", "ends with"));
const ExpressionOperatorRegistrar<OperatorLessThanOperator> OperatorLessThanOperatorRegistrar(
    ExpressionOperator::LessThan, "<", QT_TRANSLATE_NOOP("QObject", "less than"));
const ExpressionOperatorRegistrar<OperatorGreaterThanOperator> OperatorGreaterThanOperatorRegistrar(
    ExpressionOperator::GreaterThan, ">", QT_TRANSLATE_NOOP("QObject", "greater than"));
const ExpressionOperatorRegistrar<OperatorLessThanOrEqualOperator> OperatorLessThanOrEqualOperatorRegistrar(
    ExpressionOperator::LessThanOrEqual, "<=", QT_TRANSLATE_NOOP("QObject", "less than or equal"));
const ExpressionOperatorRegistrar<OperatorGreaterThanOrEqualOperator> OperatorGreaterThanOrEqualOperatorRegistrar(
    ExpressionOperator::GreaterThanOrEqual, ">=", QT_TRANSLATE_NOOP("QObject", "greater than or equal"));
const ExpressionOperatorRegistrar<OperatorNotInOperator> OperatorNotInOperatorRegistrar(
    ExpressionOperator::NotIn, "in_not", QT_TRANSLATE_NOOP("QObject", "not in"));

const FieldRegistrar<ClientNameField> ClientNameFieldRegistrar(
    ExpressionField::ClientName, "client_name", QT_TRANSLATE_NOOP("QObject", "Client Name"), false);
const FieldRegistrar<ClientCommentField> ClientCommentFieldRegistrar(
    ExpressionField::ClientComment, "client_comment", QT_TRANSLATE_NOOP("QObject", "Client Comment"), false);
const FieldRegistrar<ClientOSPlatformField> ClientOSPlatformFieldRegistrar(
    ExpressionField::ClientOSPlatform, "client_platform", QT_TRANSLATE_NOOP("QObject", "Client OS Platform"), false);
const FieldRegistrar<ClientIPAddressField> ClientIPAddressFieldRegistrar(
    ExpressionField::ClientIPAddress, "client_ip", QT_TRANSLATE_NOOP("QObject", "Client IP Address"), false);
const FieldRegistrar<ClientIPSubnetField> ClientIPSubnetFieldRegistrar(
    ExpressionField::ClientIPSubnet, "client_subnet", QT_TRANSLATE_NOOP("QObject", "Client IP Subnet"), false);
const FieldRegistrar<ComputerFromUserField> ComputerFromUserFieldRegistrar(
    ExpressionField::ComputerFromUser, "ldap_user", QT_TRANSLATE_NOOP("QObject", "LDAP User"), false);
const FieldRegistrar<LegacyInventoryField> LegacyInventoryFieldRegistrar(
    ExpressionField::LegacyInventory, "legacy_inventory", QT_TRANSLATE_NOOP("QObject", "Old Inventory (legacy)"), true);
const FieldRegistrar<LDComputerField> LDComputerFieldRegistrar(
    ExpressionField::LDComputer, "ldap_computer", QT_TRANSLATE_NOOP("QObject", "LDAP Computer"), false);
const FieldRegistrar<IOSDeviceTypeField> IOSDeviceTypeFieldRegistrar(
    ExpressionField::IOSDeviceType, "ios_device_type", QT_TRANSLATE_NOOP("QObject", "iOS Device Type"), false);
const FieldRegistrar<IntegratedInventoryField> IntegratedInventoryFieldRegistrar(
    ExpressionField::IntegratedInventory, "inventory", QT_TRANSLATE_NOOP("QObject", "Report"), false);

const LogicalOperatorRegistrar<OperatorOrOperator> OperatorOrOperatorRegistrar(
    LogicalOperator::Or, "any", QT_TRANSLATE_NOOP("QObject", "Any"));
const LogicalOperatorRegistrar<OperatorAndOperator> OperatorAndOperatorRegistrar(
    LogicalOperator::And, "all", QT_TRANSLATE_NOOP("QObject", "All"));

} // namespace
