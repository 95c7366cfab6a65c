#include "kiosk/widgets/SplitButton.h"

#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Boxes.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace kiosk {

SplitButton::Colors SplitButton::colors(const KioskTheme& theme, bool secondaryStyle)
{
    const ColorScheme& scheme = theme.colorScheme;
    if (secondaryStyle)
        return { QColor(Qt::white), scheme.onSurface, scheme.secondary };
    return { scheme.primary, scheme.onPrimary, scheme.onPrimary };
}

SplitButton::SplitButton(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("SplitButton"));
    const KioskTheme& theme = themeOf(parent);
    const ColorScheme& colors = theme.colorScheme;
    const bool secondary = m_options.secondaryStyle;
    setMaximumSize(138, 32);
    setFixedHeight(32);

    const QString border = secondary ? colors.secondary.name() : colors.primary.name();
    QColor body = secondary ? QColor(Qt::white) : colors.primary;
    if (!secondary)
        body.setAlphaF(0.9f);
    const Colors main = SplitButton::colors(theme, secondary);
    const QString mainBackground = main.face.name();
    const QString mainText = main.text.name();
    const QColor iconColor = main.icon;
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral(
                      "QWidget#SplitButton { background: %1; border: 1px solid %2; border-radius: 8px; }"
                      "QPushButton#SplitButtonMain { background: %3; color: %4; border: none; border-top-left-radius: 8px;"
                      " border-bottom-left-radius: 8px; padding: 0 8px; }"
                      "QPushButton#SplitButtonMain:disabled { background: #E0E0E0; color: #8A8A8A; }"
                      "QToolButton#SplitButtonMenu { background: %3; border: none; border-top-right-radius: 8px;"
                      " border-bottom-right-radius: 8px; }")
                      .arg(body.name(QColor::HexArgb), border, mainBackground, mainText));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_main = new QPushButton(m_options.label, this);
    m_main->setObjectName(QStringLiteral("SplitButtonMain"));
    m_main->setFont(theme.font(theme.textSizes.bodyMedium));
    if (m_options.icon) {
        m_main->setIcon(QIcon(renderSvgAsset(*m_options.icon, QSize(16, 16), iconColor)));
        m_main->setIconSize(QSize(16, 16));
    }
    m_main->setEnabled(bool(m_options.mainAction));
    m_main->setFixedHeight(30);
    layout->addWidget(m_main, 1);
    connect(m_main, &QPushButton::clicked, this, [this]() { checkConnection(this, m_options.mainAction); });

    auto* separator = new QFrame(this);
    separator->setFixedSize(1, 24);
    separator->setStyleSheet(QStringLiteral("background: %1;").arg(secondary ? colors.secondary.name()
                                                                             : QStringLiteral("white")));
    layout->addWidget(separator, 0, Qt::AlignVCenter);

    m_menuButton = new QToolButton(this);
    m_menuButton->setObjectName(QStringLiteral("SplitButtonMenu"));
    m_menuButton->setAccessibleName(QStringLiteral("split-button-actions-button"));
    m_menuButton->setToolTip(texts::moreOptions(parent));
    m_menuButton->setIcon(QIcon(renderSvgAsset(assets::kChevronDownIcon, QSize(28, 28), iconColor)));
    m_menuButton->setIconSize(QSize(28, 28));
    m_menuButton->setFixedSize(30, 30);
    layout->addWidget(m_menuButton);
    connect(m_menuButton, &QToolButton::clicked, this, &SplitButton::openMenu);
}

void SplitButton::openMenu()
{
    if (m_menu)
        m_menu->deleteLater();
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("SplitButtonEntries"));
    m_menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px; }"));
    elevatePopup(m_menu, QStringLiteral("QMenu"));
    for (const SplitButtonModel& entry : std::as_const(m_options.entries)) {
        QAction* action = m_menu->addAction(QIcon(renderSvgAsset(entry.icon, QSize(18, 18))), entry.label);
        const std::function<void()> run = entry.action;
        connect(action, &QAction::triggered, this, [this, run]() { checkConnection(this, run); });
    }
    emit menuOpened(m_menu);
    m_menu->popup(mapToGlobal(QPoint(0, 36)));
}

} // namespace kiosk
