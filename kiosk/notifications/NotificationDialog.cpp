#include "kiosk/notifications/NotificationDialog.h"

#include "kiosk/async/Futures.h"
#include "kiosk/desktop/UrlLauncher.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/navigation/PageFutures.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ScreenSize.h"
#include "kiosk/widgets/SnackBar.h"
#include "kiosk/widgets/TextWidgets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace kiosk {

namespace {

const QString kNotificationIcon = QStringLiteral("assets/icons/notification.svg");

int& shownCount()
{
    static int count = 0;
    return count;
}

QString buttonStyle(const QString& name, const QString& background, const QString& text, const QString& border)
{
    return QStringLiteral("QPushButton#%1 { background: %2; color: %3; border: 1px solid %4; border-radius: 8px;"
                          " padding: 0 16px; }")
        .arg(name, background, text, border);
}

} // namespace

bool hasLink(const NotificationModel& notification)
{
    return !notification.url.isEmpty() && !notification.urlLabel.isEmpty();
}

NotificationDialogContent::NotificationDialogContent(const NotificationModel& notification, QWidget* parent)
    : QFrame(parent)
    , m_notification(notification)
{
    setObjectName(QStringLiteral("NotificationDialogContent"));
    const KioskTheme& theme = themeOf(parent);
    setFixedWidth(470);
    setStyleSheet(QStringLiteral("QFrame#NotificationDialogContent { background: %1; border-radius: %2px; }")
                      .arg(theme.colorScheme.surface.name())
                      .arg(theme.dialogCornerRadius));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(0);

    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(8);
    titleRow->addWidget(new SvgIcon(kNotificationIcon, QSize(24, 24), theme.colorScheme.primary, this), 0, Qt::AlignTop);
    QFont titleFont = theme.font(20);
    titleFont.setWeight(QFont::DemiBold);
    auto* title = new OverflowingText(notification.title,
                                      OverflowingText::Options { 2, true, Qt::AlignLeft | Qt::AlignTop, titleFont }, this);
    title->setObjectName(QStringLiteral("NotificationTitle"));
    titleRow->addWidget(title, 1);
    auto* closeButton = new QToolButton(this);
    closeButton->setObjectName(QStringLiteral("NotificationClose"));
    closeButton->setAutoRaise(true);
    closeButton->setIcon(QIcon(renderSvgAsset(assets::kCloseIcon, QSize(24, 24), theme.customColors.textDark)));
    closeButton->setIconSize(QSize(24, 24));
    connect(closeButton, &QToolButton::clicked, this, &NotificationDialogContent::close);
    titleRow->addWidget(closeButton, 0, Qt::AlignTop);
    layout->addLayout(titleRow);

    layout->addSpacing(32);
    QFont authorFont = theme.font(theme.textSizes.bodyMedium);
    authorFont.setItalic(true);
    auto* author = new OverflowingText(notification.author,
                                       OverflowingText::Options { 1, false, Qt::AlignLeft | Qt::AlignTop, authorFont }, this);
    author->setObjectName(QStringLiteral("NotificationAuthor"));
    QPalette authorPalette = author->palette();
    authorPalette.setColor(QPalette::WindowText, theme.colorScheme.onSurfaceVariant);
    author->setPalette(authorPalette);
    layout->addWidget(author);

    layout->addSpacing(32);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("NotificationBodyScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* body = new QLabel(notification.body, scroll);
    body->setObjectName(QStringLiteral("NotificationBody"));
    body->setTextFormat(Qt::PlainText);
    body->setWordWrap(true);
    body->setAlignment(Qt::AlignJustify | Qt::AlignTop);
    body->setFont(theme.font(theme.textSizes.bodyMedium));
    scroll->setWidget(body);
    scroll->setMaximumHeight(320);
    layout->addWidget(scroll, 1);

    layout->addSpacing(24);
    m_buttonsAtEnd = hasLink(notification);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(12);
    buttons->addStretch(1);
    m_buttons = getNotificationDialogActions(this, notification);
    for (QPushButton* button : std::as_const(m_buttons))
        buttons->addWidget(button);
    if (!m_buttonsAtEnd)
        buttons->addStretch(1);
    layout->addLayout(buttons);
}

void NotificationDialogContent::close()
{
    if (Navigator* navigator = Navigator::of(this))
        navigator->removeRoute(this);
}

QList<QPushButton*> getNotificationDialogActions(NotificationDialogContent* dialog,
                                                 const NotificationModel& notification)
{
    const KioskTheme& theme = themeOf(dialog);
    const QString primary = theme.colorScheme.primary.name();
    const auto button = [&](const QString& text, const char* name) {
        auto* result = new QPushButton(text, dialog);
        result->setObjectName(QString::fromLatin1(name));
        result->setMinimumSize(115, 38);
        result->setFont(theme.font(theme.textSizes.bodyMedium));
        return result;
    };
    QPointer<NotificationDialogContent> owner(dialog);
    if (!hasLink(notification)) {
        QPushButton* ok = button(texts::ok(dialog), "NotificationOk");
        ok->setStyleSheet(buttonStyle(ok->objectName(), primary, theme.colorScheme.onPrimary.name(), primary));
        QObject::connect(ok, &QPushButton::clicked, dialog, [owner]() {
            if (owner)
                owner->close();
        });
        return { ok };
    }
    QPushButton* close = button(pickText(dialog, QStringLiteral("Fermer"), QStringLiteral("Close"),
                                         QStringLiteral("Schließen")),
                                "NotificationCloseButton");
    close->setStyleSheet(
        buttonStyle(close->objectName(), QStringLiteral("white"), theme.customColors.textDark.name(),
                    theme.colorScheme.secondary.name()));
    QObject::connect(close, &QPushButton::clicked, dialog, [owner]() {
        if (owner)
            owner->close();
    });
    QPushButton* link = button(notification.urlLabel, "NotificationLink");
    link->setStyleSheet(buttonStyle(link->objectName(), primary, theme.colorScheme.onPrimary.name(), primary));
    const QString address = notification.url;
    QObject::connect(link, &QPushButton::clicked, dialog, [owner, address]() {
        if (owner)
            openWebUrl(owner, address);
    });
    return { close, link };
}

QFuture<void> showNotification(QWidget* context, const NotificationModel& notification)
{
    ++shownCount();
    const Backdrop backdrop = shownCount() > 1 ? Backdrop::transparent : Backdrop::standard;
    CompletionSlot<void> closed;
    QPointer<QWidget> owner(context);
    const auto done = [closed]() {
        --shownCount();
        closed.complete();
    };
    whenFinished(getIsPhoneAsync(context ? context->window() : nullptr),
                 [owner, notification, backdrop, done](QFuture<bool>) {
                     Navigator* navigator = isPlaced(owner) ? navigatorFor(owner) : nullptr;
                     if (!navigator) {
                         done();
                         return;
                     }
                     auto* dialog = new NotificationDialogContent(notification, navigator);
                     DialogOptions options;
                     options.backdrop = backdrop;
                     options.barrierDismissible = false;
                     navigator->pushDialog(dialog, kNotificationDialogRoute, options);
                     // Closed, or gone with the whole stack: either ends the wait, once.
                     auto finished = std::make_shared<bool>(false);
                     const auto finish = [finished, done]() {
                         if (*finished)
                             return;
                         *finished = true;
                         done();
                     };
                     QObject::connect(navigator, &Navigator::popped, dialog,
                                      [dialog, finish](QWidget* page, const QString&, QWidget*) {
                                          if (page == dialog)
                                              finish();
                                      });
                     QObject::connect(dialog, &QObject::destroyed, dialog, [finish]() { finish(); });
                 });
    return closed.future();
}

int notificationDialogsShown()
{
    return shownCount();
}

} // namespace kiosk
