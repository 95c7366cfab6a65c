#pragma once

// What the local servers ask of the catalog above them: whether the server lets this client
// collect user data (the kiosk server keeps the user logins only then) and the kiosk server the
// catalog owns (the location source of the inventory serves on it). The catalog implements it;
// the first catalog also registers itself. Tests give a double.

#include "core/foundation/Registered.h"

class KioskServer;

namespace BV {

class LocalServerNeighbours : public Registered<LocalServerNeighbours> {
public:
    virtual ~LocalServerNeighbours();

    // Catalog: its server connection exists and allows user data to be collected.
    virtual bool allowedUserDataCollection() const = 0;
    // Catalog: the kiosk server it owns.
    virtual KioskServer& kioskServer() = 0;
};

} // namespace BV
