#include "gui/StyleKit.h"

#include "core/foundation/Utilities.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

namespace kit {

namespace {

const QString kNeutralTransparent = QStringLiteral("neutralColorTransparent");
const QString kPrimaryTransparent = QStringLiteral("primaryColorTransparent");
const QString kMainTransparent = QStringLiteral("backgroundColorMain1Transparent");

// #rrggbb or #rrggbbaa.
std::optional<QColor> parseColor(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^#([0-9a-fA-F]{6})([0-9a-fA-F]{2})?$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    QColor color(QLatin1Char('#') + match.captured(1));
    if (!match.captured(2).isEmpty())
        color.setAlpha(match.captured(2).toInt(nullptr, 16));
    return color;
}

} // namespace

const QStringList& Theme::colorKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const char* main : {"backgroundColorMain1", "backgroundColorMain2", "backgroundColorMain3",
                                 "backgroundColorMain4", "backgroundColorTabBar", "borderColor", "borderColorDisabled",
                                 "borderColorHovered", "borderColorPressed", "focusColor"})
            list.append(QLatin1String(main));
        for (const char* family : {"neutralColor", "primaryAlternativeColor", "primaryColor",
                                   "primaryColorForeground", "secondaryAlternativeColor", "secondaryColor",
                                   "secondaryColorForeground", "statusColorError", "statusColorForeground",
                                   "statusColorInfo", "statusColorSuccess", "statusColorWarning"}) {
            const QString base = QLatin1String(family);
            list << base << base + QStringLiteral("Disabled") << base + QStringLiteral("Hovered")
                 << base + QStringLiteral("Pressed");
        }
        for (int i = 1; i <= 4; ++i)
            list << QStringLiteral("semiTransparentColor%1").arg(i);
        for (int i = 1; i <= 3; ++i)
            list << QStringLiteral("shadowColor%1").arg(i);
        return list;
    }();
    return keys;
}

Theme::Theme()
{
    for (const QString& key : colorKeys())
        m_colors.insert(key, QColor(0xd0, 0xd0, 0xd0));
    for (const char* key : {"primaryColor", "primaryColorHovered", "primaryColorPressed"})
        m_colors.insert(QLatin1String(key), QColor(0x10, 0x6e, 0xf9));
    m_colors.insert(QStringLiteral("backgroundColorMain1"), Qt::white);
    m_colors.insert(QStringLiteral("secondaryColor"), QColor(0x20, 0x20, 0x20));
    m_colors.insert(QStringLiteral("primaryColorForeground"), Qt::white);
    m_colors.insert(QStringLiteral("statusColorError"), QColor(0xe9, 0x6b, 0x72));
    fontRegular = QApplication::font();
    fontCaption = fontRegular;
    fontCaption.setPointSizeF(fontRegular.pointSizeF() * 0.85);
    fontH3 = fontRegular;
    fontH3.setPointSizeF(fontRegular.pointSizeF() * 1.5);
    fontH3.setWeight(QFont::DemiBold);
    fontH5 = fontRegular;
    fontH5.setPointSizeF(fontRegular.pointSizeF() * 1.15);
    fontH5.setWeight(QFont::DemiBold);
    derive();
}

void Theme::derive()
{
    auto transparent = [this](const QString& key) {
        QColor color = m_colors.value(key);
        color.setAlpha(0);
        return color;
    };
    m_colors.insert(kNeutralTransparent, transparent(QStringLiteral("neutralColor")));
    m_colors.insert(kPrimaryTransparent, transparent(QStringLiteral("primaryColor")));
    m_colors.insert(kMainTransparent, transparent(QStringLiteral("backgroundColorMain1")));
}

QColor Theme::color(const QString& key) const
{
    return m_colors.value(key);
}

std::optional<Theme> Theme::fromJson(const QJsonDocument& document, QString* error)
{
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (!document.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject object = document.object();
    Theme theme;
    const QJsonObject meta = object.value(QStringLiteral("meta")).toObject();
    theme.name = meta.value(QStringLiteral("name")).toString();
    theme.version = meta.value(QStringLiteral("version")).toString();
    theme.author = meta.value(QStringLiteral("author")).toString();
    for (const QString& key : colorKeys()) {
        const std::optional<QColor> color = parseColor(object.value(key).toString());
        if (!color)
            return fail(QStringLiteral("missing or bad colour \"%1\"").arg(key));
        theme.m_colors.insert(key, *color);
    }
    theme.derive();
    return theme;
}

std::optional<Theme> Theme::fromFile(const QString& path, QString* error)
{
    const QFileInfo info(path);
    if (!info.isFile() || info.isSymLink() || info.size() > kMaxFileSize) {
        if (error)
            *error = QStringLiteral("not a regular file of at most %1 bytes").arg(kMaxFileSize);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(BV::readAtMost(&file, kMaxFileSize), &parse);
    if (document.isNull()) {
        if (error)
            *error = parse.errorString();
        return std::nullopt;
    }
    return fromJson(document, error);
}

Style::Style()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void Style::setTheme(const Theme& theme)
{
    m_theme = theme;
    if (qApp && QApplication::style() == this)
        QApplication::setPalette(standardPalette());
    for (QWidget* widget : QApplication::allWidgets()) {
        if (widget->style() == this)
            widget->update();
    }
}

QPalette Style::standardPalette() const
{
    QPalette palette = QProxyStyle::standardPalette();
    auto set = [&](QPalette::ColorRole role, const char* key, const char* disabledKey = nullptr) {
        palette.setColor(QPalette::Active, role, m_theme.color(QLatin1String(key)));
        palette.setColor(QPalette::Inactive, role, m_theme.color(QLatin1String(key)));
        palette.setColor(QPalette::Disabled, role, m_theme.color(QLatin1String(disabledKey ? disabledKey : key)));
    };
    set(QPalette::Window, "backgroundColorMain2");
    set(QPalette::Base, "backgroundColorMain1");
    set(QPalette::AlternateBase, "backgroundColorMain2");
    set(QPalette::WindowText, "secondaryColor", "secondaryColorDisabled");
    set(QPalette::Text, "secondaryColor", "secondaryColorDisabled");
    set(QPalette::ButtonText, "secondaryColor", "secondaryColorDisabled");
    set(QPalette::Button, "neutralColor", "neutralColorDisabled");
    set(QPalette::Highlight, "primaryColor", "primaryColorDisabled");
    set(QPalette::HighlightedText, "primaryColorForeground", "primaryColorForegroundDisabled");
    set(QPalette::ToolTipBase, "secondaryColor");
    set(QPalette::ToolTipText, "secondaryColorForeground");
    set(QPalette::PlaceholderText, "secondaryColorDisabled");
    set(QPalette::BrightText, "secondaryAlternativeColor");
    set(QPalette::Light, "backgroundColorMain1");
    set(QPalette::Midlight, "backgroundColorMain3");
    set(QPalette::Mid, "borderColor");
    set(QPalette::Dark, "borderColorPressed");
    return palette;
}

void Style::polish(QPalette& palette)
{
    palette = standardPalette();
}

void Style::polish(QApplication* application)
{
    QProxyStyle::polish(application);
}

void Style::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    widget->setAttribute(Qt::WA_Hover);
}

MouseState Style::mouseState(const QStyleOption& option)
{
    if (!(option.state & QStyle::State_Enabled))
        return MouseState::Disabled;
    if (option.state & QStyle::State_Sunken)
        return MouseState::Pressed;
    if (option.state & QStyle::State_MouseOver)
        return MouseState::Hovered;
    return MouseState::Normal;
}

void Style::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                        const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
}

void Style::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                          const QWidget* widget) const
{
    if (element == PE_PanelItemViewItem) {
        if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option)) {
            const QColor color = listItemBackgroundColor(
                mouseState(*option),
                option->state & State_Selected ? SelectionState::Selected : SelectionState::NotSelected,
                option->state & State_HasFocus ? FocusState::Focused : FocusState::NotFocused,
                option->state & State_Active ? ActiveState::Active : ActiveState::NotActive, item->index, widget);
            if (color.alpha() > 0)
                painter->fillRect(option->rect, color);
            return;
        }
    }
    if (element == PE_PanelLineEdit && option) {
        const QColor background = textFieldBackgroundColor(mouseState(*option), widgetStatus(widget));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(background);
        painter->setPen(QPen(frameBorderColor(), m_theme.borderWidth));
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QColor Style::buttonBackgroundColor(MouseState mouse, ColorRole role, const QWidget*) const
{
    const QString base = role == ColorRole::Primary ? QStringLiteral("primaryColor") : QStringLiteral("neutralColor");
    switch (mouse) {
    case MouseState::Transparent:
        return m_theme.color(role == ColorRole::Primary ? kPrimaryTransparent : kNeutralTransparent);
    case MouseState::Hovered:
        return m_theme.color(base + QStringLiteral("Hovered"));
    case MouseState::Pressed:
        return m_theme.color(base + QStringLiteral("Pressed"));
    case MouseState::Disabled:
        return m_theme.color(base + QStringLiteral("Disabled"));
    case MouseState::Normal:
        break;
    }
    return m_theme.color(base);
}

QColor Style::toolButtonBackgroundColor(MouseState mouse, ColorRole role) const
{
    return buttonBackgroundColor(mouse, role, nullptr);
}

QColor Style::comboBoxTextColor(MouseState mouse, Status, const QWidget*) const
{
    return m_theme.color(mouse == MouseState::Disabled ? QStringLiteral("secondaryColorDisabled")
                                                       : QStringLiteral("secondaryColor"));
}

QColor Style::listItemBackgroundColor(MouseState mouse, SelectionState selection, FocusState, ActiveState,
                                      const QModelIndex&, const QWidget*) const
{
    if (selection == SelectionState::Selected)
        return m_theme.color(mouse == MouseState::Disabled ? QStringLiteral("primaryColorDisabled")
                                                           : QStringLiteral("primaryColor"));
    if (mouse == MouseState::Hovered)
        return m_theme.color(QStringLiteral("neutralColorDisabled"));
    return m_theme.color(kNeutralTransparent);
}

QColor Style::tabTextColor(MouseState mouse, SelectionState, const QStyleOptionTab*, const QWidget*) const
{
    return m_theme.color(mouse == MouseState::Disabled ? QStringLiteral("secondaryColorDisabled")
                                                       : QStringLiteral("secondaryColor"));
}

QColor Style::textFieldBackgroundColor(MouseState mouse, Status) const
{
    return m_theme.color(mouse == MouseState::Disabled ? QStringLiteral("backgroundColorMain2")
                                                       : QStringLiteral("backgroundColorMain1"));
}

QColor Style::labelForegroundColor(MouseState mouse, const QWidget*) const
{
    return m_theme.color(mouse == MouseState::Disabled ? QStringLiteral("secondaryColorDisabled")
                                                       : QStringLiteral("secondaryColor"));
}

QColor Style::groupBoxBackgroundColor(MouseState) const
{
    return m_theme.color(QStringLiteral("backgroundColorMain3"));
}

QColor Style::frameBorderColor() const
{
    return m_theme.color(QStringLiteral("borderColor"));
}

QColor Style::switchGrooveColor(MouseState mouse, CheckState check) const
{
    if (check == CheckState::Checked)
        return m_theme.color(QStringLiteral("primaryColor"));
    return m_theme.color(mouse == MouseState::Hovered ? QStringLiteral("neutralColorHovered")
                                                      : QStringLiteral("neutralColor"));
}

QColor Style::switchGrooveBorderColor(MouseState, FocusState focus, CheckState) const
{
    return m_theme.color(focus == FocusState::Focused ? QStringLiteral("primaryColor") : QStringLiteral("borderColor"));
}

QColor Style::switchHandleColor(MouseState, CheckState) const
{
    return m_theme.color(QStringLiteral("primaryColorForeground"));
}

Status Style::widgetStatus(const QWidget*) const
{
    return Status::Default;
}

Switch::Switch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAttribute(Qt::WA_Hover);
}

void Switch::setCheckState(Qt::CheckState state)
{
    if (state == m_state)
        return;
    m_state = state;
    {
        const QSignalBlocker blocker(this);
        setChecked(state == Qt::Checked);
    }
    update();
    emit checkStateChanged(state);
}

void Switch::setUseAccessibilitySymbols(bool use)
{
    m_symbols = use;
    update();
}

void Switch::nextCheckState()
{
    // Unchecked, checked, then unset when tri-state.
    if (m_state == Qt::Unchecked)
        setCheckState(Qt::Checked);
    else if (m_state == Qt::Checked && m_tristate)
        setCheckState(Qt::PartiallyChecked);
    else
        setCheckState(Qt::Unchecked);
}

void Switch::checkStateSet()
{
    const Qt::CheckState wanted = isChecked() ? Qt::Checked : Qt::Unchecked;
    if (wanted != m_state && !(m_state == Qt::PartiallyChecked && !isChecked()))
        setCheckState(wanted);
}

QSize Switch::sizeHint() const
{
    const QSize text = fontMetrics().size(Qt::TextShowMnemonic, this->text());
    return QSize(40 + (text.width() > 0 ? text.width() + 8 : 0), qMax(22, text.height()));
}

void Switch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto* kitStyle = qobject_cast<const Style*>(style());
    QStyleOption option;
    option.initFrom(this);
    if (isDown())
        option.state |= QStyle::State_Sunken;
    const MouseState mouse = Style::mouseState(option);
    const CheckState check = m_state == Qt::Checked ? CheckState::Checked
        : m_state == Qt::PartiallyChecked           ? CheckState::Indeterminate
                                                    : CheckState::NotChecked;
    const FocusState focus = hasFocus() ? FocusState::Focused : FocusState::NotFocused;
    const QColor groove = kitStyle ? kitStyle->switchGrooveColor(mouse, check) : palette().color(QPalette::Button);
    const QColor border =
        kitStyle ? kitStyle->switchGrooveBorderColor(mouse, focus, check) : palette().color(QPalette::Mid);
    const QColor handle = kitStyle ? kitStyle->switchHandleColor(mouse, check) : palette().color(QPalette::Base);

    const QRectF grooveRect(1.5, (height() - 20) / 2.0 + 0.5, 36, 19);
    painter.setPen(QPen(border, 1));
    painter.setBrush(groove);
    painter.drawRoundedRect(grooveRect, 9.5, 9.5);
    const qreal handleSize = 15;
    const qreal left = check == CheckState::Checked ? grooveRect.right() - handleSize - 2
        : check == CheckState::Indeterminate        ? grooveRect.center().x() - handleSize / 2
                                                    : grooveRect.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(handle);
    painter.drawEllipse(QRectF(left, grooveRect.top() + 2, handleSize, handleSize));
    if (m_symbols && check != CheckState::Indeterminate) {
        painter.setPen(QPen(handle, 1.5));
        if (check == CheckState::Checked)
            painter.drawLine(QPointF(grooveRect.left() + 10, grooveRect.top() + 5),
                             QPointF(grooveRect.left() + 10, grooveRect.bottom() - 5));
        else
            painter.drawEllipse(QPointF(grooveRect.right() - 10, grooveRect.center().y()), 3.5, 3.5);
    }
    if (!text().isEmpty()) {
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QRectF(grooveRect.right() + 8, 0, width() - grooveRect.right() - 8, height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
    }
}

} // namespace kit
