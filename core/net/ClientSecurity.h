#pragma once

// The client identity: the machine's client certificate and the bus settings made from it. It
// registers itself as the bus's client identity, so the bus's message security can follow its
// settings and ask it for a new certificate.

#include "core/bus/ClientIdentity.h"
#include "core/net/Security.h"

class ClientSecurity : public Security, public msg::ClientIdentity {
    Q_OBJECT
public:
    // BV::BVSingleton<ClientSecurity>::instance().
    static ClientSecurity* instance();
    ~ClientSecurity() override;

    QMetaObject::Connection onConfigurationChanged(QObject* context, std::function<void()> slot) override;
    // Starts a new certificate signing request; called when the server reports the client
    // certificate revoked.
    void sendCertificateSigningRequest() override;

protected:
    // The certificate folder; empty means "/private/var/Brevane" (the daemon's case).
    explicit ClientSecurity(const QString& certificateFolder = QString());
};
