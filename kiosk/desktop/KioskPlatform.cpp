#include "kiosk/desktop/KioskPlatform.h"

namespace kiosk {

namespace {

std::optional<bool>& testAnswer()
{
    static std::optional<bool> answer;
    return answer;
}

} // namespace

bool KioskPlatform::isMacOS()
{
    return testAnswer().value_or(true);
}

void KioskPlatform::setIsMacOSForTests(std::optional<bool> isMacOS)
{
    testAnswer() = isMacOS;
}

} // namespace kiosk
