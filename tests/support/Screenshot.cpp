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

namespace {

bool savePicture(const QImage& picture, const QString& folder, const QString& name)
{
    return !picture.isNull() && QDir().mkpath(folder)
        && picture.save(QDir(folder).filePath(name + QStringLiteral(".png")), "PNG");
}

} // namespace

QSize saveScreenshot(QWidget& widget, const QString& name)
{
    const QImage picture = widget.grab().toImage();
    if (!savePicture(picture, screenshotFolder(), name))
        return {};
    return picture.size();
}

QSize saveScreenshotIn(QWidget& widget, const QString& folder, const QString& name)
{
    const QImage picture = widget.grab().toImage();
    if (!savePicture(picture, folder, name))
        return {};
    const QString named = qEnvironmentVariable("BV_SCREENSHOT_DIR");
    if (!named.isEmpty())
        savePicture(picture, named, name);
    return picture.size();
}

} // namespace bvtest
