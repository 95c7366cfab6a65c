#pragma once

#include <QString>

namespace BV::Platform {

// The one folder that holds the stand-ins of macOS command-line tools: "bvcld-stand-ins" in
// /usr/local/libexec under the platform root.
QString standInToolsFolder();

// True when the program (a bare name or a path) names a macOS tool, judged by its file name.
// These never run from the host: the host's program of the same name (shutdown, sysctl, ...)
// does something else, or something harmful, when the daemon runs it as root.
bool isMacOSTool(const QString& program);

// The program to start for a program that the system names: a macOS tool's stand-in (which
// may not exist: then the start fails, as on a Mac without that tool), a fixed macOS path
// mapped under the platform root, or the program as it is.
QString resolveProgram(const QString& program);

} // namespace BV::Platform
