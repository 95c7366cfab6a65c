#include "core/smart_groups/ExpressionDataType.h"

#include "core/smart_groups/RuleTexts.h"

#include <QtGlobal>

ExpressionDataType::ExpressionDataType(Type type)
{
    for (const TypeInfo& row : _typeInfoList()) {
        if (row.type == type) {
            m_info = row;
            return;
        }
    }
}

ExpressionDataType::ExpressionDataType(const TypeInfo& info) : m_info(info)
{
}

QString ExpressionDataType::displayName() const
{
    return translateRuleText(m_info.displayName);
}

ExpressionDataType ExpressionDataType::fromName(const QString& name, bool* ok)
{
    for (const TypeInfo& row : _typeInfoList()) {
        if (row.name == name) {
            if (ok)
                *ok = true;
            return ExpressionDataType(row);
        }
    }
    if (ok)
        *ok = false;
    return ExpressionDataType(String);
}

const QList<ExpressionDataType::TypeInfo>& ExpressionDataType::_typeInfoList()
{
    static const QList<TypeInfo> table = {
        { String, QStringLiteral("string"), QStringLiteral(QT_TRANSLATE_NOOP("QObject", "Text Literal")) },
        { IPAddress, QStringLiteral("ip"), QStringLiteral(QT_TRANSLATE_NOOP("QObject", "IP Address")) },
        { LDAPGroupSpecifierRecursive, QStringLiteral("ldap_group_specifier_recursive"),
          QStringLiteral(QT_TRANSLATE_NOOP("QObject", "LDAP Spec")) },
        { LDAPGroupSpecifierNonRecursive, QStringLiteral("ldap_group_specifier_non_recursive"),
          QStringLiteral(QT_TRANSLATE_NOOP("QObject", "LDAP Spec NonRec")) },
        { Options, QStringLiteral("options"), QStringLiteral(QT_TRANSLATE_NOOP("QObject", "Text Replacement ID")) },
        { Query, QStringLiteral("query"), QStringLiteral(QT_TRANSLATE_NOOP("QObject", "Query")) },
    };
    return table;
}
