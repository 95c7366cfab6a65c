#pragma once

// Rule fields: what a smart-group expression tests about a client. A field names the
// operators and data types a rule may use with it, the operator that really compares, how the
// rule's value becomes the comparison value and where the client's own value comes from.

#include "core/smart_groups/ExpressionDataType.h"
#include "core/smart_groups/ExpressionEvaluationData.h"
#include "core/smart_groups/RuleOperator.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class ExpressionField {
public:
    // Stored in 16 bits in the legacy binary form.
    enum Type : qint32 {
        ClientName = 0,
        ClientComment = 1,
        ClientOSPlatform = 2,
        ClientIPAddress = 3,
        ClientIPSubnet = 4,
        ComputerFromUser = 5,
        LegacyInventory = 6,
        LDComputer = 7,
        IOSDeviceType = 8,
        IntegratedInventory = 9,
    };

    explicit ExpressionField(Type type) : type(type) { }
    virtual ~ExpressionField();

    virtual QList<ExpressionOperator::Type> allowedOperators() const = 0;
    virtual ExpressionDataType dataType() const = 0;
    // The operator that compares in place of the rule's own; null to keep the rule's.
    virtual std::shared_ptr<RuleOperator> delegateOperator() const;
    // The rule's comparison value; the value unchanged by default.
    virtual QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                                 const PerUserExpressionData& userData) const;
    // The client's value.
    virtual QVariant userValue(const PerUserExpressionData& userData) const = 0;
    virtual bool isAllowedDataType(const ExpressionDataType& dataType) const;
    // Whether a rule's value is cleared when the rule switches to another field.
    virtual bool shouldClearOnChange() const;
    virtual void setDataType(const ExpressionDataType& dataType);

    // The registry's texts for the type.
    QString name() const;
    QString displayName() const;
    // A new field of the same type and data type; null when the type is not registered.
    std::unique_ptr<ExpressionField> clone() const;

    Type type;
};

class TextLiteralField : public ExpressionField {
public:
    using ExpressionField::ExpressionField;

    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
};

// A field with a fixed list of choices; its rules compare with "in" whatever their operator.
class OptionsField : public ExpressionField {
public:
    struct Option {
        enum DisplayStyle : int {
            Shown = 0,
            Hidden = 1,
        };

        QVariant value;
        QString name;
        QString displayName;
        DisplayStyle displayStyle = Shown;
    };

    using ExpressionField::ExpressionField;

    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    std::shared_ptr<RuleOperator> delegateOperator() const override;
    bool shouldClearOnChange() const override;

    void addOption(const QVariant& value, const QString& name, const QString& displayName,
                   Option::DisplayStyle displayStyle);
    // The first option with that value or exact name; else the empty option.
    Option option(const QVariant& value) const;
    Option findOptionByName(const QString& name) const;
    QList<QVariant> optionIDs() const;
    QStringList optionDisplayNames() const;
    // True for each option that is listed.
    QList<bool> optionVisibilities() const;
    QString optionDisplayName(const QVariant& value) const;

private:
    QList<Option> m_options;
};

// A directory group test: the rule's value names a group, recursive or direct members only.
class LDAPField : public ExpressionField {
public:
    using ExpressionField::ExpressionField;

    QList<ExpressionOperator::Type> allowedOperators() const override;
    ExpressionDataType dataType() const override;
    QVariant transformValueForEvaluation(const QVariant& value, const ExpressionEvaluationData& evaluationData,
                                         const PerUserExpressionData& userData) const override;
    bool isAllowedDataType(const ExpressionDataType& dataType) const override;
    // 2 sets recursive, 3 clears it; other types are ignored.
    void setDataType(const ExpressionDataType& dataType) override;
    virtual bool isUser() const = 0;

    bool recursive = true;
};
