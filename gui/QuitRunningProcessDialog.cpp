#include "gui/QuitRunningProcessDialog.h"

#include "gui/Installer.h"
#include "gui/ProcessModel.h"
#include "gui/VariantSortFilterProxyModel.h"
#include "gui/WindowListSource.h"
#include "ui_QuitRunningProcessDialog.h"

#include "core/foundation/Clock.h"
#include "core/foundation/ClockTimer.h"
#include "core/foundation/DLog.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>

#include <algorithm>
#include <chrono>

class QuitRunningProcessDialogData {
public:
    QuitRunningProcessDialogData(MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows,
                                 unsigned soft, unsigned forced)
        : model(notifier, std::move(windows))
        , softRebootDeadline(soft)
        , forcedRebootDeadline(forced)
    {
    }

    Ui_QuitRunningProcessDialog ui;
    VariantSortFilterProxyModel proxy;
    ProcessModel model;
    unsigned softRebootDeadline;
    unsigned forcedRebootDeadline;
};

namespace {

// Below this many seconds before the deadline, the only delay is until the deadline.
constexpr quint32 kShortestDelaySeconds = 900;

// Restarts the timer each time it fires, before the action, so that the action may stop it.
void startRepeating(BV::ClockTimer* timer, int intervalMs, QObject* context, std::function<void()> action)
{
    QObject::connect(timer, &BV::ClockTimer::timeout, context, [timer, intervalMs, action = std::move(action)] {
        timer->start(std::chrono::milliseconds(intervalMs));
        action();
    });
    timer->start(std::chrono::milliseconds(intervalMs));
}

} // namespace

QuitRunningProcessDialog::QuitRunningProcessDialog(Installer* installer, const unsigned& softRebootDeadline,
                                                   const unsigned& forcedRebootDeadline)
    : QuitRunningProcessDialog(installer->appNotifier(), installer->makeWindowSource(), softRebootDeadline,
                               forcedRebootDeadline)
{
}

QuitRunningProcessDialog::QuitRunningProcessDialog(MacAppNotifier* notifier, std::unique_ptr<WindowListSource> windows,
                                                   const unsigned& softRebootDeadline,
                                                   const unsigned& forcedRebootDeadline)
    : BAnyMainWindow<QDialog>(nullptr, BVNativeWindowTools::kDialogFlags, false)
    , d(std::make_unique<QuitRunningProcessDialogData>(notifier, std::move(windows), softRebootDeadline,
                                                       forcedRebootDeadline))
    , m_counterTimer(new BV::ClockTimer(this))
    , m_refreshTimer(new BV::ClockTimer(this))
{
    Ui_QuitRunningProcessDialog& ui = d->ui;
    ui.setupUi(this);
    ui.lstProcesses->setAttribute(Qt::WA_MacShowFocusRect, false);
    d->proxy.sort(0, Qt::AscendingOrder);
    d->proxy.setSortLocaleAware(true);
    d->proxy.setDynamicSortFilter(true);
    d->proxy.setSourceModel(&d->model);
    ui.lstProcesses->setModel(&d->proxy);

    computeState();

    connect(&d->model, &QAbstractItemModel::rowsInserted, this, &QuitRunningProcessDialog::slotProcessCountChanged,
            Qt::QueuedConnection);
    connect(&d->model, &QAbstractItemModel::rowsRemoved, this, &QuitRunningProcessDialog::slotProcessCountChanged,
            Qt::QueuedConnection);
    connect(ui.lstProcesses->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QuitRunningProcessDialog::slotSelectionChanged);
    connect(ui.cmdStartInstallation, &QPushButton::clicked, this, &QuitRunningProcessDialog::startInstallationPressed);
    connect(ui.delayButton, &QPushButton::clicked, this, &QuitRunningProcessDialog::slotDelay);

    slotProcessCountChanged();

    startRepeating(m_counterTimer, kCounterIntervalMs, this, [this] { counterTick(); });

    setRebootDeadlineLabel();
    setRebootDelayWidgets();
    setProgramlabel();

    startRepeating(m_refreshTimer, kRefreshIntervalMs, this, [this] { updateRebootDeadlineAndDelayWidgets(); });

    connect(ui.cmdCloseWindow, &QPushButton::clicked, this, &QuitRunningProcessDialog::onCloseWindow);
    connect(ui.cmdCloseAllWindows, &QPushButton::clicked, this, &QuitRunningProcessDialog::onCloseAllWindows);
}

QuitRunningProcessDialog::~QuitRunningProcessDialog()
{
    // The view goes with the dialog's children, after the models.
    d->ui.lstProcesses->setModel(nullptr);
}

int QuitRunningProcessDialog::processCount() const
{
    return d->model.lister() ? d->model.lister()->processCount() : 0;
}

MacProcessLister* QuitRunningProcessDialog::processLister() const
{
    return d->model.lister();
}

bool QuitRunningProcessDialog::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            return true;
        break;
    default:
        break;
    }
    return QDialog::event(event);
}

QSize QuitRunningProcessDialog::sizeHint() const
{
    return QDialog::sizeHint() + QSize(100, 0);
}

void QuitRunningProcessDialog::closeEvent(QCloseEvent* event)
{
    if (m_deadlineState != 0 && m_countdown <= 0) {
        if (processCount() > 0) {
            slotDelay();
            event->ignore();
        } else {
            QDialog::closeEvent(event);
        }
        return;
    }
    event->ignore();
}

void QuitRunningProcessDialog::computeState()
{
    const qint64 now = BV::Clock::current().secsSinceEpoch();
    const qint64 soft = d->softRebootDeadline;
    const qint64 forced = d->forcedRebootDeadline;
    if (now >= forced) {
        m_deadlineState = 0;
        m_effectiveDeadline = d->forcedRebootDeadline;
    } else if (soft != 0 && now >= soft) {
        m_deadlineState = 1;
        m_effectiveDeadline = d->softRebootDeadline;
    } else if (soft != 0) {
        m_deadlineState = 3;
        m_effectiveDeadline = std::min(d->softRebootDeadline, d->forcedRebootDeadline);
    } else if (m_delayedUntil >= forced) {
        m_deadlineState = 2;
        m_effectiveDeadline = d->forcedRebootDeadline == kNoDeadline ? 0 : d->forcedRebootDeadline;
    } else if (d->forcedRebootDeadline == kNoDeadline) {
        m_deadlineState = 4;
        m_effectiveDeadline = 0;
    } else {
        m_deadlineState = 3;
        m_effectiveDeadline = d->forcedRebootDeadline;
    }
    m_remainingTime = (soft != 0 ? qint64(m_effectiveDeadline) : forced) - now;
}

void QuitRunningProcessDialog::counterTick()
{
    computeState();
    if (m_deadlineState != 0 && (processCount() > 0 || m_delayedUntil != 0))
        return;
    if (m_countdown > 0) {
        --m_countdown;
        setProgramlabel();
        return;
    }
    DLOG(INFO, "[%1] automatic installation time accepting dialog", "counterTick");
    accept();
}

void QuitRunningProcessDialog::setProgramlabel()
{
    // The countdown shows whenever it runs: in the mandatory state, and in the others while
    // nothing is listed and the dialog is not delayed, when it too starts the installation.
    const bool countingDown = m_deadlineState == 0 || (processCount() == 0 && m_delayedUntil == 0);
    if (countingDown)
        d->ui.lblPrograms->setText(tr("Installation will begin automatically in %1 seconds...").arg(m_countdown));
    else
        d->ui.lblPrograms->setText(tr("%1 programs active").arg(processCount()));
}

void QuitRunningProcessDialog::setRebootDeadlineLabel()
{
    QLabel* label = d->ui.rebootDeadlineLabel;
    label->setVisible(true);
    QFont font = label->font();
    switch (m_deadlineState) {
    case 0:
    case 1:
        label->setText(tr("This update is now mandatory and cannot be delayed."));
        font.setWeight(QFont::Bold);
        break;
    case 2:
    case 3: {
        const QDateTime deadline = QDateTime::fromSecsSinceEpoch(m_effectiveDeadline);
        label->setText(tr("You can delay the installation until %1")
                           .arg(QLocale::system().toString(deadline, QLocale::LongFormat)));
        font.setWeight(QFont::Normal);
        break;
    }
    default:
        label->setText(tr("You can delay the installation."));
        font.setWeight(QFont::Normal);
        break;
    }
    label->setFont(font);
}

void QuitRunningProcessDialog::setRebootDelayWidgets()
{
    Ui_QuitRunningProcessDialog& ui = d->ui;
    const int previousIndex = ui.delayCombo->currentIndex();
    const int previousCount = ui.delayCombo->count();
    ui.delayCombo->clear();
    if (m_deadlineState == 0 || m_deadlineState == 1) {
        ui.delayButton->setEnabled(false);
        ui.delayForLabel->setEnabled(false);
        ui.delayCombo->setEnabled(false);
        m_refreshTimer->stop();
        return;
    }
    const quint32 remaining = quint32(m_remainingTime);
    if (remaining < kShortestDelaySeconds) {
        addAvailableRebootDelayTime(remaining / 60 + (remaining % 60 ? 1 : 0), tr("deadline"));
        ui.delayForLabel->setText(tr("till"));
        return;
    }
    addAvailableRebootDelayTime(15, tr("15 Minutes"));
    if (remaining >= 1800)
        addAvailableRebootDelayTime(30, tr("30 Minutes"));
    if (remaining >= 3600)
        addAvailableRebootDelayTime(60, tr("1 Hour"));
    if (remaining >= 7200)
        addAvailableRebootDelayTime(120, tr("2 Hours"));
    handleDelayComboboxModelChange(previousIndex, previousCount);
}

void QuitRunningProcessDialog::updateRebootDeadlineAndDelayWidgets()
{
    setRebootDeadlineLabel();
    setRebootDelayWidgets();
    setProgramlabel();
}

void QuitRunningProcessDialog::handleDelayComboboxModelChange(int previousIndex, int previousCount)
{
    QComboBox* combo = d->ui.delayCombo;
    if (previousIndex != -1)
        combo->setCurrentIndex(std::min(previousIndex, combo->count() - 1));
    if (combo->count() != previousCount)
        combo->hidePopup();
}

void QuitRunningProcessDialog::addAvailableRebootDelayTime(unsigned minutes, const QString& text)
{
    d->ui.delayCombo->addItem(QIcon(), text, minutes);
}

void QuitRunningProcessDialog::slotProcessCountChanged()
{
    if (m_deadlineState == 0)
        return;
    const int count = processCount();
    d->ui.cmdCloseAllWindows->setEnabled(count != 0);
    setProgramlabel();
    DLOG(DEBUG, "[%1] New number of active processes: %2.", "void QuitRunningProcessDialog::slotProcessCountChanged()",
         count);
    if (count > 0)
        m_countdown = kCountdownSeconds;
}

void QuitRunningProcessDialog::slotDelay()
{
    const int minutes = d->ui.delayCombo->currentData(Qt::UserRole).toInt();
    m_delayedUntil = BV::Clock::current().secsSinceEpoch() + qint64(minutes) * 60;
    const std::chrono::milliseconds delay = std::chrono::minutes(minutes);
    // Never cancelled: a later delay leaves this one running.
    BV::ClockTimer::singleShot(delay, this, [this] { showDialog(); });
    DLOG(INFO, "[%1] Reboot delayed. Will show again in %2.", "void QuitRunningProcessDialog::slotDelay()",
         QStringLiteral("%1ms").arg(delay.count()));
    hide();
}

void QuitRunningProcessDialog::showDialog()
{
    m_delayedUntil = 0;
    m_countdown = kCountdownSeconds;
    setRebootDeadlineLabel();
    setRebootDelayWidgets();
    setProgramlabel();
    show();
    raise();
    activateWindow();
}

void QuitRunningProcessDialog::setNewRebootDeadlines(unsigned softRebootDeadline, unsigned forcedRebootDeadline)
{
    const bool changed = softRebootDeadline != d->softRebootDeadline || forcedRebootDeadline != d->forcedRebootDeadline;
    d->softRebootDeadline = softRebootDeadline;
    d->forcedRebootDeadline = forcedRebootDeadline;
    computeState();
    if (changed && m_delayedUntil != 0 && m_deadlineState <= 2)
        showDialog();
}

void QuitRunningProcessDialog::setMessageText(const QString& message, const QString&)
{
    if (!message.isEmpty())
        d->ui.label->setText(message);
}

void QuitRunningProcessDialog::slotSelectionChanged(const QItemSelection& selection)
{
    d->ui.cmdCloseWindow->setEnabled(!selection.isEmpty());
}

void QuitRunningProcessDialog::onCloseWindow()
{
    QItemSelectionModel* selection = d->ui.lstProcesses->selectionModel();
    if (!selection)
        return;
    DLOG(DEBUG, "[%1] Kill selected processes.", "void QuitRunningProcessDialog::onCloseWindow()");
    const QModelIndexList indexes = selection->selectedIndexes();
    for (const QModelIndex& index : indexes) {
        const QModelIndex source = d->proxy.mapToSource(index);
        if (source.isValid())
            d->model.lister()->killProcessAt(source.row());
    }
}

void QuitRunningProcessDialog::onCloseAllWindows()
{
    DLOG(DEBUG, "[%1] Kill all remaining processes.", "void QuitRunningProcessDialog::onCloseAllWindows()");
    d->model.lister()->killAllProcesses();
}

void QuitRunningProcessDialog::startInstallationPressed()
{
    DLOG(DEBUG, "[%1] start installation button pressed", "startInstallationPressed");
    accept();
}
