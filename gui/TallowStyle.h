#pragma once

// The agent's widget style: the kit's style with light, dark and automatic modes (the last
// follows the system colour scheme), colour rules for states the kit does not know, widget
// polishing by kind and object name, a caps-lock indicator in password fields and the
// application icon. The platform pieces it needs are seams: the system colour scheme, the
// native appearance switch (a recorder here) and the Caps Lock state.

#include "gui/StyleKit.h"

#include <QIcon>
#include <QMap>
#include <QObject>

#include <optional>

class QCalendarWidget;

// Qt 6.4 cannot tell the system's colour scheme: the initial value comes from the lightness of
// the palette's window colour; tests (and a platform that can tell) set it.
enum class ColorScheme { Unknown = 0, Light = 1, Dark = 2 };

class ColorSchemeSource : public QObject {
    Q_OBJECT

public:
    static ColorSchemeSource& instance();
    ColorScheme colorScheme() const { return m_scheme; }
    // Emits colorSchemeChanged when the scheme differs.
    void setColorScheme(ColorScheme scheme);

signals:
    void colorSchemeChanged(ColorScheme scheme);

private:
    ColorSchemeSource();
    ColorScheme m_scheme;
};

class TallowStyle : public kit::Style {
    Q_OBJECT

public:
    enum Mode { Automatic = 0, Light = 1, Dark = 2 };
    Q_ENUM(Mode)

    struct ModeInfo {
        QString name;
        QString displayName;
        QString themeFile;
        QColor errorFieldBackground;
        QColor searchHighlight;
        QColor groupBackground;
        QColor switchOffGroove;
    };

    TallowStyle();
    ~TallowStyle() override;

    Mode mode() const { return m_mode; }
    Mode actualMode() const { return m_actualMode; }
    void setMode(Mode mode);
    void refreshActualMode();

    static const QMap<Mode, ModeInfo>& styleModeMap();
    static const kit::Theme& appTheme();
    static ModeInfo appModeInfo();
    static QIcon applicationIcon();
    static TallowStyle* mainInstance() { return mainInstance_; }

    // Theme files are read from here in place of the program's resources when set (tests).
    static void setThemeFileOverride(Mode mode, const QString& path);

    bool eventFilter(QObject* object, QEvent* event) override;
    void polish(QWidget* widget) override;
    void polish(QApplication* application) override;
    using kit::Style::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

    QColor buttonBackgroundColor(kit::MouseState mouse, kit::ColorRole role, const QWidget* widget) const override;
    QColor toolButtonBackgroundColor(kit::MouseState mouse, kit::ColorRole role) const override;
    QColor comboBoxTextColor(kit::MouseState mouse, kit::Status status, const QWidget* widget) const override;
    QColor listItemBackgroundColor(kit::MouseState mouse, kit::SelectionState selection, kit::FocusState focus,
                                   kit::ActiveState active, const QModelIndex& index,
                                   const QWidget* widget) const override;
    QColor tabTextColor(kit::MouseState mouse, kit::SelectionState selection, const QStyleOptionTab* tab,
                        const QWidget* widget) const override;
    QColor textFieldBackgroundColor(kit::MouseState mouse, kit::Status status) const override;
    QColor labelForegroundColor(kit::MouseState mouse, const QWidget* widget) const override;
    QColor groupBoxBackgroundColor(kit::MouseState mouse) const override;
    QColor frameBorderColor() const override;
    QColor switchGrooveColor(kit::MouseState mouse, kit::CheckState check) const override;
    QColor switchGrooveBorderColor(kit::MouseState mouse, kit::FocusState focus, kit::CheckState check) const override;
    QColor switchHandleColor(kit::MouseState mouse, kit::CheckState check) const override;
    kit::Status widgetStatus(const QWidget* widget) const override;

    void drawHeaderShadePanel(QPainter* painter, int x, int y, int w, int h, int lineWidth, const QBrush& fill) const;

    // The size of the caps-lock picture.
    static constexpr int kCapsLockPictureSize = 17;

signals:
    void actualModeChanged(TallowStyle::Mode mode);
    void _modeChanged(TallowStyle::Mode mode);

private:
    const ModeInfo& modeInfo() const;
    QColor themeColor(const char* key) const;
    static void applySwitchToolTip(kit::Switch* widget, Qt::CheckState state);

    Mode m_mode = Automatic;
    Mode m_actualMode = Mode(0);
    bool m_themeLoaded = false;

    static TallowStyle* mainInstance_;
};

// The native application's appearance; here a recorder of the names asked for
// ("NSAppearanceNameDarkAqua", "NSAppearanceNameAqua", or empty for the system's own).
namespace BVNativeWindowTools {
void fixMacAppDarkMode(TallowStyle::Mode mode);
QStringList recordedAppearances();
void clearRecordedAppearances();
} // namespace BVNativeWindowTools

// Whether Caps Lock is on: the keyboard's LED state from the X server when the application
// runs on one, else off; tests set it.
class KeyboardState : public QObject {
    Q_OBJECT

public:
    static KeyboardState& instance();
    static bool capsLock();
    // A set value wins over the X server until reset; a change repaints password fields.
    static void setCapsLockForTests(std::optional<bool> on);

signals:
    void capsLockChanged(bool on);

private:
    std::optional<bool> m_override;
};

namespace ImageTools {
// The icon named by "CFBundleIconFile" in Contents/Info.plist of the bundle (the path may end
// in "/Contents/MacOS"), from its Contents/Resources folder; empty when there is none.
QIcon IconForApplication(const QString& path);
} // namespace ImageTools

namespace CalendarStyle {
void initCalendar(QCalendarWidget& calendar, const TallowStyle& style);
void updateCalendarColors(QCalendarWidget& calendar);
} // namespace CalendarStyle

// Registers the library's resources (themes, pictures); the style does it itself.
void initGuiLibResources();
