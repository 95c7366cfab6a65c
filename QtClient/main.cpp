#include "core/foundation/DLog.h"
#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QThread>

int main(int argc, char* argv[])
{
    QCoreApplication::setApplicationName(QStringLiteral("Brevane Client"));
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    QCoreApplication app(argc, argv);

    const QStringList arguments = QCoreApplication::arguments();
    const bool consoleEcho = arguments.contains(QStringLiteral("-console"))
        || arguments.contains(QStringLiteral("--console"));

    dlog_init(BV::Platform::path(QStringLiteral("/private/var/log/bvcld.log")), INFO, consoleEcho, "CLIENT");
    return 0;
}
