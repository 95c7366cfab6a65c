#pragma once

// How one outgoing TLS link is made and trusted: TLS on or off, the TLS configuration (the client's
// identity and the CAs it trusts), the callback that decides which certificate errors the link
// tolerates, and an optional pinned certificate chain.

#include <QList>
#include <QSslConfiguration>
#include <QSslError>

#include <functional>

namespace BV {

class SslSocket;

// Called from the socket's sslErrors signal (and once with an empty list when a handshake ends
// without errors). Ignoring the errors on the socket lets the handshake go on.
using SslErrorCallback = std::function<void(SslSocket* socket, const QList<QSslError>& errors)>;

class ClientSecurityContext {
public:
    // With TLS the configuration starts as the process default; without, it is empty.
    explicit ClientSecurityContext(bool useTls = true, SslErrorCallback callback = {});

    // Trusts exactly the chain's first certificate: it becomes the only CA certificate, peers are
    // verified, and the callback accepts only a peer presenting that certificate.
    void pinCertificateChain(const QList<QSslCertificate>& chain);
    // The first certificate of the pinned chain; null when nothing is pinned.
    QSslCertificate certificate() const;

    bool useTls = true;
    // Nothing in the system sets it.
    bool processEventsDuringHandshake = false;
    QSslConfiguration sslConfiguration;
    SslErrorCallback sslErrorCallback;
    QList<QSslCertificate> pinnedChain;
};

// Links to the management server. The peer's own certificate among the configuration's CAs passes
// whatever the errors; a lone host-name mismatch passes only for a chain that goes to a CA of the
// trust-store folder or to a CA for clients; anything else fails with a FATAL line per error.
void sslServerErrorCallback(SslSocket* socket, const QList<QSslError>& errors);
// Links to boosters. A revoked certificate fails first of all; host-name mismatches alone pass
// only for a certificate that names the serving nodes' host name.
void boosterSSLErrorCallback(SslSocket* socket, const QList<QSslError>& errors);

} // namespace BV
