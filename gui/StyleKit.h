#pragma once

// The agent's small style kit: a theme of colours, fonts and metrics read from JSON, a base
// style over Fusion whose colours come from virtual hooks that derived styles override, and a
// tri-state switch.

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QJsonDocument>
#include <QModelIndex>
#include <QProxyStyle>
#include <QStringList>

#include <optional>

class QStyleOptionTab;

namespace kit {

enum class MouseState { Transparent = 0, Normal = 1, Hovered = 2, Pressed = 3, Disabled = 4 };
enum class Status { Default = 0, Info = 1, Success = 2, Warning = 3, Error = 4 };
enum class CheckState { NotChecked = 0, Checked = 1, Indeterminate = 2 };
enum class ColorRole { Primary = 0, Secondary = 1 };
enum class FocusState { NotFocused = 0, Focused = 1 };
enum class SelectionState { NotSelected = 0, Selected = 1 };
enum class ActiveState { NotActive = 0, Active = 1 };

class Theme {
public:
    // The kit's defaults: every colour key light grey and blue, the default fonts and metrics.
    Theme();

    // The 65 colour keys a theme file must set.
    static const QStringList& colorKeys();

    // A theme from a JSON object holding "meta" and every colour key as #rrggbb or #rrggbbaa;
    // nullopt, with the reason, for anything else.
    static std::optional<Theme> fromJson(const QJsonDocument& document, QString* error = nullptr);
    // A theme file: a regular file of at most kMaxFileSize bytes (resources too).
    static std::optional<Theme> fromFile(const QString& path, QString* error = nullptr);
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    // A colour by key, also the derived "neutralColorTransparent", "primaryColorTransparent"
    // and "backgroundColorMain1Transparent"; an invalid colour for an unknown key.
    QColor color(const QString& key) const;

    QString name;
    QString version;
    QString author;
    QFont fontRegular;
    QFont fontCaption;
    QFont fontH3;
    QFont fontH5;
    int borderWidth = 1;
    int iconExtent = 16;
    int spacing = 8;

private:
    void derive();

    QHash<QString, QColor> m_colors;
};

// The base style: Fusion drawing, the theme's palette and the colour hooks.
class Style : public QProxyStyle {
    Q_OBJECT

public:
    Style();

    const Theme& theme() const { return m_theme; }
    // Installs the theme and repaints every widget.
    void setTheme(const Theme& theme);

    QPalette standardPalette() const override;
    void polish(QWidget* widget) override;
    void polish(QApplication* application) override;
    void polish(QPalette& palette) override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

    static MouseState mouseState(const QStyleOption& option);

    // The colour hooks.
    virtual QColor buttonBackgroundColor(MouseState mouse, ColorRole role, const QWidget* widget) const;
    virtual QColor toolButtonBackgroundColor(MouseState mouse, ColorRole role) const;
    virtual QColor comboBoxTextColor(MouseState mouse, Status status, const QWidget* widget) const;
    virtual QColor listItemBackgroundColor(MouseState mouse, SelectionState selection, FocusState focus,
                                           ActiveState active, const QModelIndex& index, const QWidget* widget) const;
    virtual QColor tabTextColor(MouseState mouse, SelectionState selection, const QStyleOptionTab* tab,
                                const QWidget* widget) const;
    virtual QColor textFieldBackgroundColor(MouseState mouse, Status status) const;
    virtual QColor labelForegroundColor(MouseState mouse, const QWidget* widget) const;
    virtual QColor groupBoxBackgroundColor(MouseState mouse) const;
    virtual QColor frameBorderColor() const;
    virtual QColor switchGrooveColor(MouseState mouse, CheckState check) const;
    virtual QColor switchGrooveBorderColor(MouseState mouse, FocusState focus, CheckState check) const;
    virtual QColor switchHandleColor(MouseState mouse, CheckState check) const;
    virtual Status widgetStatus(const QWidget* widget) const;

private:
    Theme m_theme;
};

// An on-off switch with an optional third, unset state.
class Switch : public QAbstractButton {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);

    void setTristate(bool tristate) { m_tristate = tristate; }
    bool isTristate() const { return m_tristate; }
    Qt::CheckState checkState() const { return m_state; }
    void setCheckState(Qt::CheckState state);
    // Draws a "|" or "O" on the groove.
    void setUseAccessibilitySymbols(bool use);
    bool useAccessibilitySymbols() const { return m_symbols; }

    QSize sizeHint() const override;

signals:
    void checkStateChanged(Qt::CheckState state);

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    bool m_tristate = false;
    bool m_symbols = false;
    Qt::CheckState m_state = Qt::Unchecked;
};

} // namespace kit
