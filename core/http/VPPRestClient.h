#pragma once

// The client of the server's volume-purchase licence service (path prefix "api/vppv2"). The
// daemon configures it from the MDM server settings; the licence calls come with the catalog's
// volume-purchase work.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

class VPPRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kPathPrefix = "api/vppv2";

    static VPPRestClient* instance() { return BV::BVSingleton<VPPRestClient>::instance(); }

    // No host and port until configured.
    VPPRestClient();
    ~VPPRestClient() override;
};
