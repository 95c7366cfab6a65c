#pragma once

// A message box that never uses the native dialog, shows no window icon and centres itself on
// its parent's window; without a widget application it only logs.

#include <QMessageBox>

class BMessageBox : public QMessageBox {
    Q_OBJECT

public:
    explicit BMessageBox(QWidget* parent);
    BMessageBox(QMessageBox::Icon icon, const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                QWidget* parent, Qt::WindowFlags flags);

    // Runs a box modally and returns the button pressed; in a process without a widget
    // application, logs "title - text" (a warning, a fatal line for a critical box, else an
    // information line) and returns the default button.
    static int show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                    const QString& informativeText, QMessageBox::StandardButtons buttons,
                    QMessageBox::StandardButton defaultButton);
    static int question(QWidget* parent, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton);

    // The top left corner that centres the box on the window (geometry rectangles).
    static QPoint centredTopLeft(const QRect& window, const QRect& box);

protected:
    void showEvent(QShowEvent* event) override;
};
