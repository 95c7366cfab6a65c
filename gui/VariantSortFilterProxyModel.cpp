#include "gui/VariantSortFilterProxyModel.h"

#include "core/foundation/VariantHelpers.h"

void VariantSortFilterProxyModel::setAllColumnFilter(const QString& text)
{
    m_allColumnFilter = text;
    invalidateFilter();
}

void VariantSortFilterProxyModel::setKeyFilter(int column, const QString& value)
{
    m_keyColumn = column;
    m_keyValue = value;
    invalidateFilter();
}

void VariantSortFilterProxyModel::setExcludedColumns(const QList<int>& columns)
{
    m_excludedColumns = columns;
    invalidateFilter();
}

void VariantSortFilterProxyModel::setAcceptedValues(int column, const QSet<QString>& values)
{
    m_acceptedValues.insert(column, values);
    invalidateFilter();
}

void VariantSortFilterProxyModel::clearAcceptedValues(int column)
{
    m_acceptedValues.remove(column);
    invalidateFilter();
}

void VariantSortFilterProxyModel::clearAcceptedValues()
{
    m_acceptedValues.clear();
    invalidateFilter();
}

bool VariantSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!QSortFilterProxyModel::filterAcceptsRow(sourceRow, sourceParent))
        return false;
    const QAbstractItemModel* source = sourceModel();
    auto text = [&](int column) {
        return source->data(source->index(sourceRow, column, sourceParent), Qt::DisplayRole).toString();
    };
    for (auto it = m_acceptedValues.cbegin(); it != m_acceptedValues.cend(); ++it) {
        if (!it.value().contains(text(it.key())))
            return false;
    }
    if (m_allColumnFilter.isEmpty() && m_keyValue.isEmpty())
        return true;
    if (!m_keyValue.isEmpty() && text(m_keyColumn) != m_keyValue)
        return false;
    const int columns = source->columnCount(sourceParent);
    for (int column = 0; column < columns; ++column) {
        if (m_excludedColumns.contains(column))
            continue;
        if (text(column).contains(m_allColumnFilter, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

bool VariantSortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    const QVariant l = left.model() ? left.data(sortRole()) : QVariant();
    const QVariant r = right.model() ? right.data(sortRole()) : QVariant();
    return variantLess(l, r, sortCaseSensitivity(), isSortLocaleAware());
}
