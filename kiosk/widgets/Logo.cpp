#include "kiosk/widgets/Logo.h"

#include "kiosk/async/RegularFile.h"
#include "kiosk/log/KioskLog.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace kiosk {

namespace {

PrefixLogger& logoLogger()
{
    static PrefixLogger log = getPrefixLogger(QStringLiteral("[Logo] "));
    return log;
}

// A bare file name: no folder in it, and neither "." nor "..".
bool isBareFileName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
        && name != QLatin1String(".") && name != QLatin1String("..");
}

QImage renderSvg(QSvgRenderer& renderer, int height)
{
    QSizeF natural = renderer.defaultSize();
    if (natural.isEmpty())
        natural = QSizeF(height, height);
    // The document's own proportions, within reason: a logo is at most eight times as wide as high.
    const double width = std::min(natural.width() * height / natural.height(), 8.0 * height);
    return renderSvgImage(renderer, QSize(std::max(1, int(std::lround(width))), height));
}

} // namespace

Logo::Logo(const std::optional<UiSettingsModel>& given, int height, QWidget* parent)
    : QWidget(parent)
    , m_height(height)
    , m_size(height, height)
{
    const UiSettingsModel& settings = given ? *given : defaultUiSettingsData();
    if (!settings.logoImage.isEmpty()) {
        if (settings.logoImage.startsWith(QLatin1String("path:"))) {
            m_kind = Kind::loading;
            m_size = QSize(137, 42);
            auto* layout = new QVBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new ShimmerWrapper(new LoadingContainer(137, 42), this));
        } else {
            const QByteArray bytes = QByteArray::fromBase64(settings.logoImage.toLatin1());
            if (!useRaster(bytes))
                useSvg(bytes);
        }
    } else if (settings.kioskAppLogoFilename.isEmpty()) {
        showBuiltIn();
    } else {
        showLogoFile(settings.kioskAppLogoFilename);
    }
    setFixedSize(m_size);
}

void Logo::showBuiltIn()
{
    QSvgRenderer renderer(assetResourcePath(assets::kLogo));
    m_picture = renderSvg(renderer, m_height);
    m_size = m_picture.size();
    m_kind = Kind::builtIn;
}

void Logo::refuse(const QString& reason)
{
    logoLogger().e(QStringLiteral("Cannot get logo: ") + reason);
    showBuiltIn();
}

void Logo::showLogoFile(const QString& fileName)
{
    if (!isBareFileName(fileName))
        return refuse(QStringLiteral("the logo file name is not a plain file name: ") + fileName);
    const QString path = getLogoFilePath();
    const QString folder = QFileInfo(_getCustomDirectoryPath()).canonicalFilePath();
    const QString real = QFileInfo(path).canonicalFilePath();
    if (real.isEmpty() || folder.isEmpty() || QFileInfo(real).absolutePath() != folder)
        return refuse(QStringLiteral("the logo file is not in the custom folder: ") + path);
    QByteArray bytes;
    try {
        bytes = readRegularFile(real, kMaxLogoBytes);
    } catch (const std::exception& error) {
        return refuse(QString::fromUtf8(error.what()));
    }
    if (fileName.toLower().endsWith(QLatin1String(".svg"))) {
        useSvg(bytes);
        return;
    }
    if (!useRaster(bytes))
        useSvg(bytes);
}

bool Logo::useRaster(const QByteArray& bytes)
{
    QImage image;
    if (bytes.size() > kMaxLogoBytes || !image.loadFromData(bytes) || image.isNull())
        return false;
    // Formats Qt's readers take for a picture but that are SVG text are left to the SVG path.
    if (bytes.trimmed().startsWith("<"))
        return false;
    m_picture = image.scaledToHeight(m_height, Qt::SmoothTransformation);
    m_size = m_picture.size();
    m_kind = Kind::raster;
    return true;
}

bool Logo::useSvg(const QByteArray& bytes)
{
    QSvgRenderer renderer;
    if (bytes.size() > kMaxLogoBytes || !renderer.load(bytes) || !renderer.isValid()) {
        logoLogger().e(QStringLiteral("Cannot get logo: ") + QStringLiteral("the picture is neither a raster image "
                                                                             "nor a valid SVG document"));
        m_kind = Kind::none;
        m_picture = QImage();
        m_size = QSize(0, m_height);
        return false;
    }
    m_picture = renderSvg(renderer, m_height);
    m_size = m_picture.size();
    m_kind = Kind::svg;
    return true;
}

void Logo::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(0, 0), m_size), m_picture);
}

} // namespace kiosk
