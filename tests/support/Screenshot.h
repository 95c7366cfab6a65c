#pragma once

// Screenshots of the user-facing programs' screens, written by their tests.

#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

class QWidget;

namespace bvtest {

// The folder screenshots go to: BV_SCREENSHOT_DIR, else "screenshots" in the build folder.
QString screenshotFolder();

// Grabs the widget into "<name>.png" in the screenshot folder and returns the picture's size;
// an empty size when nothing could be written.
QSize saveScreenshot(QWidget& widget, const QString& name);

// Grabs the widget into "<name>.png" in the test's own folder, and also in BV_SCREENSHOT_DIR
// when that is set (for copying into the documentation); the picture's size, empty when the
// test's copy could not be written.
QSize saveScreenshotIn(QWidget& widget, const QString& folder, const QString& name);

// The screen as the user sees it: the windows drawn where they stand on it, the first lowest, on
// black, written as saveScreenshotIn does. The picture; a null one when the test's copy could not
// be written.
QImage saveScreenPictureIn(const QList<QWidget*>& windows, const QRect& screen, const QString& folder,
                           const QString& name);

} // namespace bvtest
