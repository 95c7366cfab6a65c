#pragma once

// The one place that announces the end of an install, uninstall or reinstall that this kiosk
// asked for: a message bar, or one of the failed-installation dialogs, once per outcome. The
// catalogue calls it for every item after a refresh, the details page for its item after a load.

#include "kiosk/models/FilesetModels.h"

class QWidget;

namespace kiosk {

// Announces the item's finished operation, when its status model says one is to be reported,
// and clears that mark. A report dialog that opens while another one is open has a transparent
// backdrop.
void reportFilesetStatus(QWidget* context, const FilesetModelBase& item);

// The report dialogs open now, in the whole process.
int openReportDialogCount();

} // namespace kiosk
