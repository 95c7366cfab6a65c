#include "kiosk/widgets/Assets.h"

#include <QFile>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

// The resources live in this library; a static library's resources must be registered by hand.
static void initKioskAssets()
{
    static const bool registered = []() {
        Q_INIT_RESOURCE(kiosk_assets);
        return true;
    }();
    (void)registered;
}

namespace kiosk {

QString assetResourcePath(const QString& assetName)
{
    initKioskAssets();
    return QStringLiteral(":/kiosk/") + assetName;
}

QPixmap renderSvgAsset(const QString& assetName, QSize size, const QColor& tint, qreal devicePixelRatio)
{
    // The assets are built in and never change: a drawing is made once per size, tint and ratio
    // and shared by every card and every paint that asks for it again.
    const QString key = QStringLiteral("kiosk-asset|") + assetName + QLatin1Char('|') + QString::number(size.width())
        + QLatin1Char('x') + QString::number(size.height()) + QLatin1Char('|')
        + (tint.isValid() ? QString::number(quint64(tint.rgba64()), 16) : QStringLiteral("-")) + QLatin1Char('|')
        + QString::number(devicePixelRatio);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap))
        return pixmap;
    QSvgRenderer renderer(assetResourcePath(assetName));
    if (!renderer.isValid() || size.isEmpty())
        return QPixmap();
    pixmap = QPixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    if (tint.isValid()) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), tint);
    }
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QImage renderSvgImage(QSvgRenderer& renderer, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

SvgIcon::SvgIcon(const QString& assetName, QSize size, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_assetName(assetName)
    , m_size(size)
    , m_tint(tint)
{
    setFixedSize(size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SvgIcon::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void SvgIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.drawPixmap(0, 0, renderSvgAsset(m_assetName, m_size, m_tint, devicePixelRatioF()));
}

} // namespace kiosk
