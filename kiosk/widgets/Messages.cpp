#include "kiosk/widgets/Messages.h"

#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/Texts.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kiosk {

YellowErrorMessage::YellowErrorMessage(const QString& text, QWidget* parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("YellowErrorMessage"));
    const KioskTheme& theme = themeOf(parent);
    setStyleSheet(QStringLiteral("QFrame#YellowErrorMessage { background: %1; border: 1px solid %2; border-radius: 8px; }"
                                 "QLabel { background: transparent; border: none; }")
                      .arg(theme.customColors.warningBackground.name(), theme.customColors.warningBorder.name()));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(new SvgIcon(assets::kWarningIcon, QSize(16, 16), theme.customColors.warningIcon, this), 0,
                      Qt::AlignTop);
    m_text = new QLabel(text, this);
    m_text->setWordWrap(true);
    m_text->setFont(theme.font(theme.textSizes.bodyMedium));
    layout->addWidget(m_text, 1);
}

QString YellowErrorMessage::text() const
{
    return m_text->text();
}

NoConnectionMessage::NoConnectionMessage(ConnectionStatus status, QWidget* parent)
    : YellowErrorMessage(status == ConnectionStatus::notConnectedToBVCLD ? texts::clientConnectionFailed(parent)
                                                                         : texts::serverConnectionFailed(parent),
                         parent)
{
}

FailedToLoadData::FailedToLoadData(ConnectionStatus status, QWidget* parent)
    : QWidget(parent)
{
    const KioskTheme& theme = themeOf(parent);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(68, 0, 68, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(new SvgIcon(assets::kDataErrorIcon, QSize(48, 48), QColor(), this), 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    m_title = new QLabel(texts::failedToLoadData(parent), this);
    QFont titleFont = theme.font(20);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    m_title->setStyleSheet(QStringLiteral("color: black;"));
    m_title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(m_title);
    if (status != ConnectionStatus::notConnectedToBVCLD) {
        layout->addSpacing(16);
        for (const QString& line : { texts::failedToLoadLine1(parent), texts::failedToLoadLine2(parent) }) {
            auto* label = new QLabel(line, this);
            label->setAlignment(Qt::AlignHCenter);
            label->setWordWrap(true);
            label->setFont(theme.font(theme.textSizes.bodyMedium));
            layout->addWidget(label);
            m_lines.append(label);
        }
    }
    layout->addStretch(1);
}

QString FailedToLoadData::title() const
{
    return m_title->text();
}

QStringList FailedToLoadData::detailLines() const
{
    QStringList lines;
    for (const QLabel* label : m_lines)
        lines.append(label->text());
    return lines;
}

} // namespace kiosk
