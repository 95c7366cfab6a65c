#include "kiosk/theme/CustomColors.h"

#include <algorithm>
#include <cmath>

namespace kiosk {

QColor lerpColor(const QColor& a, const QColor& b, double t)
{
    const auto channel = [t](int from, int to) {
        return std::clamp(static_cast<int>(std::lround(from + (to - from) * t)), 0, 255);
    };
    return QColor(channel(a.red(), b.red()), channel(a.green(), b.green()), channel(a.blue(), b.blue()),
                  channel(a.alpha(), b.alpha()));
}

CustomColors CustomColors::lerp(const CustomColors* other, double t) const
{
    if (!other)
        return *this;
    CustomColors result;
    for (auto member : { &CustomColors::warningBackground, &CustomColors::warning, &CustomColors::warningIcon,
                         &CustomColors::warningBorder, &CustomColors::darkSurface, &CustomColors::alert,
                         &CustomColors::success, &CustomColors::successBackground, &CustomColors::errorBackground,
                         &CustomColors::textDark, &CustomColors::lightSurface, &CustomColors::mutedGrey,
                         &CustomColors::shimmerBase, &CustomColors::shimmerHighlight })
        result.*member = lerpColor(this->*member, other->*member, t);
    return result;
}

} // namespace kiosk
