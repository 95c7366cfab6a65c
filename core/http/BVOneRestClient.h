#pragma once

// The client of the server's web API for devices and the kiosk (no path prefix). The daemon
// configures it from the MDM server settings; the kiosk reads and the rollout report come with
// the kiosk and remote-control work.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

class BVOneRestClient : public DjangoRestClient {
public:
    static BVOneRestClient* instance() { return BV::BVSingleton<BVOneRestClient>::instance(); }

    // No host and port until configured.
    BVOneRestClient();
    ~BVOneRestClient() override;
};
