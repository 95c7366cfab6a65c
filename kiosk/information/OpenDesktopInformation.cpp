#include "kiosk/information/OpenDesktopInformation.h"

#include "kiosk/information/DesktopInformationScreen.h"
#include "kiosk/navigation/Navigator.h"
#include "kiosk/widgets/SnackBar.h"

namespace kiosk {

QWidget* openDesktopInformationScreen(QWidget* context)
{
    Navigator* navigator = navigatorFor(context);
    if (!navigator)
        return nullptr;
    auto* page = new DesktopInformationScreen(navigator);
    navigator->push(page, kDesktopInformationRoute);
    return page;
}

} // namespace kiosk
