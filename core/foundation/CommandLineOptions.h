#pragma once

// What the programs do with their command line beyond their own options: a usage text on
// "--help" or "-h", and a line on standard error for every option they do not know.

#include <QString>
#include <QStringList>

namespace BV::CommandLine {

// Whether an argument after the program's name is "--help" or "-h".
bool asksForHelp(int argc, const char* const* argv);

// The options (arguments beginning with "-") after the program's name that are not known.
QStringList unknownOptions(const QStringList& arguments, const QStringList& known);

// "<program>: ignoring unknown option <option>" on standard error for each unknown option.
void warnOfUnknownOptions(const QString& program, const QStringList& arguments, const QStringList& known);

} // namespace BV::CommandLine
