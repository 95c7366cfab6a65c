#pragma once

#include <QString>

// The text without its UTF-16 code units below U+0020 and without U+007F; logs the result at
// DEBUG when something was removed.
QString deleteControlCodes(const QString& text);
