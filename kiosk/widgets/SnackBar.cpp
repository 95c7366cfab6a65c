#include "kiosk/widgets/SnackBar.h"

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace kiosk {

namespace {
constexpr int kBarMargin = 16;
constexpr int kBarCornerRadius = 8;
} // namespace

std::chrono::milliseconds snackBarDuration(SnackBarType type)
{
    switch (type) {
    case SnackBarType::success:
        return std::chrono::seconds(3);
    case SnackBarType::error:
        break;
    }
    return std::chrono::seconds(86400);
}

SnackBarController::SnackBarController(QString text, SnackBarType type, QObject* parent)
    : QObject(parent)
    , m_text(std::move(text))
    , m_type(type)
{
}

void SnackBarController::close()
{
    if (m_closed)
        return;
    m_closed = true;
    emit closed();
}

QColor SnackBar::background(const KioskTheme& theme, SnackBarType type)
{
    return type == SnackBarType::success ? theme.customColors.success : theme.colorScheme.error;
}

QColor SnackBar::foreground(const KioskTheme& theme, SnackBarType type)
{
    // White only on a dark bar: on the light success green it would not be legible.
    return isDarkColor(background(theme, type)) ? QColor(Qt::white) : theme.customColors.textDark;
}

SnackBar::SnackBar(SnackBarController* controller, QWidget* parent)
    : QFrame(parent)
    , m_controller(controller)
{
    setObjectName(QStringLiteral("SnackBar"));
    const KioskTheme& theme = themeOf(parent);
    const QColor foreground = SnackBar::foreground(theme, controller->type());
    setStyleSheet(QStringLiteral("QFrame#SnackBar { background: %1; border-radius: %2px; }"
                                 "QLabel { color: %3; background: transparent; }"
                                 "QToolButton { border: none; background: transparent; }")
                      .arg(background(theme, controller->type()).name(QColor::HexArgb))
                      .arg(kBarCornerRadius)
                      .arg(foreground.name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 6, 6);
    auto* label = new QLabel(controller->text(), this);
    label->setObjectName(QStringLiteral("SnackBarText"));
    label->setWordWrap(true);
    label->setFont(theme.font(theme.textSizes.bodyMedium));
    layout->addWidget(label, 1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("SnackBarClose"));
    closeButton->setIcon(QIcon(renderSvgAsset(assets::kCloseIcon, QSize(18, 18), foreground)));
    closeButton->setIconSize(QSize(18, 18));
    layout->addWidget(closeButton);
    connect(closeButton, &QToolButton::clicked, this, [this]() {
        if (m_controller)
            m_controller->close();
    });
}

MessageQueue::MessageQueue(Navigator* navigator)
    : QObject(navigator)
    , m_navigator(navigator)
{
    setObjectName(QStringLiteral("kioskMessageQueue"));
    navigator->installEventFilter(this);
    // The bar stays above the pages, under the dialogs.
    connect(navigator, &Navigator::pushed, this, [this](QWidget* page) {
        if (m_bar && !m_navigator->isDialog(page))
            m_bar->raise();
    });
}

MessageQueue& MessageQueue::of(Navigator* navigator)
{
    if (auto* queue = navigator->findChild<MessageQueue*>(QStringLiteral("kioskMessageQueue"),
                                                          Qt::FindDirectChildrenOnly))
        return *queue;
    return *new MessageQueue(navigator);
}

SnackBarController* MessageQueue::show(const QString& text, SnackBarType type)
{
    auto* controller = new SnackBarController(text, type, this);
    connect(controller, &SnackBarController::closed, this, [this, controller]() { onClosed(controller); });
    m_waiting.emplace_back(controller);
    if (!m_current)
        showNext();
    return controller;
}

void MessageQueue::showNext()
{
    while (!m_waiting.empty() && !m_current) {
        QPointer<SnackBarController> next = m_waiting.front();
        m_waiting.pop_front();
        if (!next || next->isClosed())
            continue;
        m_current = next;
        next->m_shown = true;
        m_bar = new SnackBar(next, m_navigator);
        placeBar();
        m_bar->show();
        m_bar->raise();
        // Runs out after its type's duration, unless it was closed before.
        QPointer<SnackBarController> timed = next;
        whenFinished(delay(snackBarDuration(next->type())), [timed](QFuture<void>) {
            if (timed)
                timed->close();
        });
    }
}

void MessageQueue::onClosed(SnackBarController* controller)
{
    if (controller != m_current) {
        controller->deleteLater();
        return;
    }
    if (m_bar) {
        m_bar->hide();
        m_bar->deleteLater();
    }
    m_bar = nullptr;
    m_current = nullptr;
    controller->deleteLater();
    showNext();
}

void MessageQueue::placeBar()
{
    if (!m_bar)
        return;
    const int width = std::max(1, m_navigator->width() - 2 * kBarMargin);
    const int height = m_bar->hasHeightForWidth() ? m_bar->heightForWidth(width) : m_bar->sizeHint().height();
    m_bar->setGeometry(kBarMargin, m_navigator->height() - kBarMargin - height, width, height);
}

bool MessageQueue::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_navigator && event->type() == QEvent::Resize)
        placeBar();
    return QObject::eventFilter(watched, event);
}

Navigator* navigatorFor(QWidget* context)
{
    if (auto* navigator = qobject_cast<Navigator*>(context))
        return navigator;
    if (Navigator* navigator = Navigator::of(context))
        return navigator;
    return navigatorKey().currentState();
}

SnackBarController* showSnackBar(QWidget* context, const QString& text, SnackBarType type)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return nullptr;
    return MessageQueue::of(navigator).show(text, type);
}

} // namespace kiosk
