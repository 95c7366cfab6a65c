#include "kiosk/AppMain.h"

#include "kiosk/app/KioskMain.h"

#include <QApplication>

QWidget* bvKioskAppMain(kiosk::KioskHost* host)
{
    if (!host || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    return kiosk::kioskMain(host);
}
