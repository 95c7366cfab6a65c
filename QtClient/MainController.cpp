#include "QtClient/MainController.h"

#include <QCoreApplication>

namespace BV {

bool MainController::m_IsImagingMode = false;

QString MainController::installingStatusString()
{
    return QCoreApplication::translate("BV::MainController", "Installing %1");
}

} // namespace BV
