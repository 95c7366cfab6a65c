#include "core/smart_groups/RuleTexts.h"

#include "core/inventory_schema/SchemaSupport.h"

QString translateRuleText(const QString& source)
{
    return translateInventoryText(QStringLiteral("QObject"), source);
}
