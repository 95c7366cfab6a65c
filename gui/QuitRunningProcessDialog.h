#pragma once

// The dialog shown before a reboot installation: it lists the applications that still run,
// lets the user quit one or all of them, delay the installation within the daemon's deadlines
// or start it at once, and accepts itself when its countdown runs out. Time is read from
// BV::Clock and its timers run on it.

#include "gui/NativeWindowTools.h"

#include <QDialog>
#include <QItemSelection>
#include <QString>

#include <limits>
#include <memory>

class Installer;
class MacAppNotifier;
class MacProcessLister;
class QuitRunningProcessDialogData;
class WindowListSource;

namespace BV {
class ClockTimer;
}

class QuitRunningProcessDialog : public BVNativeWindowTools::BAnyMainWindow<QDialog> {
    Q_OBJECT

public:
    // The dialog for the controller's application monitor and window list.
    QuitRunningProcessDialog(Installer* installer, const unsigned& softRebootDeadline,
                             const unsigned& forcedRebootDeadline);
    // The list comes from the notifier's running applications and the window source (the
    // platform's when null).
    QuitRunningProcessDialog(MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows,
                             const unsigned& softRebootDeadline, const unsigned& forcedRebootDeadline);
    ~QuitRunningProcessDialog() override;

    bool event(QEvent* event) override;
    QSize sizeHint() const override;

    // Deadline states 0 and 1 are mandatory; 2, 3 and 4 allow delays.
    unsigned deadlineState() const { return m_deadlineState; }
    unsigned effectiveDeadline() const { return m_effectiveDeadline; }
    qint64 remainingTime() const { return m_remainingTime; }
    int countdown() const { return m_countdown; }
    qint64 delayedUntil() const { return m_delayedUntil; }
    int processCount() const;
    MacProcessLister* processLister() const;

    static constexpr int kCountdownSeconds = 120;
    static constexpr int kCounterIntervalMs = 1000;
    static constexpr int kRefreshIntervalMs = 5000;
    static constexpr unsigned kNoDeadline = std::numeric_limits<quint32>::max();

public slots:
    void setMessageText(const QString& message, const QString& detail);
    void showDialog();
    void setNewRebootDeadlines(unsigned softRebootDeadline, unsigned forcedRebootDeadline);
    void slotProcessCountChanged();
    void counterTick();
    void slotDelay();
    void slotSelectionChanged(const QItemSelection& selection);
    void startInstallationPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void computeState();
    void setProgramlabel();
    void setRebootDeadlineLabel();
    void setRebootDelayWidgets();
    void updateRebootDeadlineAndDelayWidgets();
    void handleDelayComboboxModelChange(int previousIndex, int previousCount);
    void addAvailableRebootDelayTime(unsigned minutes, const QString& text);
    void onCloseWindow();
    void onCloseAllWindows();

    std::unique_ptr<QuitRunningProcessDialogData> d;
    unsigned m_effectiveDeadline = 0;
    BV::ClockTimer* m_counterTimer;
    int m_countdown = kCountdownSeconds;
    qint64 m_delayedUntil = 0;
    BV::ClockTimer* m_refreshTimer;
    qint64 m_remainingTime = std::numeric_limits<qint64>::max();
    unsigned m_deadlineState = 0;
};
