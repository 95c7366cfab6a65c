#pragma once

#include <QString>
#include <QStringList>

namespace BV::Platform {

// The one folder that holds the stand-ins of macOS command-line tools: "bvcld-stand-ins" in
// /usr/local/libexec under the platform root.
QString standInToolsFolder();

// The folder of refusal programs, "bvcld-refusals" beside the stand-in folder: one program
// for every macOS tool, which prints "<tool>: not available on this platform" on standard
// error and exits with 127.
QString refusalToolsFolder();

// Writes the refusal programs that are missing or changed; true when all are in place.
bool ensureRefusalTools();

// The search path of a child process: the stand-in folder, the refusal folder (made ready
// first), then the inherited path. A shell line that names a macOS tool thus runs its
// stand-in, or its refusal program, never the host's program of that name.
QString childSearchPath(const QString& inheritedPath);

// The file names of the macOS tools.
QStringList macOSToolNames();

// True when the program (a bare name or a path) names a macOS tool, judged by its file name.
// These never run from the host: the host's program of the same name (shutdown, sysctl, ...)
// does something else, or something harmful, when the daemon runs it as root.
bool isMacOSTool(const QString& program);

// The program to start for a program that the system names: a macOS tool's stand-in (which
// may not exist: then the start fails, as on a Mac without that tool), a fixed macOS path
// mapped under the platform root, or the program as it is.
QString resolveProgram(const QString& program);

} // namespace BV::Platform
