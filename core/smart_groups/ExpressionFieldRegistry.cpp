#include "core/smart_groups/ExpressionFieldRegistry.h"

#include "core/smart_groups/RuleTexts.h"

QMap<ExpressionField::Type, ExpressionFieldRegistry::Info>& ExpressionFieldRegistry::fieldMap()
{
    static QMap<ExpressionField::Type, Info> map;
    return map;
}

void ExpressionFieldRegistry::insert(ExpressionField::Type type, const Info& info)
{
    fieldMap().insert(type, info);
}

std::unique_ptr<ExpressionField> ExpressionFieldRegistry::createField(ExpressionField::Type type)
{
    const auto it = fieldMap().constFind(type);
    if (it == fieldMap().cend())
        return nullptr;
    std::unique_ptr<ExpressionField> field = it->creator();
    field->type = type;
    return field;
}

QString ExpressionFieldRegistry::name(ExpressionField::Type type)
{
    return fieldMap().value(type).name;
}

QString ExpressionFieldRegistry::displayName(ExpressionField::Type type)
{
    const auto it = fieldMap().constFind(type);
    if (it == fieldMap().cend())
        return QString();
    return translateRuleText(it->displayName);
}

ExpressionField::Type ExpressionFieldRegistry::fieldTypeFromName(const QString& name, bool* ok)
{
    for (auto it = fieldMap().cbegin(); it != fieldMap().cend(); ++it) {
        if (it->name == name) {
            if (ok)
                *ok = true;
            return it.key();
        }
    }
    if (ok)
        *ok = false;
    return ExpressionField::ClientName;
}

QMap<ExpressionField::Type, QString> ExpressionFieldRegistry::fieldsAndDisplayNames()
{
    QMap<ExpressionField::Type, QString> fields;
    for (auto it = fieldMap().cbegin(); it != fieldMap().cend(); ++it) {
        if (!it->hidden)
            fields.insert(it.key(), translateRuleText(it->displayName));
    }
    return fields;
}

bool ExpressionFieldRegistry::isKnownFieldType(quint16 type)
{
    return fieldMap().contains(static_cast<ExpressionField::Type>(type));
}

QSet<ExpressionField::Type> s_smartGroupFields()
{
    return { ExpressionField::ClientName,       ExpressionField::ClientComment,   ExpressionField::ClientOSPlatform,
             ExpressionField::ClientIPAddress,  ExpressionField::ClientIPSubnet,  ExpressionField::ComputerFromUser,
             ExpressionField::LegacyInventory,  ExpressionField::LDComputer,      ExpressionField::IOSDeviceType,
             ExpressionField::IntegratedInventory };
}
