#include "tests/support/BuildPaths.h"
#include "tests/support/Screenshot.h"

#include <QDir>
#include <QImage>
#include <QPainter>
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

namespace {

// In the folder, and in BV_SCREENSHOT_DIR when that is set.
bool savePictureIn(const QImage& picture, const QString& folder, const QString& name)
{
    if (!savePicture(picture, folder, name))
        return false;
    const QString named = qEnvironmentVariable("BV_SCREENSHOT_DIR");
    if (!named.isEmpty())
        savePicture(picture, named, name);
    return true;
}

} // namespace

QSize saveScreenshotIn(QWidget& widget, const QString& folder, const QString& name)
{
    const QImage picture = widget.grab().toImage();
    return savePictureIn(picture, folder, name) ? picture.size() : QSize();
}

QImage saveScreenPictureIn(const QList<QWidget*>& windows, const QRect& screen, const QString& folder,
                           const QString& name)
{
    QImage picture(screen.size(), QImage::Format_RGB32);
    picture.fill(Qt::black);
    {
        QPainter painter(&picture);
        for (QWidget* window : windows) {
            if (window->isVisible())
                painter.drawPixmap(window->geometry().topLeft() - screen.topLeft(), window->grab());
        }
    }
    return savePictureIn(picture, folder, name) ? picture : QImage();
}

} // namespace bvtest
