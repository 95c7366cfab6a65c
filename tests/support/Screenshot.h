#pragma once

// Screenshots of the user-facing programs' screens, written by their tests.

#include <QSize>
#include <QString>

class QWidget;

namespace bvtest {

// The folder screenshots go to: BV_SCREENSHOT_DIR, else "screenshots" in the build folder.
QString screenshotFolder();

// Grabs the widget into "<name>.png" in the screenshot folder and returns the picture's size;
// an empty size when nothing could be written.
QSize saveScreenshot(QWidget& widget, const QString& name);

} // namespace bvtest
