#include "kiosk/widgets/Boxes.h"

#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kiosk {

namespace {
constexpr int kCornerRadius = 8;
} // namespace

ColumnGrid::ColumnGrid(const QList<QWidget*>& items, Options options, QWidget* parent)
    : QWidget(parent)
    , m_columns(std::max(1, options.columns))
    , m_rows(int((items.size() + m_columns - 1) / m_columns))
    , m_items(items)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(options.columnSpace);
    layout->setVerticalSpacing(options.rowSpace);
    const Qt::Alignment alignment = options.equalHeight ? Qt::Alignment() : Qt::AlignTop;
    for (int index = 0; index < m_rows * m_columns; ++index) {
        const int row = index / m_columns;
        const int column = index % m_columns;
        if (index < items.size()) {
            layout->addWidget(items.at(index), row, column, alignment);
        } else {
            auto* empty = new QWidget(this);
            empty->setObjectName(QStringLiteral("ColumnGridEmptyCell"));
            layout->addWidget(empty, row, column);
        }
    }
    for (int column = 0; column < m_columns; ++column)
        layout->setColumnStretch(column, options.expand ? 1 : 0);
    if (!options.expand)
        layout->setColumnStretch(m_columns, 1);
}

QWidget* ColumnGrid::itemAt(int row, int column) const
{
    if (row < 0 || column < 0 || row >= m_rows || column >= m_columns)
        return nullptr;
    const qsizetype index = qsizetype(row) * m_columns + column;
    return index < m_items.size() ? m_items.at(index) : nullptr;
}

BorderedBox::BorderedBox(QWidget* content, Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    const KioskTheme& theme = themeOf(parent);
    if (m_options.borderColor.isValid()) {
        m_borderColor = m_options.borderColor;
    } else if (m_options.primaryTint) {
        m_borderColor = theme.colorScheme.primary;
        m_borderColor.setAlphaF(0.2f);
    } else {
        m_borderColor = theme.colorScheme.tertiary.isValid() ? theme.colorScheme.tertiary : theme.colorScheme.secondary;
    }
    auto* layout = new QVBoxLayout(this);
    const int w = m_options.borderWidth;
    const auto has = [this](Borders side) { return m_options.sides.isEmpty() || m_options.sides.contains(side); };
    layout->setContentsMargins(has(Borders::left) ? w : 0, has(Borders::top) ? w : 0, has(Borders::right) ? w : 0,
                               has(Borders::bottom) ? w : 0);
    if (content)
        layout->addWidget(content);
    if (m_options.width)
        setFixedWidth(*m_options.width);
    if (m_options.height)
        setFixedHeight(*m_options.height);
}

void BorderedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = m_options.borderWidth;
    if (m_options.sides.isEmpty()) {
        const QRectF box = QRectF(rect()).adjusted(w / 2.0, w / 2.0, -w / 2.0, -w / 2.0);
        painter.setPen(w > 0 ? QPen(m_borderColor, w) : Qt::NoPen);
        painter.setBrush(m_options.background.isValid() ? QBrush(m_options.background) : Qt::NoBrush);
        painter.drawRoundedRect(box, kCornerRadius, kCornerRadius);
        return;
    }
    if (m_options.background.isValid())
        painter.fillRect(rect(), m_options.background);
    for (const Borders side : std::as_const(m_options.sides)) {
        switch (side) {
        case Borders::top:
            painter.fillRect(QRect(0, 0, width(), w), m_borderColor);
            break;
        case Borders::right:
            painter.fillRect(QRect(width() - w, 0, w, height()), m_borderColor);
            break;
        case Borders::bottom:
            painter.fillRect(QRect(0, height() - w, width(), w), m_borderColor);
            break;
        case Borders::left:
            painter.fillRect(QRect(0, 0, w, height()), m_borderColor);
            break;
        }
    }
}

namespace {

const QColor kShadowGrey = QColor(128, 128, 128, 51);
const char* const kRoundedMaskProperty = "bvRoundedMask";

// Keeps a window's mask the rounded rectangle of its size.
class RoundedMask : public QObject {
public:
    explicit RoundedMask(QWidget* window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Show) {
            auto* window = static_cast<QWidget*>(watched);
            QPainterPath path;
            path.addRoundedRect(QRectF(window->rect()), kCornerRadius, kCornerRadius);
            window->setMask(QRegion(path.toFillPolygon().toPolygon()));
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QColor elevatedEdgeColor(const KioskTheme& theme)
{
    return lerpColor(theme.colorScheme.surface, QColor(kShadowGrey.rgb()), kShadowGrey.alphaF());
}

void elevate(QWidget* widget, const QString& selector)
{
    const KioskTheme& theme = themeOf(widget);
    // The shadow's edge as a border too: over a white card the soft shadow alone is lost.
    widget->setStyleSheet(QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                              .arg(selector, theme.colorScheme.surface.name(), elevatedEdgeColor(theme).name())
                              .arg(kCornerRadius));
    auto* shadow = new QGraphicsDropShadowEffect(widget);
    shadow->setColor(kShadowGrey);
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    widget->setGraphicsEffect(shadow);
}

void elevatePopup(QWidget* popup, const QString& selector)
{
    const KioskTheme& theme = themeOf(popup);
    popup->setStyleSheet(popup->styleSheet()
                         + QStringLiteral("%1 { background: %2; border: 1px solid %3; border-radius: %4px; }")
                               .arg(selector, theme.colorScheme.surface.name(), elevatedEdgeColor(theme).name())
                               .arg(kCornerRadius));
    QWidget* window = popup->window();
    if (!window->property(kRoundedMaskProperty).toBool()) {
        window->setProperty(kRoundedMaskProperty, true);
        new RoundedMask(window);
    }
}

ElevatedBox::ElevatedBox(QWidget* content, std::optional<QMargins> padding, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("ElevatedBox"));
    elevate(this, QStringLiteral("QFrame#ElevatedBox"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding.value_or(QMargins(16, 16, 16, 16)));
    if (content)
        layout->addWidget(content);
}

LoadingContainer::LoadingContainer(int width, int height, QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(width, height);
}

void LoadingContainer::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
}

namespace {

// Paints the shimmer over the content, in its rounded shape.
class ShimmerOverlay : public QWidget {
public:
    explicit ShimmerOverlay(QWidget* parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    qreal phase = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        const KioskTheme& theme = themeOf(this);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal w = width();
        QLinearGradient gradient(-w + 2 * w * phase, 0, w * 2 * phase, 0);
        gradient.setColorAt(0, theme.customColors.shimmerBase);
        gradient.setColorAt(0.5, theme.customColors.shimmerHighlight);
        gradient.setColorAt(1, theme.customColors.shimmerBase);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(shape, gradient);
    }
};

} // namespace

ShimmerWrapper::ShimmerWrapper(QWidget* content, QWidget* parent)
    : QWidget(parent)
    , m_content(content)
    , m_timer(new QTimer(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    auto* overlay = new ShimmerOverlay(this);
    m_overlay = overlay;
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, [this, overlay]() {
        overlay->phase = std::fmod(overlay->phase + 0.04, 1.0);
        overlay->update();
    });
    m_timer->start();
}

void ShimmerWrapper::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_overlay->setGeometry(m_content->geometry());
    m_overlay->raise();
}

} // namespace kiosk
