#pragma once

// The client identity as the bus sees it. The identity itself (ClientSecurity) lives above the
// bus and registers a provider of its singleton; the bus asks for it only through here.

#include <QMetaObject>

#include <functional>

class QObject;

namespace msg {

class ClientIdentity {
public:
    virtual ~ClientIdentity() = default;

    // Runs `slot` queued in `context`'s thread whenever the identity announces new bus
    // settings; the connection ends with `context`.
    virtual QMetaObject::Connection onConfigurationChanged(QObject* context, std::function<void()> slot) = 0;
    // Starts a new certificate signing request (the server reported the certificate revoked);
    // true when a certificate came back and was accepted.
    virtual bool sendCertificateSigningRequest() = 0;
};

using ClientIdentityProvider = ClientIdentity* (*)();

// Registered once by the identity's own code; a later registration replaces the earlier one.
void setClientIdentityProvider(ClientIdentityProvider provider);
// The registered provider's identity; null when none is registered.
ClientIdentity* clientIdentity();

} // namespace msg
