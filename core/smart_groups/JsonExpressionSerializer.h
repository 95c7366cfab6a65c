#pragma once

// The JSON form of a smart-group definition, format version 2:
//     {"criteria":{"expressions":[...],"logic":"all"},"type":"smart_group","version":2}
// The root is a logical rule whose children are all expression rules; a tree that does not
// have that shape is not stored.

#include "core/smart_groups/ExpressionSerializer.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class ExpressionField;
class ExpressionRule;
class LogicalRule;
class OptionsField;

class JsonExpressionSerializer : public ExpressionSerializer {
public:
    static constexpr int kVersion = 2;
    static constexpr int kMinimumVersion = 2;

    // A root whose children did not all read is marked incomplete.
    std::unique_ptr<Rule> deserialize(const QByteArray& bytes) const override;
    // Compact JSON; empty bytes, logged, for a root that is not a logical rule or a tree with
    // nested logical rules.
    QByteArray serialize(const Rule* rule) const override;

    // The document as a map; empty when it cannot be stored (logged only for nested rules).
    QVariantMap toJson(const Rule* rule) const;

    // The criteria object; false in `complete` when a child is a logical rule.
    QVariantMap serializeLogicalRule(const LogicalRule& rule, bool* complete) const;
    QVariantMap serializeExpressionRule(const ExpressionRule& rule) const;
    std::unique_ptr<LogicalRule> deserializeLogicalRule(const QJsonObject& object) const;
    std::unique_ptr<ExpressionRule> deserializeExpressionRule(const QJsonObject& object) const;

    QVariant encodeValue(const ExpressionField& field, const QVariant& value) const;
    QVariant decodeValue(const ExpressionField& field, const QVariant& qualifier) const;
    // The name of the option with that value; the empty text when none has it.
    QString encodeOptionsValue(const OptionsField& field, const QVariant& value) const;
    // The value of the option with that name; null, logged, when none has it.
    QVariant decodeOptionsValue(const OptionsField& field, const QString& name) const;
};
