#include "kiosk/filesets/ProgressIndicator.h"

#include "kiosk/widgets/ThemeScope.h"

#include <QPainter>
#include <QVariantAnimation>

namespace kiosk {

CircularProgressIndicator::CircularProgressIndicator(int size, QWidget* parent, QColor color)
    : QWidget(parent)
    , m_size(size)
    , m_color(color)
    , m_spin(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("CircularProgressIndicator"));
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    m_spin->setStartValue(0);
    m_spin->setEndValue(360);
    m_spin->setDuration(1200);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this]() { update(); });
}

void CircularProgressIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = std::max<qreal>(2.0, m_size / 10.0);
    QPen pen(m_color.isValid() ? m_color : themeOf(this).progressIndicator, stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const QRectF box = QRectF(rect()).adjusted(stroke, stroke, -stroke, -stroke);
    const int start = -m_spin->currentValue().toInt();
    painter.drawArc(box, start * 16, 270 * 16);
}

void CircularProgressIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_spin->start();
}

void CircularProgressIndicator::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_spin->stop();
}

} // namespace kiosk
