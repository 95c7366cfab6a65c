#include "kiosk/information/DesktopInformationScreen.h"

namespace kiosk {

DesktopInformationScreen::DesktopInformationScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("DesktopInformationScreen"));
}

} // namespace kiosk
