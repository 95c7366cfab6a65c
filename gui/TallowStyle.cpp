#include "gui/TallowStyle.h"

#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/plist/PListDocument.h"
#include "gui/StyledTreeView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTextCharFormat>
#include <QToolBar>

#include <xcb/xcb.h>

#include <mutex>

void initGuiLibResources()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Q_INIT_RESOURCE(GuiLib);
        Q_INIT_RESOURCE(GuiLibTranslations);
    });
}

// ---- the system colour scheme

ColorSchemeSource& ColorSchemeSource::instance()
{
    static ColorSchemeSource* source = new ColorSchemeSource;
    return *source;
}

ColorSchemeSource::ColorSchemeSource()
    : m_scheme(QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? ColorScheme::Dark
                                                                                   : ColorScheme::Light)
{
}

void ColorSchemeSource::setColorScheme(ColorScheme scheme)
{
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}

// ---- native appearance

namespace BVNativeWindowTools {

namespace {
QStringList& appearances()
{
    static QStringList list;
    return list;
}
} // namespace

void fixMacAppDarkMode(TallowStyle::Mode mode)
{
    appearances().append(mode == TallowStyle::Dark    ? QStringLiteral("NSAppearanceNameDarkAqua")
                             : mode == TallowStyle::Light ? QStringLiteral("NSAppearanceNameAqua")
                                                          : QString());
}

QStringList recordedAppearances()
{
    return appearances();
}

void clearRecordedAppearances()
{
    appearances().clear();
}

} // namespace BVNativeWindowTools

// ---- Caps Lock

KeyboardState& KeyboardState::instance()
{
    static KeyboardState* state = new KeyboardState;
    return *state;
}

bool KeyboardState::capsLock()
{
    KeyboardState& state = instance();
    if (state.m_override)
        return *state.m_override;
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return false;
    // LED 1 is Caps Lock on the X server's core keyboard.
    static xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    if (!connection || xcb_connection_has_error(connection))
        return false;
    xcb_get_keyboard_control_reply_t* reply =
        xcb_get_keyboard_control_reply(connection, xcb_get_keyboard_control(connection), nullptr);
    if (!reply)
        return false;
    const bool on = reply->led_mask & 1u;
    free(reply);
    return on;
}

void KeyboardState::setCapsLockForTests(std::optional<bool> on)
{
    KeyboardState& state = instance();
    const bool before = capsLock();
    state.m_override = on;
    const bool after = capsLock();
    if (before != after)
        emit state.capsLockChanged(after);
}

// ---- the bundle icon

namespace ImageTools {

QIcon IconForApplication(const QString& path)
{
    QString bundle = path;
    if (bundle.endsWith(QLatin1String("/Contents/MacOS")))
        bundle.chop(int(qstrlen("/Contents/MacOS")));
    const PListDocument info = PListDocument::fromPath(bundle + QStringLiteral("/Contents/Info.plist"), false);
    const QString iconFile = info.value(QStringLiteral("CFBundleIconFile")).toString();
    const QDir resources(bundle + QStringLiteral("/Contents/Resources"));
    QIcon icon;
    if (iconFile.isEmpty() || !resources.exists())
        return icon;
    for (const QString& name : {iconFile, iconFile + QStringLiteral(".icns")}) {
        const QString file = resources.filePath(name);
        if (!QFileInfo(file).isFile())
            continue;
        const QPixmap pixmap(file);
        if (!pixmap.isNull()) {
            icon.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
            break;
        }
    }
    return icon;
}

} // namespace ImageTools

// ---- calendars

namespace CalendarStyle {

void updateCalendarColors(QCalendarWidget& calendar)
{
    const kit::Theme& theme = TallowStyle::appTheme();
    const TallowStyle::ModeInfo info = TallowStyle::appModeInfo();
    QTextCharFormat header;
    header.setBackground(theme.color(QStringLiteral("backgroundColorMain2")));
    header.setForeground(theme.color(QStringLiteral("secondaryColor")));
    calendar.setHeaderTextFormat(header);
    for (Qt::DayOfWeek day : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday, Qt::Friday, Qt::Saturday,
                              Qt::Sunday}) {
        QTextCharFormat format;
        format.setBackground(theme.color(QStringLiteral("backgroundColorMain3")));
        if (day == Qt::Saturday || day == Qt::Sunday)
            format.setForeground(info.searchHighlight);
        calendar.setWeekdayTextFormat(day, format);
    }
}

void initCalendar(QCalendarWidget& calendar, const TallowStyle& style)
{
    updateCalendarColors(calendar);
    QObject::connect(&style, &TallowStyle::actualModeChanged, &calendar,
                     [&calendar] { updateCalendarColors(calendar); });
}

} // namespace CalendarStyle

// ---- the style

TallowStyle* TallowStyle::mainInstance_ = nullptr;

namespace {

QMap<TallowStyle::Mode, QString>& themeOverrides()
{
    static QMap<TallowStyle::Mode, QString> overrides;
    return overrides;
}

const QString& toolTipText(Qt::CheckState state)
{
    static const QString texts[] = {TallowStyle::tr("Disabled"), TallowStyle::tr("Not set"),
                                    TallowStyle::tr("Enabled")};
    return texts[state == Qt::Unchecked ? 0 : state == Qt::PartiallyChecked ? 1 : 2];
}

TallowStyle::ModeInfo createAutoModeInfo()
{
    return {QStringLiteral("auto"), QStringLiteral("Automatic"), QString(), {}, {}, {}, {}};
}

TallowStyle::ModeInfo createLightModeInfo()
{
    return {QStringLiteral("light"),       QObject::tr("Light mode"), QStringLiteral(":/themes/light.json"),
            QColor(0xff, 0xaa, 0xaa),      QColor(0xff, 0x00, 0x00),  QColor(0xf7, 0xf7, 0xf7),
            QColor(0xc0, 0x39, 0x2b)};
}

TallowStyle::ModeInfo createDarkModeInfo()
{
    return {QStringLiteral("dark"),   QObject::tr("Dark mode"), QStringLiteral(":/themes/dark.json"),
            QColor(0x80, 0x40, 0x40), QColor(0xff, 0xff, 0x00), QColor(0x25, 0x25, 0x29),
            QColor(0x80, 0x00, 0x00)};
}

bool isPasswordField(const QLineEdit* edit)
{
    return edit && edit->echoMode() != QLineEdit::Normal;
}

} // namespace

const QMap<TallowStyle::Mode, TallowStyle::ModeInfo>& TallowStyle::styleModeMap()
{
    static const QMap<Mode, ModeInfo> map = {
        {Automatic, createAutoModeInfo()},
        {Light, createLightModeInfo()},
        {Dark, createDarkModeInfo()},
    };
    return map;
}

void TallowStyle::setThemeFileOverride(Mode mode, const QString& path)
{
    if (path.isEmpty())
        themeOverrides().remove(mode);
    else
        themeOverrides().insert(mode, path);
}

TallowStyle::TallowStyle()
{
    static const int id = qRegisterMetaType<TallowStyle::Mode>("TallowStyle::Mode");
    Q_UNUSED(id);
    initGuiLibResources();
    m_mode = mainInstance_ ? mainInstance_->m_mode : Automatic;
    connect(&ColorSchemeSource::instance(), &ColorSchemeSource::colorSchemeChanged, this,
            &TallowStyle::refreshActualMode);
    if (mainInstance_)
        connect(mainInstance_, &TallowStyle::_modeChanged, this, &TallowStyle::setMode);
    connect(&KeyboardState::instance(), &KeyboardState::capsLockChanged, this, [] {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (isPasswordField(qobject_cast<QLineEdit*>(widget)))
                widget->update();
        }
    });
    refreshActualMode();
}

TallowStyle::~TallowStyle()
{
    if (mainInstance_ == this)
        mainInstance_ = nullptr;
}

const TallowStyle::ModeInfo& TallowStyle::modeInfo() const
{
    return styleModeMap().find(m_actualMode == Dark ? Dark : Light).value();
}

QColor TallowStyle::themeColor(const char* key) const
{
    return theme().color(QLatin1String(key));
}

void TallowStyle::refreshActualMode()
{
    Mode wanted = m_mode;
    if (wanted == Automatic)
        wanted = ColorSchemeSource::instance().colorScheme() == ColorScheme::Dark ? Dark : Light;
    if (wanted == m_actualMode)
        return;
    m_actualMode = wanted;
    const QString file = themeOverrides().value(wanted, styleModeMap().value(wanted).themeFile);
    QString error;
    const std::optional<kit::Theme> loaded = kit::Theme::fromFile(file, &error);
    if (!loaded) {
        DLOG(FATAL, "Reading the JSON theme %1 failed: %2", file, error);
        return;
    }
    setTheme(*loaded);
    m_themeLoaded = true;
    emit actualModeChanged(m_actualMode);
}

void TallowStyle::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    refreshActualMode();
    BVNativeWindowTools::fixMacAppDarkMode(mode);
    emit _modeChanged(mode);
}

const kit::Theme& TallowStyle::appTheme()
{
    if (const auto* style = qobject_cast<const TallowStyle*>(QApplication::style()))
        return style->theme();
    static const kit::Theme fallback;
    return fallback;
}

TallowStyle::ModeInfo TallowStyle::appModeInfo()
{
    if (const auto* style = qobject_cast<const TallowStyle*>(QApplication::style()))
        return style->modeInfo();
    return styleModeMap().value(Light);
}

QIcon TallowStyle::applicationIcon()
{
    static const QIcon icon = [] {
        QIcon built = ImageTools::IconForApplication(QCoreApplication::applicationDirPath());
        for (int size : {32, 64, 128, 256}) {
            const QPixmap logo(translationDir().filePath(QStringLiteral("main_logo_%2.png").arg(size)));
            if (!logo.isNull())
                built.addPixmap(logo, QIcon::Normal, QIcon::Off);
        }
        return built;
    }();
    return icon;
}

void TallowStyle::polish(QApplication* application)
{
    mainInstance_ = this;
    if (!getIsTahoe(true))
        QApplication::setWindowIcon(applicationIcon());
    kit::Style::polish(application);
}

void TallowStyle::applySwitchToolTip(kit::Switch* widget, Qt::CheckState state)
{
    if (!widget->isTristate())
        return;
    const QString current = widget->toolTip();
    if (current.isEmpty() || current == toolTipText(Qt::Unchecked) || current == toolTipText(Qt::PartiallyChecked)
        || current == toolTipText(Qt::Checked))
        widget->setToolTip(toolTipText(state));
}

void TallowStyle::polish(QWidget* widget)
{
    kit::Style::polish(widget);
    // Hooks are installed once per widget, however often it is polished.
    const bool first = !widget->property("_tallowPolished").toBool();
    widget->setProperty("_tallowPolished", true);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        edit->installEventFilter(this);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
        view->viewport()->installEventFilter(this);
        view->setAlternatingRowColors(StyledTreeView::m_sAlternatingRowColors);
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QString name = label->objectName();
        if (name.startsWith(QLatin1String("lTip"))) {
            label->setForegroundRole(QPalette::BrightText);
            label->setFont(theme().fontCaption);
        } else if (name.startsWith(QLatin1String("lSection"))) {
            label->setForegroundRole(QPalette::BrightText);
            QFont font = theme().fontH3;
            font.setWeight(QFont::Normal);
            label->setFont(font);
        } else if (name.startsWith(QLatin1String("lSubSection"))) {
            label->setFont(theme().fontH5);
        } else if (name.startsWith(QLatin1String("lWarning"))) {
            QPalette palette = label->palette();
            palette.setColor(label->foregroundRole(), themeColor("statusColorError"));
            label->setPalette(palette);
        }
    } else if (auto* toggle = qobject_cast<kit::Switch*>(widget)) {
        toggle->setUseAccessibilitySymbols(true);
        if (first) {
            connect(toggle, &kit::Switch::checkStateChanged, toggle,
                    [toggle](Qt::CheckState state) { applySwitchToolTip(toggle, state); });
        }
        applySwitchToolTip(toggle, toggle->checkState());
    } else if (qobject_cast<QAbstractButton*>(widget) && qobject_cast<QToolBar*>(widget->parentWidget())) {
        widget->setFont(theme().fontRegular);
    } else if (auto* calendar = qobject_cast<QCalendarWidget*>(widget)) {
        if (first)
            CalendarStyle::initCalendar(*calendar, *this);
    } else if (widget->isWindow() && first) {
        auto* shortcut = new QShortcut(QKeySequence::Close, widget, widget, &QWidget::close, Qt::WindowShortcut);
        Q_UNUSED(shortcut);
    }
}

bool TallowStyle::eventFilter(QObject* object, QEvent* event)
{
    if (auto* edit = qobject_cast<QLineEdit*>(object)) {
        if (isPasswordField(edit) && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)
            && static_cast<QKeyEvent*>(event)->key() == Qt::Key_CapsLock)
            edit->update();
    } else if (event->type() == QEvent::Drop) {
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            widget->window()->raise();
            widget->setFocus(Qt::OtherFocusReason);
            widget->activateWindow();
        }
    }
    return kit::Style::eventFilter(object, event);
}

void TallowStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const
{
    switch (element) {
    case PE_FrameStatusBarItem:
        return;
    case PE_PanelButtonTool:
        if (widget && widget->objectName().startsWith(QLatin1String("qt_calendar"))
            && qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            const kit::MouseState mouse = mouseState(*option);
            if (mouse != kit::MouseState::Hovered && mouse != kit::MouseState::Pressed
                && mouse != kit::MouseState::Disabled)
                return;
        }
        break;
    case PE_PanelTipLabel: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillRect(option->rect, themeColor("secondaryColor"));
        const int border = theme().borderWidth;
        if (border >= 1) {
            painter->setPen(QPen(themeColor("borderColor"), border, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            const qreal half = border / 2.0;
            painter->drawRect(QRectF(option->rect).adjusted(half, half, -half, -half));
        }
        painter->restore();
        return;
    }
    case PE_IndicatorItemViewItemDrop:
        if (widget) {
            QStyleOption copy(*option);
            copy.rect.setLeft(0);
            copy.rect.setRight(widget->width());
            painter->save();
            painter->setPen(themeColor("secondaryColor"));
            kit::Style::drawPrimitive(element, &copy, painter, widget);
            painter->restore();
            return;
        }
        break;
    case PE_PanelLineEdit: {
        kit::Style::drawPrimitive(element, option, painter, widget);
        const auto* edit = qobject_cast<const QLineEdit*>(widget);
        if (edit && edit->hasFocus() && isPasswordField(edit) && KeyboardState::capsLock()) {
            static const QPixmap picture = [] {
                QPixmap pixmap(kCapsLockPictureSize, kCapsLockPictureSize);
                pixmap.fill(Qt::transparent);
                QSvgRenderer renderer(QStringLiteral(":/CAPS_LOCK_INDICATOR"));
                QPainter svgPainter(&pixmap);
                renderer.render(&svgPainter);
                return pixmap;
            }();
            const QRect rect = option->rect;
            const int x = rect.right() + picture.height() / 2 - picture.width() - rect.height() / 2;
            const int y = rect.top() + rect.height() / 2 - picture.height() / 2;
            painter->drawPixmap(x, y, picture);
        }
        return;
    }
    default:
        break;
    }
    kit::Style::drawPrimitive(element, option, painter, widget);
}

void TallowStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                              const QWidget* widget) const
{
    if (element == CE_HeaderSection) {
        const QRect r = option->rect;
        drawHeaderShadePanel(painter, r.x(), r.y(), r.width(), r.height(), 1,
                             QBrush(themeColor("backgroundColorMain3")));
        return;
    }
    if (element == CE_TabBarTab || element == CE_TabBarTabLabel) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option)) {
            QStyleOptionTab copy(*tab);
            if (copy.state & State_Small)
                copy.rect.setTop(copy.rect.top() + (element == CE_TabBarTab ? 1 : -1));
            kit::Style::drawControl(element, &copy, painter, widget);
            return;
        }
    }
    kit::Style::drawControl(element, option, painter, widget);
}

void TallowStyle::drawHeaderShadePanel(QPainter* painter, int x, int y, int w, int h, int lineWidth,
                                       const QBrush& fill) const
{
    if (w == 0 || h == 0)
        return;
    if (w < 1 || h < 1 || lineWidth < 0) {
        qWarning("drawHeaderShadePanel: Invalid parameters");
        return;
    }
    const QPen oldPen = painter->pen();
    for (int i = 0; i < lineWidth; ++i) {
        painter->setPen(themeColor("backgroundColorMain2"));
        painter->drawLine(x, y + i, x + w - 2 - i, y + i);
        painter->drawLine(x + i, y + h - 2, x + i, y + lineWidth - i);
        painter->setPen(themeColor("borderColor"));
        painter->drawLine(x + i, y + h - 1 - i, x + w - 1, y + h - 1 - i);
        painter->setPen(themeColor("backgroundColorMain4"));
        painter->drawLine(x + w - 1 - i, y + 3 + i, x + w - 1 - i, y + h - lineWidth - 4);
    }
    painter->setPen(oldPen);
    painter->fillRect(QRect(QPoint(x + lineWidth, y + lineWidth), QPoint(x + w - lineWidth - 1, y + h - lineWidth - 1)),
                      fill);
}

QRect TallowStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                                  const QWidget* widget) const
{
    if (control == CC_ComboBox && subControl == SC_ComboBoxEditField) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && combo->editable) {
            QRect rect = option->rect;
            rect.setRight(rect.right() - (theme().iconExtent + 2 * theme().spacing));
            return rect;
        }
    }
    return kit::Style::subControlRect(control, option, subControl, widget);
}

int TallowStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    if (metric == PM_SplitterWidth)
        return 8;
    return kit::Style::pixelMetric(metric, option, widget);
}

QSize TallowStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                    const QWidget* widget) const
{
    QSize result = kit::Style::sizeFromContents(type, option, size, widget);
    if (type == CT_ItemViewItem)
        result = QSize(qMax(result.width(), 0), qMax(result.height(), 24));
    return result;
}

int TallowStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                           QStyleHintReturn* returnData) const
{
    switch (hint) {
    case SH_ProgressDialog_TextLabelAlignment:
        return Qt::AlignCenter;
    case SH_ItemView_ShowDecorationSelected:
        return 1;
    case SH_ItemView_ActivateItemOnSingleClick: {
        static QProxyStyle native;
        return native.styleHint(hint, option, widget, returnData);
    }
    case SH_FormLayoutLabelAlignment:
        return Qt::AlignRight;
    case SH_LineEdit_PasswordMaskDelay:
        return 0;
    default:
        return kit::Style::styleHint(hint, option, widget, returnData);
    }
}

// ---- colour hooks

using kit::CheckState;
using kit::ColorRole;
using kit::MouseState;
using kit::Status;

QColor TallowStyle::textFieldBackgroundColor(MouseState mouse, Status status) const
{
    switch (status) {
    case Status::Success:
        return themeColor("statusColorSuccess");
    case Status::Warning:
        return themeColor("statusColorWarning");
    case Status::Error:
        return modeInfo().errorFieldBackground;
    default:
        return kit::Style::textFieldBackgroundColor(mouse, status);
    }
}

QColor TallowStyle::toolButtonBackgroundColor(MouseState mouse, ColorRole role) const
{
    if (role == ColorRole::Primary) {
        switch (mouse) {
        case MouseState::Transparent:
        case MouseState::Disabled:
            return themeColor("primaryColorDisabled");
        case MouseState::Hovered:
            return themeColor("primaryColorHovered");
        case MouseState::Pressed:
            return themeColor("primaryColorPressed");
        default:
            return themeColor("primaryColor");
        }
    }
    switch (mouse) {
    case MouseState::Transparent:
    case MouseState::Disabled:
        return themeColor("neutralColorTransparent");
    case MouseState::Hovered:
        return themeColor("neutralColor");
    default:
        return themeColor("neutralColorHovered");
    }
}

QColor TallowStyle::labelForegroundColor(MouseState mouse, const QWidget* widget) const
{
    if (widget && widget->property("searchHighlight").toBool())
        return modeInfo().searchHighlight;
    if (widget && widget->property("selected").toBool())
        return themeColor("primaryColorForeground");
    return kit::Style::labelForegroundColor(mouse, widget);
}

QColor TallowStyle::comboBoxTextColor(MouseState mouse, Status status, const QWidget* widget) const
{
    if (widget && widget->property("searchHighlight").toBool())
        return modeInfo().searchHighlight;
    return kit::Style::comboBoxTextColor(mouse, status, widget);
}

QColor TallowStyle::groupBoxBackgroundColor(MouseState mouse) const
{
    if (mouse == MouseState::Disabled)
        return themeColor("neutralColorTransparent");
    return modeInfo().groupBackground;
}

QColor TallowStyle::listItemBackgroundColor(MouseState mouse, kit::SelectionState selection, kit::FocusState focus,
                                            kit::ActiveState active, const QModelIndex& index,
                                            const QWidget* widget) const
{
    const QColor kitColor = kit::Style::listItemBackgroundColor(mouse, selection, focus, active, index, widget);
    if (kitColor == themeColor("neutralColorTransparent")) {
        const QVariant background = index.data(Qt::BackgroundRole);
        QColor color;
        if (background.canConvert<QColor>())
            color = background.value<QColor>();
        if (!color.isValid() && background.canConvert<QBrush>())
            color = background.value<QBrush>().color();
        if (background.isValid() && color.isValid())
            return color;
    }
    return kitColor;
}

QColor TallowStyle::buttonBackgroundColor(MouseState mouse, ColorRole role, const QWidget* widget) const
{
    if (role == ColorRole::Primary && widgetStatus(widget) == Status::Error) {
        switch (mouse) {
        case MouseState::Transparent:
            return themeColor("primaryColorTransparent");
        case MouseState::Normal:
            return themeColor("statusColorError");
        case MouseState::Hovered:
            return themeColor("statusColorErrorHovered");
        case MouseState::Pressed:
            return themeColor("statusColorErrorPressed");
        case MouseState::Disabled:
            return themeColor("statusColorErrorDisabled");
        }
    }
    return kit::Style::buttonBackgroundColor(mouse, role, widget);
}

QColor TallowStyle::tabTextColor(MouseState mouse, kit::SelectionState selection, const QStyleOptionTab* tab,
                                 const QWidget* widget) const
{
    const auto* bar = qobject_cast<const QTabBar*>(widget);
    if (bar && tab) {
        const int at = bar->tabAt(tab->rect.center());
        const QVariant data = bar->tabData(at);
        if (data.typeId() == QMetaType::Int && data.toInt() == int(Status::Error))
            return themeColor("statusColorError");
    }
    return kit::Style::tabTextColor(mouse, selection, tab, widget);
}

QColor TallowStyle::frameBorderColor() const
{
    return themeColor("borderColor");
}

QColor TallowStyle::switchGrooveColor(MouseState mouse, CheckState check) const
{
    if (mouse == MouseState::Disabled)
        return themeColor("backgroundColorMain1");
    switch (check) {
    case CheckState::Checked:
        return themeColor("primaryColor");
    case CheckState::Indeterminate:
        return mouse == MouseState::Pressed ? themeColor("backgroundColorMain3") : themeColor("backgroundColorMain1");
    case CheckState::NotChecked:
        break;
    }
    return modeInfo().switchOffGroove;
}

QColor TallowStyle::switchGrooveBorderColor(MouseState mouse, kit::FocusState focus, CheckState) const
{
    if (focus == kit::FocusState::Focused)
        return themeColor("primaryColor");
    switch (mouse) {
    case MouseState::Hovered:
        return themeColor("borderColorHovered");
    case MouseState::Pressed:
        return themeColor("borderColorPressed");
    case MouseState::Disabled:
        return themeColor("borderColorDisabled");
    default:
        return themeColor("borderColor");
    }
}

QColor TallowStyle::switchHandleColor(MouseState mouse, CheckState check) const
{
    const char* base = check == CheckState::Indeterminate ? "secondaryColor" : "primaryColorForeground";
    const QString key = QLatin1String(base);
    switch (mouse) {
    case MouseState::Hovered:
        return theme().color(key + QStringLiteral("Hovered"));
    case MouseState::Pressed:
        return theme().color(key + QStringLiteral("Pressed"));
    case MouseState::Disabled:
        return theme().color(key + QStringLiteral("Disabled"));
    default:
        return theme().color(key);
    }
}

Status TallowStyle::widgetStatus(const QWidget* widget) const
{
    if (!widget)
        return Status::Default;
    QVariant value = widget->property("status");
    if (!value.isValid())
        return Status::Default;
    if (value.typeId() != QMetaType::Int && !value.convert(QMetaType::fromType<int>()))
        return Status::Default;
    return Status(value.toInt());
}
