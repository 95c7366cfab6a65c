#pragma once

// The one way to the device-information page, for the entries that open it (the category
// sidebar's "Device Info").

#include <QString>

class QWidget;

namespace kiosk {

// The page's name on the page stack.
inline const QString kDesktopInformationRoute = QStringLiteral("desktopInformationRoute");

// Pushes a new device-information page on the page stack of the context (the app's stack when
// the context has none) and returns it; null when there is no stack. The page leaves by its Back
// button or when the app returns to the catalogue.
QWidget* openDesktopInformationScreen(QWidget* context = nullptr);

} // namespace kiosk
