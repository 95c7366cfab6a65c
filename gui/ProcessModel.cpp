#include "gui/ProcessModel.h"

#include <QSize>

ProcessModel::ProcessModel(MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows, QObject* parent)
    : QAbstractListModel(parent)
    , m_lister(new MacProcessLister(this, notifier, std::move(windows)))
{
    registerProcessInfoMetaType();
    connect(m_lister, &AbstractProcessLister::processTerminated, this, &ProcessModel::slotProcessTerminated,
            Qt::DirectConnection);
    connect(m_lister, &AbstractProcessLister::newProcessFound, this, &ProcessModel::slotNewProcessFound,
            Qt::DirectConnection);
    connect(m_lister, &AbstractProcessLister::processInfoChanged, this, &ProcessModel::slotProcessInfoChanged,
            Qt::DirectConnection);
    connect(m_lister, &AbstractProcessLister::listRefreshed, this, &ProcessModel::slotListRefreshed,
            Qt::DirectConnection);
}

QModelIndex ProcessModel::parent(const QModelIndex&) const
{
    return {};
}

int ProcessModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_lister->processCount();
}

QVariant ProcessModel::data(const QModelIndex& index, int role) const
{
    const int row = index.row();
    if (!index.isValid() || row < 0 || row >= m_lister->processCount())
        return {};
    if (role == Qt::SizeHintRole)
        return QSize(32, 32);
    const ProcessInfo info = m_lister->processAt(row);
    if (info.pid <= 0)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return info.windowName.isEmpty() ? info.name : info.windowName;
    case Qt::DecorationRole:
        return info.icon;
    case Qt::ToolTipRole:
        return QStringLiteral("%1 [%2]").arg(info.name).arg(info.pid);
    default:
        return {};
    }
}

void ProcessModel::slotProcessTerminated(const ProcessInfo&, int prevIndex)
{
    beginRemoveRows(QModelIndex(), prevIndex, prevIndex);
    endRemoveRows();
}

void ProcessModel::slotNewProcessFound(const ProcessInfo&, int index)
{
    beginInsertRows(QModelIndex(), index, index);
    endInsertRows();
}

void ProcessModel::slotProcessInfoChanged(const ProcessInfo&, int index)
{
    const QModelIndex changed = this->index(index, 0);
    emit dataChanged(changed, changed);
}

void ProcessModel::slotListRefreshed()
{
    beginResetModel();
    endResetModel();
}
