#pragma once

// Guarding the daemon as a process: shell command lines whose output the caller wants.

#include <QString>

namespace BV {

// What the command line printed on its standard output, run by "/bin/sh -c" with the daemon's
// environment and working folder; the empty text when it did not finish within 5 s or could
// not start. The exit status and the standard error are not looked at.
QString executeShellScript(const QString& script);

} // namespace BV
