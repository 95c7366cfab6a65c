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
// Shared by the screens above: the details page, the fileset items of the home screen and the
// category sidebar of the catalogue name them from here, so that any file may include two of them.
inline const QString kArrowLeftIcon = QStringLiteral("assets/icons/arrow--left.svg");
inline const QString kInformationIcon = QStringLiteral("assets/icons/information.svg");
inline const QString kInformationBadgeIcon = kInformationIcon;
inline const QString kCheckmarkOutlineIcon = QStringLiteral("assets/icons/checkmark--outline.svg");
inline const QString kUpdateNowIcon = QStringLiteral("assets/icons/update-now.svg");
inline const QString kRebootSoftIcon = QStringLiteral("assets/icons/reboot--soft.svg");
inline const QString kRebootHardIcon = QStringLiteral("assets/icons/reboot--hard.svg");
inline const QString kRecentlyViewedIcon = QStringLiteral("assets/icons/recently-viewed.svg");
inline const QString kVersionIcon = QStringLiteral("assets/icons/version.svg");
inline const QString kPackageIcon = QStringLiteral("assets/icons/package.svg");
inline const QString kSearchLocateIcon = QStringLiteral("assets/icons/search--locate.svg");
inline const QString kGridIcon = QStringLiteral("assets/icons/grid.svg");
inline const QString kCaretDownIcon = QStringLiteral("assets/icons/caret--down.svg");
inline const QString kCaretRightIcon = QStringLiteral("assets/icons/caret--right.svg");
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
    // Invalid: the asset's own colours.
    const QColor& tint() const { return m_tint; }

    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetName;
    QSize m_size;
    QColor m_tint;
};

} // namespace kiosk
