#pragma once

// The kiosk's own drawings, by their asset names ("assets/icons/warning--alt.svg"), and the
// widget that draws one of them tinted.

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

class QSvgRenderer;

namespace kiosk {

namespace assets {
inline const QString kWarningIcon = QStringLiteral("assets/icons/warning--alt.svg");
inline const QString kDataErrorIcon = QStringLiteral("assets/icons/data--error.svg");
inline const QString kChevronDownIcon = QStringLiteral("assets/icons/chevron--down.svg");
inline const QString kCloseIcon = QStringLiteral("assets/icons/close.svg");
inline const QString kLogo = QStringLiteral("assets/images/logo.svg");
inline const QString kImagePlaceholder = QStringLiteral("assets/images/image-placeholder.svg");
} // namespace assets

// The resource path of an asset (":/kiosk/" and its name).
QString assetResourcePath(const QString& assetName);
// The asset drawn into a pixmap of the size (in device-independent units, at the ratio), every
// painted pixel in the tint when one is given; a null pixmap for an unknown asset.
QPixmap renderSvgAsset(const QString& assetName, QSize size, const QColor& tint = QColor(), qreal devicePixelRatio = 1.0);

// The SVG drawn into a transparent image of the size.
QImage renderSvgImage(QSvgRenderer& renderer, QSize size);

// An SVG asset of a fixed size, tinted.
class SvgIcon : public QWidget {
public:
    SvgIcon(const QString& assetName, QSize size, const QColor& tint = QColor(), QWidget* parent = nullptr);

    const QString& assetName() const { return m_assetName; }
    void setTint(const QColor& tint);

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetName;
    QSize m_size;
    QColor m_tint;
};

} // namespace kiosk
