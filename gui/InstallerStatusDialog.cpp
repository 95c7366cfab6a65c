#include "gui/InstallerStatusDialog.h"

#include "ui_InstallerStatusDialog.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include <cmath>

namespace {

constexpr int kProgressMaximum = 1000;

void setBold(QWidget* widget)
{
    QFont font = widget->font();
    font.setWeight(QFont::Bold);
    widget->setFont(font);
}

} // namespace

InstallerStatusDialog::InstallerStatusDialog(QWidget* parent)
    : BAnyMainWindow<QDialog>(parent, BVNativeWindowTools::kDialogFlags, false)
    , m_ui(std::make_unique<Ui_InstallerStatusDialog>())
{
    m_ui->setupUi(this);
    m_ui->windowsWarningLabel->hide();
    m_ui->progressBar->setMaximum(0);
    setBold(m_ui->statusLabel);
    setBold(m_ui->detailLabel);
    setBold(m_ui->windowsWarningLabel);
    m_ui->detailLabel->setAttribute(Qt::WA_MacSmallSize);
    fitSize();
}

void InstallerStatusDialog::fitSize()
{
    // Fixed to what the texts need, never below the form's minimum (a fixed-size layout would
    // drop that minimum).
    setFixedSize(QDialog::sizeHint().expandedTo(kMinimumSize));
}

InstallerStatusDialog::~InstallerStatusDialog() = default;

void InstallerStatusDialog::centreOn(const QScreen& screen)
{
    const QRect frame = frameGeometry();
    move(pos() + screen.geometry().center() - frame.center());
}

bool InstallerStatusDialog::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Meta)
            return true;
        break;
    }
    case QEvent::Close:
        event->ignore();
        return true;
    default:
        break;
    }
    return QDialog::event(event);
}

void InstallerStatusDialog::setMessage(const QString& message, const QString& detail)
{
    if (!message.isEmpty())
        m_ui->titleLabel->setText(message);
    if (!detail.isEmpty())
        m_ui->detailLabel->setText(detail);
    fitSize();
}

void InstallerStatusDialog::setStatus(const QString& status, double progress)
{
    m_ui->progressBar->setMaximum(progress > 0 ? kProgressMaximum : 0);
    m_ui->progressBar->setValue(int(std::lround(progress * kProgressMaximum)));
    if (!status.isEmpty())
        m_ui->statusLabel->setText(status);
    fitSize();
}
