#pragma once

// The ten rule fields.

#include "core/smart_groups/ExpressionField.h"

class ClientNameField : public TextLiteralField {
public:
    ClientNameField() : TextLiteralField(ClientName) { }
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

class ClientCommentField : public TextLiteralField {
public:
    ClientCommentField() : TextLiteralField(ClientComment) { }
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

// The client's platform constant in decimal; a Mac or Windows family choice stands for all of
// its platforms.
class ClientOSPlatformField : public OptionsField {
public:
    ClientOSPlatformField();
    QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                         const PerUserExpressionData& userData) const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

class ClientIPAddressField : public ExpressionField {
public:
    ClientIPAddressField() : ExpressionField(ClientIPAddress) { }
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

// The client's IPv4 address without its last part ("10.1.2" for 10.1.2.3); an IPv4-mapped
// IPv6 address counts as IPv4, any other IPv6 address has no subnet (the bool false).
class ClientIPSubnetField : public TextLiteralField {
public:
    ClientIPSubnetField() : TextLiteralField(ClientIPSubnet) { }
    QList<ExpressionOperator::Type> allowedOperators() const override;
    bool isAllowedDataType(const ExpressionDataType& dataType) const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

class ComputerFromUserField : public LDAPField {
public:
    ComputerFromUserField() : LDAPField(ComputerFromUser) { }
    QVariant userValue(const PerUserExpressionData& userData) const override;
    bool isUser() const override;
};

// Kept so that old rules read; such an expression never matches.
class LegacyInventoryField : public ExpressionField {
public:
    LegacyInventoryField() : ExpressionField(LegacyInventory) { }
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                         const PerUserExpressionData& userData) const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
    bool shouldClearOnChange() const override;
};

class LDComputerField : public LDAPField {
public:
    LDComputerField() : LDAPField(LDComputer) { }
    QVariant userValue(const PerUserExpressionData& userData) const override;
    bool isUser() const override;
};

// 1 iPad, 2 iPod, 3 iPhone, 4 any of them.
class IOSDeviceTypeField : public OptionsField {
public:
    IOSDeviceTypeField();
    QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                         const PerUserExpressionData& userData) const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
};

// Whether a report query lists the client: the rule's value is the query.
class IntegratedInventoryField : public ExpressionField {
public:
    IntegratedInventoryField() : ExpressionField(IntegratedInventory) { }
    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                         const PerUserExpressionData& userData) const override;
    QVariant userValue(const PerUserExpressionData& userData) const override;
};
