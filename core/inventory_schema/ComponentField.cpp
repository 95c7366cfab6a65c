#include "core/inventory_schema/ComponentField.h"

#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/foundation/VariantHelpers.h"
#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/InventoryJsonKeys.h"
#include "core/inventory_schema/SchemaSupport.h"
#include "core/inventory_schema/ValueTypes.h"

#include <QDate>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

namespace {

const QString kChoiceContext = QStringLiteral("BVIFieldChoice");

QString choiceLabel(ComponentField::Type type, const QString& text)
{
    if (type == ComponentField::DateTime) {
        const QDateTime when = BV::Utilities::dateTimeFromString(text, Qt::ISODate).toLocalTime();
        return QLocale().toString(when, QLocale::ShortFormat);
    }
    return translateInventoryText(kChoiceContext, text);
}

} // namespace

ComponentField ComponentField::fromVariant(const ComponentClass& owner, const QVariantMap& map)
{
    using K = InventoryJsonKeys;

    ComponentField field;
    field.component = owner.name;
    field.column = map.value(K::kColumn).toString();

    const QString context = ComponentClass::inventoryClassName(field.component);
    field.displayName = translateInventoryText(context, map.value(K::kDisplayName).toString());
    field.description = translateInventoryText(context, map.value(K::kDescription).toString());

    const QString typeText = map.value(K::kType).toString();
    field.type = typeFromString(typeText);

    if (field.type == Relation) {
        field.joinComponent = typeText;
        field.multiple = map.value(K::kMultiple).toBool() ? MultipleYes : MultipleNo;
        field.joinDirection
            = map.value(K::kJoinDirection).toString() == QLatin1String("backward") ? DirectionBackward
                                                                                   : DirectionForward;
    } else if (field.type == Bool) {
        field.choices.append({ QVariant(true), translateInventoryText(kChoiceContext, QStringLiteral("true")) });
        field.choices.append({ QVariant(false), translateInventoryText(kChoiceContext, QStringLiteral("false")) });
    } else {
        const QVariantList elements = map.value(K::kChoices).toList();
        for (const QVariant& element : elements) {
            // [value, label]; a lone text serves as both, an empty element offers nothing.
            const QStringList texts = element.toStringList();
            if (texts.isEmpty())
                continue;
            const QString& valueText = texts.at(0);
            const QString& labelText = texts.size() > 1 ? texts.at(1) : texts.at(0);
            field.choices.append({ typeStringValue(field.type, valueText), choiceLabel(field.type, labelText) });
        }
    }

    if (map.contains(K::kSearchableFields)) {
        const QVariantMap search = map.value(K::kSearchableFields).toMap();
        field.searchViewName = search.value(K::kViewName).toString();
        field.searchKey = search.value(K::kKey).toString();
        field.searchDisplayName = search.value(K::kDisplayName).toString();
    }

    field.defaultInQuery = map.value(K::kDefaultInQuery).toBool();
    field.units = map.value(K::kUnits).toStringList();
    field.defaultUnit = map.value(K::kDefaultUnit).toString();
    field.nullable = map.value(K::kNullable).toBool();
    return field;
}

ComponentField::Type ComponentField::typeFromString(const QString& text)
{
    for (std::size_t i = 0; i < componentFieldTypeAsString.size(); ++i) {
        if (componentFieldTypeAsString[i] == text)
            return static_cast<Type>(i);
    }
    return Relation;
}

QString ComponentField::stringFromType(Type type)
{
    const auto index = static_cast<std::size_t>(type);
    if (index >= componentFieldTypeAsString.size())
        return QString();
    return componentFieldTypeAsString[index];
}

QVariant ComponentField::typeStringValue(Type type, const QString& text)
{
    switch (type) {
    case Int:
    case ByteSize:
    case Frequency:
    case Timespan:
        return QVariant(text.toLongLong());
    case Float:
        return QVariant(text.toDouble());
    case Date:
        return QVariant(QDate::fromString(text, Qt::TextDate));
    case DateTime:
        return QVariant(BV::Utilities::dateTimeFromString(text, Qt::ISODate));
    case Bool:
        return QVariant(text.toInt());
    default:
        return QVariant(text);
    }
}

void ComponentField::normalizeValue(QVariant& value, Type type)
{
    switch (type) {
    case Int:
        value = QVariant(value.toLongLong());
        break;
    case Float:
        value = QVariant(QString::number(value.toDouble(), 'f', 4));
        break;
    case Date:
        value = QVariant(value.toDate());
        break;
    case DateTime:
        value = QVariant(value.toDateTime().toLocalTime());
        break;
    case ByteSize:
        value = QVariant::fromValue(VuByteSize(value.toULongLong()));
        break;
    case Frequency:
        value = QVariant::fromValue(VuHertz(value.toULongLong()));
        break;
    case Timespan:
        value = QVariant::fromValue(TimespanField(value.toULongLong()));
        break;
    case JsonDict:
        value = QVariant(QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Indented));
        break;
    case JsonList:
        value = QVariant(value.toStringList().join(QLatin1Char(',')));
        break;
    default:
        break;
    }
}

void ComponentField::normalizeValue(QVariant& value) const
{
    if (isVariantNull(value))
        return;
    normalizeValue(value, type);
    if (type == Date || type == DateTime)
        return;
    for (const Choice& choice : choices) {
        if (choice.first == value) {
            value = QVariant(choice.second);
            return;
        }
    }
}

bool ComponentField::isValueBlank(const QVariant& value, const QString& operatorKey) const
{
    const bool asText = type == String || type == IP;
    if (operatorKey == InventoryJsonKeys::kOperatorIn)
        return isValueListEmptyOrContainsBlankValue(value, asText);
    return isValueConsideredBlank(value, asText);
}

HeaderLabel ComponentField::headerLabel(const QString& prefix) const
{
    return HeaderLabel { displayName, qstr("%1.%2", prefix.isNull() ? component : prefix, column), QString() };
}

bool isValueConsideredBlank(const QVariant& value, bool asText)
{
    return asText ? value.toString().isEmpty() : isVariantNull(value);
}

bool isValueListEmptyOrContainsBlankValue(const QVariant& value, bool asText)
{
    const QVariantList list = value.toList();
    if (list.isEmpty())
        return true;
    for (const QVariant& element : list) {
        if (isValueConsideredBlank(element, asText))
            return true;
    }
    return false;
}
