#pragma once

// Small probes of the machine the daemon runs on.

#include <QString>

namespace BV {

// The locale of the global defaults without its modifiers (language and region, such as
// en_US); empty under unit testing or when nothing is printed.
QString defaultsLocale();

} // namespace BV
