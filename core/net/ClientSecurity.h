#pragma once

// The client identity: the machine's client certificate and the bus settings made from it. It
// registers itself as the bus's client identity, so the bus's message security can follow its
// settings and ask it for a new certificate.

#include "core/bus/ClientIdentity.h"
#include "core/net/Security.h"

#include <atomic>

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

    // The port of the certificate service; the MDM server settings overwrite it with their
    // server_ssl_port whenever they arrive.
    std::atomic<quint16> certificateServicePort { 20443 };

protected:
    // The certificate folder; empty means "/private/var/Brevane" (the daemon's case).
    explicit ClientSecurity(const QString& certificateFolder = QString());
};
