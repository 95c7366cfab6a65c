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

bool isBool(const QVariant& value)
{
    return value.typeId() == QMetaType::Bool;
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Equal values of one kind: numbers by value whatever their width, anything else only within
// its own type, so a text never equals a number or a bool by conversion.
bool sameKindEqual(const QVariant& a, const QVariant& b)
{
    if (!a.isValid() || !b.isValid())
        return false;
    if (isNumber(a) && isNumber(b))
        return a == b;
    return a.metaType() == b.metaType() && a == b;
}

bool holdsEqual(const QVariantList& elements, const QVariant& value)
{
    return std::any_of(elements.cbegin(), elements.cend(),
                       [&value](const QVariant& element) { return sameKindEqual(element, value); });
}

// Whether the needle, or one element of a needle list, is an element of the haystack. A needle
// that is a bool (no value) is in nothing.
bool contains(const QVariant& haystack, const QVariant& needle)
{
    if (isBool(needle))
        return false;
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
        return holdsEqual(elements, needle);
    const QVariantList wanted = needle.toList();
    return std::any_of(wanted.cbegin(), wanted.cend(),
                       [&elements](const QVariant& value) { return holdsEqual(elements, value); });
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
    return !isBool(lhs) && sameKindEqual(lhs, rhs);
}

bool OperatorContainsOperator::matches(const QVariant& lhs, const QVariant& rhs) const
{
    if (isBool(lhs))
        return false;
    if (holdsText(lhs) || !convertsToList(lhs))
        return lhs.toString().contains(rhs.toString(), Qt::CaseSensitive);
    return holdsEqual(lhs.toList(), rhs);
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
