#include "QtClient/catalog/KioskServer.h"

#include <QMetaType>

KioskServer::KioskServer(BV::Catalog* catalog)
    : m_controller(std::make_unique<KioskServerController>())
    , m_catalog(catalog)
{
    // Carried by the queued connections to and from the listener thread.
    qRegisterMetaType<gpb_kiosk::Request>("gpb_kiosk::Request");
    qRegisterMetaType<gpb_kiosk::ControllerState>("gpb_kiosk::ControllerState");
}

KioskServer::KioskServer(std::unique_ptr<KioskServerController>&& controller)
    : m_controller(std::move(controller))
{
}

KioskServer::~KioskServer()
{
    saveData();
}

void KioskServer::startServer()
{
    if (m_started)
        return;
    m_started = true;
}

void KioskServer::saveData()
{
}
