#pragma once

#include <QString>

#include <optional>

namespace BV::Platform {

// "/private/var/run/bvcld-console-user" under the platform root: its text, trimmed, is the
// name of the user who owns the console ("loginwindow" while only the login window shows).
QString consoleUserFile();

// The console user of the system configuration store; nullopt when nobody owns the console
// (the file is absent or cannot be read).
std::optional<QString> consoleUser();

} // namespace BV::Platform
