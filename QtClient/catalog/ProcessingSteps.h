#pragma once

// The catalog's slots that the main controller's tick and verification cycle drive, and the
// standing of the server connection that decides between them. The catalog implements it and
// registers itself once these steps exist; tests register a recording double. While none is
// registered the tick exchanges nothing, runs no worklist and verifies nothing.

#include "core/foundation/Registered.h"

namespace msg {
class MessagingControllerBase;
}

namespace BV {

class ProcessingSteps : public Registered<ProcessingSteps> {
public:
    virtual ~ProcessingSteps();

    // Catalog: the server exchange when it is due or forced.
    virtual void checkForNewModel(bool force) = 0;
    // Catalog: one pass over the due worklist actions.
    virtual void processWorklist() = 0;
    // Catalog: verifies and heals the active filesets, or only the profile filesets.
    virtual void checkAllFilesets(bool onlyCheckProfiles, bool requestInvInfo, bool forceSend) = 0;
    // Catalog: rebuilds the records of how each configuration profile was installed.
    virtual void updateProfilesInstallType() = 0;

    // Server connection: the start-up state, with the blocker script run once.
    virtual void initServer(bool imagingMode, int lastModelNumber, msg::MessagingControllerBase* bus) = 0;
    // Server connection: the server reports the client archived; the blocker script blocks it;
    // a request is in flight.
    virtual bool isArchived() const = 0;
    virtual bool isBlocked() const = 0;
    virtual bool isRequestInFlight() const = 0;

};

} // namespace BV
