#pragma once

// The running-application list as a one-column item model for the quit dialog's view.

#include "gui/ProcessLister.h"

#include <QAbstractListModel>

class ProcessModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit ProcessModel(MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows = {},
                          QObject* parent = nullptr);

    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    MacProcessLister* lister() const { return m_lister; }

public slots:
    void slotProcessTerminated(const ProcessInfo& info, int prevIndex);
    void slotNewProcessFound(const ProcessInfo& info, int index);
    void slotProcessInfoChanged(const ProcessInfo& info, int index);
    void slotListRefreshed();

private:
    MacProcessLister* m_lister;
};
