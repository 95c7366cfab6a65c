#pragma once

// The client identity as the bus sees it. The identity itself (ClientSecurity) lives above the
// bus and registers a provider of its singleton; the bus asks for it only through here.

class Security;

namespace msg {

class ClientIdentity {
public:
    virtual ~ClientIdentity() = default;

    // The object whose Security::onMessagingConfigurationChanged announces new bus settings.
    virtual Security* identitySignals() = 0;
    // Starts a new certificate signing request (the server reported the certificate revoked).
    virtual void sendCertificateSigningRequest() = 0;
};

using ClientIdentityProvider = ClientIdentity* (*)();

// Registered once by the identity's own code; a later registration replaces the earlier one.
void setClientIdentityProvider(ClientIdentityProvider provider);
// The registered provider's identity; null when none is registered.
ClientIdentity* clientIdentity();

} // namespace msg
