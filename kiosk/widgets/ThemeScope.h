#pragma once

// The theme in force for a widget: the one installed on it or on its nearest parent, else the
// light theme of the default primary colour.

#include "kiosk/theme/LightTheme.h"

class QObject;

namespace kiosk {

const KioskTheme& themeOf(const QObject* context);
// Installs the theme for an object and everything below it.
void installTheme(QObject* root, const KioskTheme& theme);

} // namespace kiosk
