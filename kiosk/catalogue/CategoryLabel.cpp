#include "kiosk/catalogue/CategoryLabel.h"

#include "kiosk/models/FilesetModels.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/NetworkImage.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace kiosk {

namespace {

const QString kAssetPrefix = QStringLiteral("assets/icons/");

} // namespace

CategoryIconSource categoryIconSource(const QString& iconText)
{
    if (iconText.startsWith(QLatin1String("http://")) || iconText.startsWith(QLatin1String("https://")))
        return CategoryIconSource::webAddress;
    if (iconText.startsWith(kAssetPrefix))
        return CategoryIconSource::asset;
    return CategoryIconSource::base64;
}

QImage decodeBase64CategoryIcon(const QString& iconText, QSize size)
{
    if (iconText.isEmpty() || iconText.size() > kMaxBase64IconText)
        return QImage();
    const std::optional<QByteArray> bytes = decodeIconData(iconText);
    return bytes ? decodeImage(*bytes, size) : QImage();
}

LoadingIcon::LoadingIcon(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(CategoryIcon::kSize, CategoryIcon::kSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ShimmerWrapper(new LoadingContainer(CategoryIcon::kSize, CategoryIcon::kSize), this));
}

CategoryIcon::CategoryIcon(const QString& iconText, const QColor& tint, QWidget* parent)
    : QWidget(parent)
    , m_tint(tint)
{
    setFixedSize(kSize, kSize);
    const QSize size(kSize, kSize);
    switch (categoryIconSource(iconText)) {
    case CategoryIconSource::webAddress: {
        m_loading = new LoadingIcon(this);
        show(State::loading);
        whenFinishedOn(this, NetworkImageFetcher::fetch(QUrl(iconText)), [this, size](QFuture<QByteArray> finished) {
            QImage image;
            try {
                image = decodeImage(finished.result(), size);
            } catch (...) {
            }
            m_image = image;
            show(image.isNull() ? State::fallback : State::image);
            emit loaded();
        });
        break;
    }
    case CategoryIconSource::asset:
        // An asset the app does not have is drawn as the fallback.
        if (!renderSvgAsset(iconText, size).isNull()) {
            m_asset = iconText;
            show(State::asset);
        } else {
            show(State::fallback);
        }
        break;
    case CategoryIconSource::base64:
        m_image = decodeBase64CategoryIcon(iconText, size * 2);
        show(m_image.isNull() ? State::fallback : State::image);
        break;
    }
}

void CategoryIcon::show(State state)
{
    m_state = state;
    if (m_loading)
        m_loading->setVisible(state == State::loading);
    update();
}

QString CategoryIcon::assetName() const
{
    switch (m_state) {
    case State::asset:
        return m_asset;
    case State::fallback:
        return assets::kCategoryFallbackIcon;
    case State::loading:
    case State::image:
        break;
    }
    return QString();
}

QColor CategoryIcon::tint() const
{
    return m_tint.isValid() ? m_tint : themeOf(this).customColors.textDark;
}

void CategoryIcon::setTint(const QColor& tint)
{
    m_tint = tint;
    update();
}

void CategoryIcon::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRect box(0, 0, kSize, kSize);
    if (m_state == State::image) {
        painter.drawImage(box, m_image);
        return;
    }
    const QString asset = assetName();
    if (!asset.isEmpty())
        painter.drawPixmap(0, 0, renderSvgAsset(asset, box.size(), tint(), devicePixelRatioF()));
}

CategoryLabel::CategoryLabel(const FilesetCategoryModel& category, Options options, QWidget* parent)
    : QWidget(parent)
{
    const KioskTheme& theme = themeOf(parent);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_icon = new CategoryIcon(category.iconData, options.iconColor, this);
    layout->addWidget(m_icon);
    QFont font = theme.font(theme.textSizes.bodyLarge);
    font.setWeight(QFont::Medium);
    const QString name = options.transformName ? options.transformName(category.name) : category.name;
    m_name = new OverflowingText(name, { 1, false, Qt::AlignLeft | Qt::AlignVCenter, font }, this);
    layout->addWidget(m_name, 1);
}

} // namespace kiosk
