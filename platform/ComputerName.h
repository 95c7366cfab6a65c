#pragma once

#include <QString>

namespace BV::Platform {

// "/Library/Preferences/SystemConfiguration/bvcld-computer-name" under the platform root:
// its text, trimmed, is the computer name.
QString computerNameFile();

// The computer name: the text of computerNameFile() when that file exists (empty when the
// file is), else the host name; empty when there is none.
QString computerName();

} // namespace BV::Platform
