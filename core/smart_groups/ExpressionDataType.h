#pragma once

// The data types of smart-group rule values: a fixed table of type numbers, wire names and
// labels. Labels are kept as source texts and translated when read.

#include <QList>
#include <QString>

class ExpressionDataType {
public:
    enum Type {
        String = 0,
        IPAddress = 1,
        LDAPGroupSpecifierRecursive = 2,
        LDAPGroupSpecifierNonRecursive = 3,
        Options = 4,
        Query = 5,
    };

    struct TypeInfo {
        Type type = String;
        QString name;
        QString displayName;
    };

    // The table row of the type; a number without a row gives type 0 with empty texts.
    ExpressionDataType(Type type = String);
    explicit ExpressionDataType(const TypeInfo& info);

    Type type() const { return m_info.type; }
    const QString& name() const { return m_info.name; }
    QString displayName() const;
    const TypeInfo& info() const { return m_info; }

    friend bool operator==(const ExpressionDataType& a, const ExpressionDataType& b) { return a.type() == b.type(); }
    friend bool operator==(const ExpressionDataType& a, Type b) { return a.type() == b; }

    // The first row with exactly this name; else the "string" row with ok false.
    static ExpressionDataType fromName(const QString& name, bool* ok = nullptr);
    static const QList<TypeInfo>& _typeInfoList();

private:
    TypeInfo m_info;
};
