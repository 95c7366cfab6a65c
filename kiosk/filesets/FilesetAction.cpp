#include "kiosk/filesets/FilesetAction.h"

#include "kiosk/filesets/FilesetAssets.h"
#include "kiosk/widgets/Assets.h"
#include "kiosk/widgets/ConnectionCheck.h"
#include "kiosk/widgets/SplitButton.h"
#include "kiosk/widgets/ThemeScope.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPushButton>

#include <algorithm>

namespace kiosk {

namespace {

constexpr int kIconHeight = 16;
constexpr int kIconSpace = 4;
constexpr int kSidePadding = 4;
constexpr int kSmallestFontSize = 8;

QSize buttonSize(const FilesetAction::Options& options)
{
    if (options.model.fixedSize)
        return options.model.fixedSize->toSize();
    return options.compact ? QSize(84, 32) : QSize(140, 32);
}

// The font at the largest size up to the given one in which the label fits the width.
QFont fittingFont(QFont font, const QString& label, int width)
{
    while (font.pixelSize() > kSmallestFontSize && QFontMetrics(font).horizontalAdvance(label) > width)
        font.setPixelSize(font.pixelSize() - 1);
    return font;
}

} // namespace

FilesetAction::FilesetAction(Options options, QWidget* parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    initFilesetAssets();
    setObjectName(QStringLiteral("FilesetAction"));
    const KioskTheme& theme = themeOf(parent);
    const FilesetActionModel& model = m_options.model;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    if (!m_options.entries.isEmpty()) {
        m_split = new SplitButton({ m_options.entries, model.label, model.icon, m_options.secondaryStyle,
                                    m_options.action },
                                  this);
        layout->addWidget(m_split);
        return;
    }

    const QSize size = buttonSize(m_options);
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("FilesetActionButton"));
    m_button->setText(model.label);
    m_button->setFixedSize(size.expandedTo(QSize(m_options.compact ? 64 : 0, 32)));
    int labelWidth = m_button->width() - 2 * kSidePadding;
    if (model.icon) {
        m_button->setIcon(QIcon(renderSvgAsset(*model.icon, QSize(kIconHeight, kIconHeight), model.iconColor)));
        m_button->setIconSize(QSize(kIconHeight, kIconHeight));
        labelWidth -= kIconHeight + kIconSpace;
    }
    m_button->setFont(fittingFont(theme.font(theme.textSizes.bodyMedium), model.label, labelWidth));
    const bool enabled = isActionEnabled();
    m_button->setEnabled(enabled);
    QString border = QStringLiteral("none");
    if (!enabled)
        border = QStringLiteral("1px solid ") + theme.colorScheme.secondary.name();
    else if (model.borderColor)
        border = QStringLiteral("1px solid ") + model.borderColor->name();
    m_button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: %3; border-radius: %4px;"
                                           " padding: 0 %5px; }"
                                           "QPushButton:disabled { background: %6; }")
                                .arg(model.backgroundColor.name(QColor::HexArgb), model.foregroundColor.name(QColor::HexArgb),
                                     border)
                                .arg(theme.elevatedButton.cornerRadius)
                                .arg(kSidePadding)
                                .arg(theme.elevatedButton.disabledBackground.name(QColor::HexArgb)));
    layout->addWidget(m_button);
    connect(m_button, &QPushButton::clicked, this, [this]() { checkConnection(this, m_options.action); });
}

bool FilesetAction::drawsAlike(const Options& options) const
{
    const auto sameEntry = [](const SplitButtonModel& a, const SplitButtonModel& b) {
        return a.label == b.label && a.icon == b.icon;
    };
    return options.model == m_options.model && options.compact == m_options.compact
        && options.secondaryStyle == m_options.secondaryStyle && bool(options.action) == bool(m_options.action)
        && std::equal(options.entries.cbegin(), options.entries.cend(), m_options.entries.cbegin(),
                      m_options.entries.cend(), sameEntry);
}

QPushButton* FilesetAction::pressTarget() const
{
    return m_split ? m_split->mainButton() : m_button;
}

SplitButton::Colors FilesetAction::drawnColors() const
{
    if (m_split)
        return SplitButton::colors(themeOf(this), m_options.secondaryStyle);
    const FilesetActionModel& model = m_options.model;
    return { model.backgroundColor, model.foregroundColor, model.iconColor };
}

} // namespace kiosk
