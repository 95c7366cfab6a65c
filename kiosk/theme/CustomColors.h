#pragma once

// The fixed palette the kiosk's screens use beside the theme's colour scheme.

#include <QColor>

namespace kiosk {

struct CustomColors {
    QColor warningBackground = QColor::fromRgba(0xFFFEFBE8);
    QColor warning = QColor::fromRgba(0xFFEFAF41);
    // The warning sign: a darker amber than warning, at 3:1 or more on warningBackground and on
    // the surface.
    QColor warningIcon = QColor::fromRgba(0xFFA86F12);
    QColor warningBorder = QColor::fromRgba(0xFFFBE59A);
    QColor darkSurface = QColor::fromRgba(0xFF383838);
    QColor alert = QColor::fromRgba(0xFFD9072B);
    QColor success = QColor::fromRgba(0xFF7ED321);
    QColor successBackground = QColor::fromRgba(0xFFEDFADF);
    QColor errorBackground = QColor::fromRgba(0xFFFEE1E6);
    QColor textDark = QColor::fromRgba(0xFF1F1F1F);
    QColor lightSurface = QColor::fromRgba(0xFFF6F6F6);
    QColor mutedGrey = QColor::fromRgba(0xFFC3C3C3);
    QColor shimmerBase = QColor::fromRgba(0xFFF1F1F1);
    QColor shimmerHighlight = QColor::fromRgba(0xFFECECEC);

    // Each colour interpolated linearly towards other's at t (0 this, 1 other); without other,
    // this palette unchanged.
    CustomColors lerp(const CustomColors* other, double t) const;

    bool operator==(const CustomColors&) const = default;
};

// The colour between a and b at t, each channel (alpha too) interpolated and rounded.
QColor lerpColor(const QColor& a, const QColor& b, double t);

} // namespace kiosk
