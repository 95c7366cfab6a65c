#include "gui/SearchLineEdit.h"

#include "gui/TallowStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QValidator>

namespace {

QPixmap tinted(const QIcon& icon, const QColor& color, qreal ratio)
{
    QPixmap picture = icon.pixmap(QSize(SearchLineEdit::kPictureSize, SearchLineEdit::kPictureSize), ratio);
    QPainter painter(&picture);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(picture.rect(), color);
    return picture;
}

} // namespace

SearchLineEdit::SearchLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    initGuiLibResources();
    m_clearIcon = QIcon(QStringLiteral(":/resources/searchlineedit_clear.svg"));
    m_magnifierIcon = QIcon(QStringLiteral(":/resources/searchlineedit_magnifier.svg"));
    setMouseTracking(true);
    setToolTip(tr("Press enter to search"));
    connect(this, &SearchLineEdit::searchTextEntered, this, [this] { update(); });
    setTextMargins(16, 0, 20, 0);
    setFixedHeight(qMax(sizeHint().height(), kPictureSize));
}

QRect SearchLineEdit::clearButtonRect() const
{
    const QRect square(width() - 19, (height() - kPictureSize) / 2, kPictureSize, kPictureSize);
    return QStyle::visualRect(layoutDirection(), rect(), square);
}

QRect SearchLineEdit::magnifierRect() const
{
    const QRect square(4, (height() - kPictureSize) / 2, kPictureSize, kPictureSize);
    return QStyle::visualRect(layoutDirection(), rect(), square);
}

void SearchLineEdit::setFilterText(const QString& text)
{
    if (!m_emptyFilterSet && text == m_filterText)
        return;
    m_emptyFilterSet = false;
    const int position = cursorPosition();
    setText(text);
    setCursorPosition(position);
    m_filterText = text;
    emit searchTextEntered(text);
}

void SearchLineEdit::clearFilterText()
{
    setFilterText(QString());
}

void SearchLineEdit::setDefaultText(const QString& text)
{
    setPlaceholderText(text);
}

void SearchLineEdit::setEmptyFilterText()
{
    clearFilterText();
    m_emptyFilterSet = true;
    update();
}

void SearchLineEdit::moveCursorToEnd()
{
    setCursorPosition(text().size());
}

bool SearchLineEdit::event(QEvent* event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape && !m_filterText.isEmpty()) {
            event->accept();
            if (type == QEvent::KeyPress) {
                m_emptyFilterSet = false;
                clearFilterText();
            }
            return true;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            event->accept();
            if (type == QEvent::KeyPress) {
                m_emptyFilterSet = false;
                QString current = text();
                int position = cursorPosition();
                if (!validator() || validator()->validate(current, position) == QValidator::Acceptable) {
                    m_filterText = text();
                    emit searchTextEntered(m_filterText);
                }
            }
            return true;
        }
    } else if (type == QEvent::FocusIn || type == QEvent::FocusOut) {
        update();
    }
    return QLineEdit::event(event);
}

void SearchLineEdit::setOverClearButton(bool over)
{
    if (over == m_overClearButton)
        return;
    m_overClearButton = over;
    update();
}

void SearchLineEdit::mousePressEvent(QMouseEvent* event)
{
    setOverClearButton(clearButtonRect().contains(event->position().toPoint()));
    if (m_overClearButton && event->button() == Qt::LeftButton && !m_clearPressed) {
        m_clearPressed = true;
        update();
    }
    QLineEdit::mousePressEvent(event);
}

void SearchLineEdit::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint position = event->position().toPoint();
    setOverClearButton(clearButtonRect().contains(position));
    QLineEdit::mouseMoveEvent(event);
    const QRect textArea = rect().marginsRemoved(textMargins());
    setCursor(textArea.contains(position) ? Qt::IBeamCursor : Qt::ArrowCursor);
}

void SearchLineEdit::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_clearPressed && m_overClearButton)
        clearFilterText();
    if (m_clearPressed || m_overClearButton) {
        m_clearPressed = false;
        m_overClearButton = false;
        update();
    }
    QLineEdit::mouseReleaseEvent(event);
}

void SearchLineEdit::keyPressEvent(QKeyEvent* event)
{
    QLineEdit::keyPressEvent(event);
    emit keyPressed();
}

void SearchLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    const auto* style = qobject_cast<const TallowStyle*>(this->style());
    const QColor color = style ? style->theme().color(QStringLiteral("secondaryAlternativeColor")) : QColor(Qt::black);
    QPainter painter(this);
    const qreal ratio = devicePixelRatioF();
    painter.drawPixmap(magnifierRect(), tinted(m_magnifierIcon, color, ratio));
    if (isClearButtonShown())
        painter.drawPixmap(clearButtonRect(), tinted(m_clearIcon, color, ratio));
}
