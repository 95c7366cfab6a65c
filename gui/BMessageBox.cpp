#include "gui/BMessageBox.h"

#include "core/foundation/DLog.h"

#include <QApplication>
#include <QWindow>

namespace {

void setUp(QMessageBox& box)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    box.setOption(QMessageBox::Option::DontUseNativeDialog, true);
#endif
    // Before Qt 6.6 a box cannot refuse the native dialog; this platform offers none.
    box.setWindowIcon(QIcon());
}

} // namespace

BMessageBox::BMessageBox(QWidget* parent)
    : QMessageBox(parent)
{
    setUp(*this);
}

BMessageBox::BMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text,
                         QMessageBox::StandardButtons buttons, QWidget* parent, Qt::WindowFlags flags)
    : QMessageBox(icon, title, text, buttons, parent, flags)
{
    setUp(*this);
}

int BMessageBox::show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                      const QString& informativeText, QMessageBox::StandardButtons buttons,
                      QMessageBox::StandardButton defaultButton)
{
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        BMessageBox box(icon, title, text, buttons | defaultButton, parent,
                        Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        box.setDefaultButton(defaultButton);
        if (!informativeText.isEmpty())
            box.setInformativeText(informativeText);
        return box.exec();
    }
    const LogLevel level = icon == QMessageBox::Warning ? WARN : icon == QMessageBox::Critical ? FATAL : INFO;
    DLOG(level, "%1 - %2", title, text);
    return defaultButton;
}

int BMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return show(QMessageBox::Question, parent, title, text, QString(), buttons, defaultButton);
}

QPoint BMessageBox::centredTopLeft(const QRect& window, const QRect& box)
{
    return QPoint((window.left() + window.right()) / 2 - (box.right() - box.left()) / 2,
                  (window.top() + window.bottom()) / 2 - (box.bottom() - box.top()) / 2);
}

void BMessageBox::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    QWidget* window = parent->window();
    QWindow* parentHandle = window->windowHandle();
    if (parentHandle && parentHandle->screen() && windowHandle())
        windowHandle()->setScreen(parentHandle->screen());
    adjustSize();
    move(centredTopLeft(window->geometry(), geometry()));
}
