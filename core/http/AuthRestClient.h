#pragma once

// The client of the server's certificate service (path prefix "auth"): the certificate
// authority for clients, signing and enrollment requests, issued and renewed certificates,
// certificate removal, and the administrator-side calls. Each call performs one request and
// returns its NetworkReply unchanged.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

class AuthRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kPathPrefix = "auth";

    static AuthRestClient* instance() { return BV::BVSingleton<AuthRestClient>::instance(); }

    AuthRestClient();
    ~AuthRestClient() override;
};
