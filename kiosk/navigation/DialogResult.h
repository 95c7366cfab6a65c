#pragma once

// Dialogs that answer: showDialog puts a dialog on the page stack and completes with the answer
// given to closeDialog, or with false when the dialog leaves the stack in any other way (a tap
// on the backdrop, a page closed beneath it, the stack itself gone).

#include "kiosk/navigation/Navigator.h"

#include <QFuture>
#include <QString>
#include <QWidget>

namespace kiosk {

QFuture<bool> showDialog(Navigator& navigator, QWidget* dialog, const QString& name, DialogOptions options = {});

// Takes the dialog off its stack with the answer; for a dialog that showDialog did not show, only
// takes it off.
void closeDialog(QWidget* dialog, bool answer);

} // namespace kiosk
