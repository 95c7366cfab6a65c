#pragma once

// While a reboot installation runs: a small dialog with the installation's message, status and
// progress, above the covers of the screens. The user cannot close it.

#include "gui/NativeWindowTools.h"

#include <QDialog>
#include <QScreen>
#include <QSize>

#include <memory>

class Ui_InstallerStatusDialog;

class InstallerStatusDialog : public BVNativeWindowTools::BAnyMainWindow<QDialog> {
    Q_OBJECT

public:
    // The form's minimum size; the dialog is fixed to what its texts need, never less.
    static constexpr QSize kMinimumSize { 598, 167 };

    explicit InstallerStatusDialog(QWidget* parent);
    ~InstallerStatusDialog() override;

    // Moves the shown dialog so that its frame is centred on the screen.
    void centreOn(const QScreen& screen);

    bool event(QEvent* event) override;

public slots:
    void setMessage(const QString& message, const QString& detail);
    // A progress above 0 fills the bar to progress x 1000 of 1000; else the bar is busy.
    void setStatus(const QString& status, double progress);

private:
    void fitSize();

    std::unique_ptr<Ui_InstallerStatusDialog> m_ui;
};
