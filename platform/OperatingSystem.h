#pragma once

#include <QString>

namespace BV::Platform {

// The name of the running operating system as the system's own frameworks report it ("macOS").
// Qt gives no name on Linux, so the stand-in names the platform the daemon is built for.
QString operatingSystemName();

} // namespace BV::Platform
