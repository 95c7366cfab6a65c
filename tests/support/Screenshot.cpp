#include "tests/support/BuildPaths.h"
#include "tests/support/Screenshot.h"

#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace bvtest {

QString screenshotFolder()
{
    const QString named = qEnvironmentVariable("BV_SCREENSHOT_DIR");
    if (!named.isEmpty())
        return named;
    return buildPaths::buildFolder() + QStringLiteral("/screenshots");
}

QSize saveScreenshot(QWidget& widget, const QString& name)
{
    const QString folder = screenshotFolder();
    if (!QDir().mkpath(folder))
        return {};
    const QImage picture = widget.grab().toImage();
    if (picture.isNull() || !picture.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG"))
        return {};
    return picture.size();
}

} // namespace bvtest
