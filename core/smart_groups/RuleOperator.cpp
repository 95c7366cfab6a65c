#include "core/smart_groups/RuleOperator.h"

#include "core/foundation/Ucgid.h"
#include "core/foundation/VariantHelpers.h"
#include "core/smart_groups/RuleOperatorRegistry.h"

#include <QList>
#include <QStringList>

#include <algorithm>

namespace {

bool holdsText(const QVariant& value)
{
    return value.typeId() == QMetaType::QString;
}

bool convertsToList(const QVariant& value)
{
    return value.canConvert<QVariantList>();
}

// Whether the needle, or one element of a needle list, is an element of the haystack.
bool contains(const QVariant& haystack, const QVariant& needle)
{
    if (haystack.metaType() == QMetaType::fromType<QList<ucgid_t>>() && needle.typeId() == QMetaType::ULongLong) {
        const QList<ucgid_t> ids = haystack.value<QList<ucgid_t>>();
        // Whoever fills the evaluation data sorts the id lists.
        Q_ASSERT_X(std::is_sorted(ids.cbegin(), ids.cend()), "contains", "client-id list not sorted");
        const ucgid_t id(needle.toULongLong());
        const auto it = std::lower_bound(ids.cbegin(), ids.cend(), id);
        return it != ids.cend() && *it == id;
    }

    if (haystack.typeId() == QMetaType::QStringList) {
        const QStringList texts = haystack.toStringList();
        if (needle.typeId() == QMetaType::QStringList) {
            const QStringList wanted = needle.toStringList();
            return std::any_of(wanted.cbegin(), wanted.cend(),
                               [&texts](const QString& text) { return texts.contains(text, Qt::CaseSensitive); });
        }
        if (holdsText(needle))
            return texts.contains(needle.toString(), Qt::CaseSensitive);
    }

    const QVariantList elements = haystack.toList();
    if (holdsText(needle) || !convertsToList(needle))
        return elements.contains(needle);
    const QVariantList wanted = needle.toList();
    return std::any_of(wanted.cbegin(), wanted.cend(),
                       [&elements](const QVariant& value) { return elements.contains(value); });
}

bool isBool(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool;
}

bool orderedBefore(const QVariant& a, const QVariant& b)
{
    return variantLess(a, b, Qt::CaseInsensitive, true);
}

} // namespace

RuleOperator::~RuleOperator() = default;

QString ExpressionOperator::name() const
{
    return ExpressionOperatorRegistry::operatorName(operatorType());
}

QString ExpressionOperator::displayName() const
{
    return ExpressionOperatorRegistry::operatorDisplayName(operatorType());
}

QString LogicalOperator::name() const
{
    return LogicalOperatorRegistry::operatorName(operatorType());
}

QString LogicalOperator::displayName() const
{
    return LogicalOperatorRegistry::operatorDisplayName(operatorType());
}

bool OperatorInOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return contains(rhs, lhs);
}

bool OperatorEqualOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return lhs == rhs;
}

bool OperatorContainsOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    if (isBool(lhs))
        return false;
    if (holdsText(lhs) || !convertsToList(lhs))
        return lhs.toString().contains(rhs.toString(), Qt::CaseSensitive);
    return lhs.toList().contains(rhs);
}

bool OperatorBeginsWithOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return !isBool(lhs) && lhs.toString().startsWith(rhs.toString(), Qt::CaseSensitive);
}

bool OperatorEndsWithOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return !isBool(lhs) && lhs.toString().endsWith(rhs.toString(), Qt::CaseSensitive);
}

bool OperatorLessThanOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return orderedBefore(lhs, rhs);
}

bool OperatorGreaterThanOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return orderedBefore(rhs, lhs);
}

bool OperatorLessThanOrEqualOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return !orderedBefore(rhs, lhs);
}

bool OperatorGreaterThanOrEqualOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return !orderedBefore(lhs, rhs);
}

bool OperatorNotInOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return !contains(rhs, lhs);
}

bool OperatorOrOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return lhs.toBool() || rhs.toBool();
}

QString OperatorOrOperator::description() const
{
    return QStringLiteral("OR");
}

bool OperatorAndOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    return lhs.toBool() && rhs.toBool();
}

QString OperatorAndOperator::description() const
{
    return QStringLiteral("AND");
}
