#pragma once

// Operators of smart-group rules. An expression operator compares a client's value (lhs) with
// a rule's comparison value (rhs); a logical operator combines the results of two child rules.
// Operators hold no state beyond their type number and may be shared.

#include <QString>
#include <QVariant>

class RuleOperator {
public:
    virtual ~RuleOperator();
    virtual bool matches(const QVariant& lhs, const QVariant& rhs) const = 0;

    // The registered type number.
    int type = 0;
};

class ExpressionOperator : public RuleOperator {
public:
    // 9 is not assigned.
    enum Type {
        In = 0,
        Equal = 1,
        Contains = 2,
        BeginsWith = 3,
        EndsWith = 4,
        LessThan = 5,
        GreaterThan = 6,
        LessThanOrEqual = 7,
        GreaterThanOrEqual = 8,
        NotIn = 10,
    };

    Type operatorType() const { return static_cast<Type>(type); }
    // The registry's texts for the type.
    QString name() const;
    QString displayName() const;
};

class LogicalOperator : public RuleOperator {
public:
    enum Type {
        Or = 0,
        And = 1,
    };

    virtual QString description() const = 0;

    Type operatorType() const { return static_cast<Type>(type); }
    QString name() const;
    QString displayName() const;
};

class OperatorInOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

// Values of one kind only (numbers, or one type); a client value that is a bool (no value) is
// nothing and in nothing.
class OperatorEqualOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

// A client value that is a bool (no value) contains, begins and ends with nothing.
class OperatorContainsOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorBeginsWithOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorEndsWithOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

// The ordering operators compare texts without regard to case, locale-aware.
class OperatorLessThanOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorGreaterThanOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorLessThanOrEqualOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorGreaterThanOrEqualOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorNotInOperator : public ExpressionOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
};

class OperatorOrOperator : public LogicalOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
    QString description() const override;
};

class OperatorAndOperator : public LogicalOperator {
public:
    bool matches(const QVariant& lhs, const QVariant& rhs) const override;
    QString description() const override;
};
