#include "QtClient/filesets/ControllerServices.h"

#include <QCoreApplication>

namespace BV {

namespace {

// The texts keep the main controller's translation context.
QString translated(const char* text)
{
    return QCoreApplication::translate("BV::MainController", text);
}

} // namespace

ControllerServices::~ControllerServices() = default;

void ControllerServices::reportKioskAppRequest(KioskAppRequest)
{
}

QString ControllerServices::runningStatusString()
{
    static const QString text = translated("Running...");
    return text;
}

QString ControllerServices::archivedStatusString()
{
    return translated("Client is archived.");
}

QString ControllerServices::installingStatusString()
{
    return translated("Installing %1");
}

QString ControllerServices::blockStatusString()
{
    return translated("Blocked by local restriction");
}

} // namespace BV
