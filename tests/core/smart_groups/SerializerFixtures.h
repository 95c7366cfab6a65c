#pragma once

// Trees and comparisons for the stored-form tests.

#include "core/inventory_schema/HashTaggedJsonQuery.h"
#include "core/smart_groups/Rule.h"

#include "tests/support/LogCapture.h"

#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <memory>

namespace ruletest {

// One expression rule of every field, with an operator, data type and value it allows.
struct FieldRow {
    ExpressionField::Type field;
    ExpressionOperator::Type op;
    ExpressionDataType::Type dataType;
    QVariant value;
};

inline QVariantMap reportQuery()
{
    return { { QStringLiteral("main_component"), QStringLiteral("BVIMacOSClient") },
             { QStringLiteral("criteria"),
               QVariantList { QVariantMap { { QStringLiteral("field"), QStringLiteral("os_version") },
                                            { QStringLiteral("value"), QStringLiteral("13") } } } } };
}

// The report value as the JSON reader gives it: the query with its own hash.
inline QVariantMap hashedReportQuery()
{
    QVariantMap query = reportQuery();
    query.insert(QStringLiteral("hash"), quint64(HashTaggedJsonQuery(query).hash));
    return query;
}

inline QList<FieldRow> everyField(const QVariant& reportValue)
{
    using F = ExpressionField;
    using O = ExpressionOperator;
    using D = ExpressionDataType;
    return {
        { F::ClientName, O::Contains, D::String, QStringLiteral("Book") },
        { F::ClientComment, O::BeginsWith, D::String, QStringLiteral("lab") },
        { F::ClientOSPlatform, O::Equal, D::Options, int('x') },
        { F::ClientIPAddress, O::Equal, D::IPAddress, QStringLiteral("10.1.2.3") },
        { F::ClientIPSubnet, O::BeginsWith, D::String, QStringLiteral("10.1") },
        { F::ComputerFromUser, O::In, D::LDAPGroupSpecifierNonRecursive, QStringLiteral("cn=staff,dc=example") },
        { F::LegacyInventory, O::In, D::String, QStringLiteral("old") },
        { F::LDComputer, O::In, D::LDAPGroupSpecifierRecursive, QStringLiteral("cn=labs,dc=example") },
        { F::IOSDeviceType, O::Equal, D::Options, 3 },
        { F::IntegratedInventory, O::In, D::Query, reportValue },
    };
}

inline std::shared_ptr<ExpressionRule> expressionOf(const FieldRow& row)
{
    auto rule = std::make_shared<ExpressionRule>(row.field, row.op);
    rule->field()->setDataType(row.dataType);
    rule->setValue(row.value);
    return rule;
}

inline std::shared_ptr<LogicalRule> groupOf(LogicalOperator::Type type, const RuleList& children)
{
    auto rule = std::make_shared<LogicalRule>(type);
    for (const std::shared_ptr<Rule>& child : children)
        rule->addChild(child);
    return rule;
}

// A tree as comparable text: "all(...)", "any(...)", and "field op data-type value" for an
// expression, the value in its type and JSON text.
inline QString shape(const Rule* rule)
{
    if (!rule)
        return QStringLiteral("null");
    if (const auto* logical = dynamic_cast<const LogicalRule*>(rule)) {
        QStringList children;
        for (const std::shared_ptr<Rule>& child : logical->children())
            children.append(shape(child.get()));
        const auto op = logical->logicalOperator();
        return QStringLiteral("%1(%2)").arg(op ? op->name() : QStringLiteral("?"), children.join(QStringLiteral(", ")));
    }
    const auto* expression = dynamic_cast<const ExpressionRule*>(rule);
    const auto& field = expression->field();
    const auto op = expression->expressionOperator();
    const QVariant& value = expression->value();
    return QStringLiteral("%1 %2 %3 %4:%5")
        .arg(field ? field->name() : QStringLiteral("?"), op ? op->name() : QStringLiteral("?"),
             field ? field->dataType().name() : QStringLiteral("?"), QString::fromLatin1(value.typeName()),
             value.canConvert<QString>() ? value.toString()
                                          : QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact)));
}

// The process log, opened once: reopening it mid-process would mix its header into messages.
inline bvtest::LogCapture& processLog()
{
    static bvtest::LogCapture capture;
    return capture;
}

// The log messages ("LEVEL|text") written since this object was made.
class LogLines {
public:
    LogLines() : m_seen(processLog().messages().size()) { }

    QStringList messages() const { return processLog().messages().mid(m_seen); }
    std::string text() const { return messages().join(QLatin1Char('\n')).toStdString(); }

private:
    qsizetype m_seen;
};

} // namespace ruletest
