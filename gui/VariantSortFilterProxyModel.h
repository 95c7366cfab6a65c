#pragma once

// A sort and filter proxy that orders rows with the shared variant order and filters them, on
// top of the standard filter, by accepted values per column, an exact key-column match and a
// case-insensitive search over all columns.

#include <QHash>
#include <QList>
#include <QSet>
#include <QSortFilterProxyModel>
#include <QString>

class VariantSortFilterProxyModel : public QSortFilterProxyModel {
    Q_OBJECT

public:
    using QSortFilterProxyModel::QSortFilterProxyModel;

    // Each setter applies the filter again.
    void setAllColumnFilter(const QString& text);
    QString allColumnFilter() const { return m_allColumnFilter; }
    void setKeyFilter(int column, const QString& value);
    QString keyValue() const { return m_keyValue; }
    int keyColumn() const { return m_keyColumn; }
    void setExcludedColumns(const QList<int>& columns);
    QList<int> excludedColumns() const { return m_excludedColumns; }
    // The display texts that may appear in the column.
    void setAcceptedValues(int column, const QSet<QString>& values);
    void clearAcceptedValues(int column);
    void clearAcceptedValues();

signals:
    void allColumnFilterSet(const QString& text);

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QString m_allColumnFilter;
    QString m_keyValue;
    int m_keyColumn = 0;
    QList<int> m_excludedColumns;
    QHash<int, QSet<QString>> m_acceptedValues;
};
