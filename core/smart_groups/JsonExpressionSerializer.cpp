#include "core/smart_groups/JsonExpressionSerializer.h"

#include "core/foundation/DLog.h"
#include "core/foundation/VariantHelpers.h"
#include "core/inventory_schema/HashTaggedJsonQuery.h"
#include "core/smart_groups/ExpressionFieldRegistry.h"
#include "core/smart_groups/Rule.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QStringList>

namespace {

const QString kType = QStringLiteral("type");
const QString kVersionKey = QStringLiteral("version");
const QString kCriteria = QStringLiteral("criteria");
const QString kLogic = QStringLiteral("logic");
const QString kExpressions = QStringLiteral("expressions");
const QString kSource = QStringLiteral("source");
const QString kDataType = QStringLiteral("data_type");
const QString kOperator = QStringLiteral("operator");
const QString kQualifier = QStringLiteral("qualifier");
const QString kSmartGroup = QStringLiteral("smart_group");
const QString kHash = QStringLiteral("hash");

bool isDirectoryField(ExpressionField::Type type)
{
    return type == ExpressionField::ComputerFromUser || type == ExpressionField::LDComputer;
}

} // namespace

std::unique_ptr<Rule> JsonExpressionSerializer::deserialize(const QByteArray& bytes) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        DLOG(FATAL, "[%1] Could not decode JSON with smart group definition: %2", __func__, error.errorString());
        return nullptr;
    }
    const QJsonObject top = document.object();
    if (top.value(kType).toString() != kSmartGroup) {
        DLOG(FATAL, "[%1] The JSON document does not contain a smart group definition.", __func__);
        return nullptr;
    }
    const int version = top.value(kVersionKey).toInt(0);
    if (version < kMinimumVersion || version > kVersion) {
        DLOG(FATAL,
             "[%1] Unsupported smart group definition format version %2. The minimum supported version is %3 and "
             "the current version is %4.",
             __func__, version, kMinimumVersion, kVersion);
        return nullptr;
    }
    const QJsonObject criteria = top.value(kCriteria).toObject();
    if (criteria.isEmpty()) {
        DLOG(FATAL, "[%1] The smart group definition lacks a criteria.", __func__);
        return nullptr;
    }
    return deserializeLogicalRule(criteria);
}

QByteArray JsonExpressionSerializer::serialize(const Rule* rule) const
{
    if (!dynamic_cast<const LogicalRule*>(rule)) {
        DLOG(FATAL,
             "[%1] Invalid smart group definition. The smart group lacks a top-level logical rule (all/any). As a "
             "result, the saved smart group will contain no rules.",
             __func__);
        return QByteArray();
    }
    const QVariantMap document = toJson(rule);
    if (document.isEmpty())
        return QByteArray();
    return QJsonDocument::fromVariant(QVariant(document)).toJson(QJsonDocument::Compact);
}

QVariantMap JsonExpressionSerializer::toJson(const Rule* rule) const
{
    const auto* logical = dynamic_cast<const LogicalRule*>(rule);
    if (!logical)
        return QVariantMap();
    bool complete = true;
    const QVariantMap criteria = serializeLogicalRule(*logical, &complete);
    // The form holds one logical level: a tree with more is refused rather than stored without
    // its nested rules.
    if (!complete)
        return QVariantMap();
    return QVariantMap { { kType, kSmartGroup }, { kVersionKey, kVersion }, { kCriteria, criteria } };
}

QVariantMap JsonExpressionSerializer::serializeLogicalRule(const LogicalRule& rule, bool* complete) const
{
    const std::shared_ptr<LogicalOperator> op = rule.logicalOperator();
    QVariantList expressions;
    for (const std::shared_ptr<Rule>& child : rule.children()) {
        if (const auto* expression = dynamic_cast<const ExpressionRule*>(child.get())) {
            expressions.append(serializeExpressionRule(*expression));
            continue;
        }
        DLOG(FATAL,
             "[%1] Invalid smart group definition. Nested logical rules are currently not supported. These will be "
             "skipped while saving the smart group and will therefore be missing.",
             __func__);
        *complete = false;
    }
    return QVariantMap {
        { kLogic, op ? LogicalOperatorRegistry::operatorName(op->operatorType()) : QString() },
        { kExpressions, expressions },
    };
}

QVariantMap JsonExpressionSerializer::serializeExpressionRule(const ExpressionRule& rule) const
{
    const std::shared_ptr<ExpressionField>& field = rule.field();
    const std::shared_ptr<ExpressionOperator> op = rule.expressionOperator();
    return QVariantMap {
        { kSource, field ? ExpressionFieldRegistry::name(field->type) : QString() },
        { kDataType, field ? field->dataType().name() : QString() },
        { kOperator, op ? ExpressionOperatorRegistry::operatorName(op->operatorType()) : QString() },
        { kQualifier, field ? encodeValue(*field, rule.value()) : rule.value() },
    };
}

std::unique_ptr<LogicalRule> JsonExpressionSerializer::deserializeLogicalRule(const QJsonObject& object) const
{
    const QString logic = object.value(kLogic).toString();
    bool known = false;
    const LogicalOperator::Type type = LogicalOperatorRegistry::operatorTypeFromName(logic, &known);
    if (!known) {
        DLOG(FATAL, "[%1] Unknown logical operator name: %2. Invalid logical rule.", __func__, logic);
        return nullptr;
    }
    auto rule = std::make_unique<LogicalRule>(LogicalOperator::And);
    rule->setOperatorType(type);
    const QJsonArray expressions = object.value(kExpressions).toArray();
    for (const QJsonValue& element : expressions) {
        if (std::unique_ptr<ExpressionRule> child = deserializeExpressionRule(element.toObject())) {
            rule->addChild(child.release());
            continue;
        }
        DLOG(WARN,
             "[%1] Failed to construct a child rule from json. The corresponding LogicalRule will be incomplete.",
             __func__);
        // Kept for showing and editing, never evaluated: under "all" the missing rule would
        // widen the group.
        rule->setIncomplete(true);
    }
    return rule;
}

std::unique_ptr<ExpressionRule> JsonExpressionSerializer::deserializeExpressionRule(const QJsonObject& object) const
{
    const QString source = object.value(kSource).toString();
    const QString dataTypeName = object.value(kDataType).toString();
    const QString operatorName = object.value(kOperator).toString();
    const QVariant qualifier = object.value(kQualifier).toVariant();

    bool knownField = false;
    bool knownDataType = false;
    bool knownOperator = false;
    const ExpressionField::Type fieldType = ExpressionFieldRegistry::fieldTypeFromName(source, &knownField);
    const ExpressionDataType dataType = ExpressionDataType::fromName(dataTypeName, &knownDataType);
    const ExpressionOperator::Type operatorType
        = ExpressionOperatorRegistry::operatorTypeFromName(operatorName, &knownOperator);
    if (!knownField) {
        DLOG(FATAL, "[%1] Unknown field type: %2. Invalid expression rule.", __func__, source);
        return nullptr;
    }
    if (!knownDataType) {
        DLOG(FATAL, "[%1] Unknown data type: %2. Invalid expression rule.", __func__, dataTypeName);
        return nullptr;
    }
    if (!knownOperator) {
        DLOG(FATAL, "[%1] Unknown expression operator name: %2. Invalid expression rule.", __func__, operatorName);
        return nullptr;
    }

    auto rule = std::make_unique<ExpressionRule>();
    rule->setFieldType(fieldType);
    rule->setOperatorType(operatorType);
    const std::shared_ptr<ExpressionField>& field = rule->field();
    if (!field) {
        DLOG(FATAL, "[%1] Could not construct field: %2. Invalid expression rule.", __func__, int(fieldType));
        return nullptr;
    }
    if (!field->isAllowedDataType(dataType)) {
        DLOG(FATAL, "[%1] The data type \"%2\" is not allowed for field type \"%3\". Invalid expression rule.",
             __func__, dataType.displayName(), ExpressionFieldRegistry::displayName(fieldType));
        return nullptr;
    }
    rule->setValue(decodeValue(*field, qualifier));
    field->setDataType(dataType);
    return rule;
}

QVariant JsonExpressionSerializer::encodeValue(const ExpressionField& field, const QVariant& value) const
{
    if (const auto* options = dynamic_cast<const OptionsField*>(&field))
        return encodeOptionsValue(*options, value);
    return value;
}

QVariant JsonExpressionSerializer::decodeValue(const ExpressionField& field, const QVariant& qualifier) const
{
    if (const auto* options = dynamic_cast<const OptionsField*>(&field))
        return decodeOptionsValue(*options, qualifier.toString());
    if (field.type == ExpressionField::IntegratedInventory) {
        // A qualifier saved by this code already carries its hash: the hash is taken over the
        // query alone, so that it stays the same from one load and save to the next.
        QVariantMap query = qualifier.toMap();
        query.remove(kHash);
        const quint64 hash = HashTaggedJsonQuery(query).hash;
        query.insert(kHash, hash);
        return query;
    }
    if (isDirectoryField(field.type)) {
        const QStringList texts = qualifier.toStringList();
        return texts.isEmpty() ? QString() : texts.first();
    }
    return qualifier;
}

QString JsonExpressionSerializer::encodeOptionsValue(const OptionsField& field, const QVariant& value) const
{
    return field.option(value).name;
}

QVariant JsonExpressionSerializer::decodeOptionsValue(const OptionsField& field, const QString& name) const
{
    const QVariant value = field.findOptionByName(name).value;
    if (isVariantNull(value)) {
        DLOG(FATAL,
             "[%1] Error parsing smart group. Could not find option name \"%2\". Smart group will be incomplete.",
             __func__, name);
    }
    return value;
}
