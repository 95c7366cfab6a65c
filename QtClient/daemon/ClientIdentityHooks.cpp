#include "QtClient/daemon/ClientIdentityHooks.h"

#include "QtClient/daemon/MainController.h"
#include "QtClient/settings/PrefManager.h"
#include "core/net/ClientSecurity.h"
#include "core/system/SystemInfoScanner.h"

#include <mutex>

namespace BV {

void connectClientIdentity(PrefManager* settings, ClientSecurity* identity)
{
    ClientSecurity::setSettingsView([settings] {
        const std::lock_guard lock(preferencesMutex());
        ClientSecurity::Settings view;
        if (settings->server.isSet())
            view.server = settings->server.value;
        for (const PrefManager::Booster& booster : settings->boosters) {
            // The booster's port plays no part here.
            if (booster.host.isSet())
                view.boosters.append(booster.host.value);
        }
        view.tickleIntervalSeconds = settings->tickleInterval;
        view.clientName = settings->clientName;
        return view;
    });
    ClientSecurity::setImagingModeSource([] { return MainController::m_IsImagingMode; });
    // The enrolment describes the machine: the system scan, on the caller's thread.
    ClientSecurity::setRecordProvider([] {
        SystemInfoScanner scanner(nullptr);
        return scanner.runScanner();
    });
    QObject::connect(settings, &PrefManager::preferencesChanged, identity, &Security::checkCertificate);
}

} // namespace BV
