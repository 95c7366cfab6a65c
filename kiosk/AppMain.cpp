#include "kiosk/AppMain.h"

#include "kiosk/log/KioskLog.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>

namespace {

// The daemon's default debugLevel, until its settings are read.
constexpr int kDefaultDebugLevel = 10;

// A flag given with two leading dashes or with one, anywhere in the arguments.
bool hasFlag(const QStringList& arguments, const QString& name)
{
    return arguments.contains(QStringLiteral("--") + name) || arguments.contains(QLatin1Char('-') + name);
}

// Ends logging, waiting for it, and gives the exit code back to the shell.
int exitApp(int code)
{
    kiosk::quitLogging().waitForFinished();
    return code;
}

} // namespace

int bvKioskAppMain(int argc, char** argv)
{
    std::unique_ptr<QCoreApplication> ownApplication;
    if (!QCoreApplication::instance())
        ownApplication = std::make_unique<QCoreApplication>(argc, argv);

    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(QString::fromLocal8Bit(argv[index]));

    const bool silent = hasFlag(arguments, QStringLiteral("silent"));
    kiosk::setupLoggingToFile(kDefaultDebugLevel, silent);
    return exitApp(0);
}
