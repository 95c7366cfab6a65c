#pragma once

// The kiosk's light theme, built around the primary colour of the UI settings: the colour
// scheme (the seed's tones for the roles the fixed colours leave open), the font and text
// sizes, the looks of the controls, and the fixed palette CustomColors.

#include "kiosk/theme/CustomColors.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>

namespace kiosk {

struct ColorScheme {
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor inversePrimary;
    QColor secondary;
    QColor onSecondary;
    QColor tertiary;
    QColor onTertiary;
    QColor error;
    QColor onError;
    QColor surface;
    QColor surfaceContainerHigh;
    QColor onSurface;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    // None: invalid.
    QColor surfaceTint;

    bool operator==(const ColorScheme&) const = default;
};

struct ButtonStyle {
    QColor background;
    QColor disabledBackground;
    QColor foreground;
    QColor disabledForeground;
    double elevation = 0;
    int cornerRadius = 0;

    bool operator==(const ButtonStyle&) const = default;
};

struct TextSizes {
    int titleLarge = 18;
    int titleMedium = 16;
    int bodyLarge = 16;
    int bodyMedium = 14;
    int bodySmall = 12;
    int labelLarge = 16;

    bool operator==(const TextSizes&) const = default;
};

struct KioskTheme {
    // The family the kiosk asks for; where it is not installed the system's sans serif stands in.
    static inline const QString kFontFamily = QStringLiteral("IBMPlexSans");

    ColorScheme colorScheme;
    QColor scaffoldBackground;
    TextSizes textSizes;
    ButtonStyle elevatedButton;
    QColor floatingActionButtonBackground;
    int floatingActionButtonCornerRadius = 50;
    QColor tabSelectedLabel;
    QColor tabUnselectedLabel;
    QColor progressIndicator;
    QColor appBarBackground;
    QColor appBarForeground;
    double appBarElevation = 0;
    double appBarScrolledUnderElevation = 0;
    QColor bottomSheetBackground;
    bool bottomSheetOutline = false;
    int dialogCornerRadius = 8;
    CustomColors customColors;

    // The theme's font at a pixel size.
    QFont font(int pixelSize) const;
    // The colour scheme as a widget palette.
    QPalette palette() const;

    bool operator==(const KioskTheme&) const = default;
};

// Whether text on this colour should be light: the colour is judged dark by its relative
// luminance.
bool isDarkColor(const QColor& color);

// The contrast of two opaque colours by their relative luminances, from 1 (alike) to 21 (black
// on white).
double contrastRatio(const QColor& a, const QColor& b);

// The colour of the seed's hue and saturation at a tone (0 black, 1 white); the saturation can
// be scaled down for the neutral roles.
QColor toneOf(const QColor& seed, double tone, double saturationScale = 1.0);

class LightTheme {
public:
    explicit LightTheme(QColor primaryColor);

    const QColor& primaryColor() const { return m_primaryColor; }
    KioskTheme theme() const;

private:
    QColor m_primaryColor;
};

} // namespace kiosk
