#include "kiosk/theme/LightTheme.h"

#include <algorithm>
#include <cmath>

namespace kiosk {

namespace {

const QColor kSecondary = QColor::fromRgba(0xFF858585);
const QColor kError = QColor::fromRgba(0xFFD9072B);
const QColor kTertiary = QColor::fromRgba(0xFFE2DDDD);
const QColor kSurface = QColor::fromRgba(0xFFFAFAFA);
const QColor kBlack = QColor::fromRgba(0xFF000000);
const QColor kWhite = QColor::fromRgba(0xFFFFFFFF);

double linearChannel(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double relativeLuminance(const QColor& color)
{
    return 0.2126 * linearChannel(color.redF()) + 0.7152 * linearChannel(color.greenF())
        + 0.0722 * linearChannel(color.blueF());
}

QColor onColor(const QColor& background)
{
    return isDarkColor(background) ? kWhite : kBlack;
}

} // namespace

bool isDarkColor(const QColor& color)
{
    const double luminance = relativeLuminance(color);
    return (luminance + 0.05) * (luminance + 0.05) <= 0.15;
}

double contrastRatio(const QColor& a, const QColor& b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor toneOf(const QColor& seed, double tone, double saturationScale)
{
    const QColor hsl = seed.toHsl();
    // A grey seed has no hue.
    const float hue = hsl.hslHueF() < 0 ? 0.0f : hsl.hslHueF();
    const double saturation = std::clamp(hsl.hslSaturationF() * saturationScale, 0.0, 1.0);
    return QColor::fromHslF(hue, static_cast<float>(saturation), static_cast<float>(std::clamp(tone, 0.0, 1.0)))
        .toRgb();
}

QFont KioskTheme::font(int pixelSize) const
{
    QFont font;
    font.setFamilies({ kFontFamily, QStringLiteral("sans-serif") });
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    return font;
}

QPalette KioskTheme::palette() const
{
    QPalette palette;
    palette.setColor(QPalette::Window, scaffoldBackground);
    palette.setColor(QPalette::WindowText, colorScheme.onSurface);
    palette.setColor(QPalette::Base, colorScheme.surface);
    palette.setColor(QPalette::AlternateBase, customColors.lightSurface);
    palette.setColor(QPalette::Text, colorScheme.onSurface);
    palette.setColor(QPalette::Button, elevatedButton.background);
    palette.setColor(QPalette::ButtonText, elevatedButton.foreground);
    palette.setColor(QPalette::Highlight, colorScheme.primary);
    palette.setColor(QPalette::HighlightedText, colorScheme.onPrimary);
    palette.setColor(QPalette::Link, colorScheme.primary);
    palette.setColor(QPalette::PlaceholderText, colorScheme.onSurfaceVariant);
    palette.setColor(QPalette::ToolTipBase, customColors.darkSurface);
    palette.setColor(QPalette::ToolTipText, kWhite);
    palette.setColor(QPalette::Disabled, QPalette::Button, elevatedButton.disabledBackground);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, elevatedButton.disabledForeground);
    palette.setColor(QPalette::Disabled, QPalette::Text, colorScheme.secondary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, colorScheme.secondary);
    return palette;
}

LightTheme::LightTheme(QColor primaryColor)
    : m_primaryColor(std::move(primaryColor))
{
}

KioskTheme LightTheme::theme() const
{
    KioskTheme theme;
    ColorScheme& scheme = theme.colorScheme;
    // The fixed roles as given; the others in the seed's tones, the neutral ones nearly grey.
    scheme.primary = m_primaryColor;
    scheme.onPrimary = onColor(m_primaryColor);
    scheme.primaryContainer = toneOf(m_primaryColor, 0.90);
    scheme.onPrimaryContainer = toneOf(m_primaryColor, 0.10);
    scheme.inversePrimary = toneOf(m_primaryColor, 0.80);
    scheme.secondary = kSecondary;
    scheme.onSecondary = onColor(kSecondary);
    scheme.tertiary = kTertiary;
    scheme.onTertiary = onColor(kTertiary);
    scheme.error = kError;
    scheme.onError = onColor(kError);
    scheme.surface = kSurface;
    scheme.surfaceContainerHigh = kSurface;
    scheme.onSurface = toneOf(m_primaryColor, 0.10, 0.08);
    scheme.onSurfaceVariant = toneOf(m_primaryColor, 0.30, 0.16);
    scheme.outline = toneOf(m_primaryColor, 0.50, 0.16);
    scheme.outlineVariant = toneOf(m_primaryColor, 0.80, 0.16);
    scheme.surfaceTint = QColor();

    theme.scaffoldBackground = kSurface;
    theme.elevatedButton = ButtonStyle { m_primaryColor, kTertiary, onColor(m_primaryColor), kSecondary, 0, 8 };
    theme.floatingActionButtonBackground = kSecondary;
    theme.floatingActionButtonCornerRadius = 50;
    theme.tabSelectedLabel = m_primaryColor;
    theme.tabUnselectedLabel = kBlack;
    theme.progressIndicator = m_primaryColor;
    theme.appBarBackground = kSurface;
    theme.appBarForeground = kBlack;
    theme.bottomSheetBackground = kSurface;
    theme.bottomSheetOutline = false;
    theme.dialogCornerRadius = 8;
    return theme;
}

} // namespace kiosk
