#include "core/foundation/CommandLineOptions.h"


#include <cstdio>
#include <cstring>

namespace BV::CommandLine {

bool asksForHelp(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

QStringList unknownOptions(const QStringList& arguments, const QStringList& known)
{
    QStringList unknown;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument.startsWith(QLatin1Char('-')) && argument != QLatin1String("-") && !known.contains(argument))
            unknown.append(argument);
    }
    return unknown;
}

void warnOfUnknownOptions(const QString& program, const QStringList& arguments, const QStringList& known)
{
    for (const QString& option : unknownOptions(arguments, known)) {
        const QByteArray line = (program + QStringLiteral(": ignoring unknown option ") + option).toLocal8Bit();
        std::fprintf(stderr, "%s\n", line.constData());
    }
    std::fflush(stderr);
}

} // namespace BV::CommandLine
