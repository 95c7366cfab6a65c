#pragma once

// What the bus benches share: a nats-server with the fake server side of the bus, and the
// client's connection settings for it.

#include "core/bus/Subjects.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/NatsServer.h"
#include "tests/support/TestEnvironment.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QString>

#include <cstdio>
#include <memory>

namespace bench {

// The server's CA and host name, the client's certificate and key.
inline gpb_server::NatsConfiguration busConfiguration(const bvtest::NatsServer& server, const bvtest::CertFiles& client)
{
    gpb_server::NatsConfiguration configuration;
    configuration.add_servers(server.url().toStdString());
    configuration.set_connection_name("Brevane Client bench");
    configuration.set_ca(bvtest::readFile(server.caPath()).toStdString());
    configuration.set_expected_hostname(msg::kBoosterOrServerHostname.toStdString());
    configuration.set_client_certificate(client.certPem().toStdString());
    configuration.set_client_private_key(client.keyPem().toStdString());
    return configuration;
}

// The certificates, the server and the fake server side with its public key published, in the
// folder.
struct BusPeers {
    explicit BusPeers(const QString& folder)
        : certificates(folder + QStringLiteral("/certs"))
        , client(bvtest::busClientCertificate(certificates))
        , server(certificates, folder + QStringLiteral("/nats"))
    {
    }

    // False after a line on standard error.
    bool start()
    {
        if (!server.start()) {
            std::fprintf(stderr, "nats-server did not start\n");
            return false;
        }
        fake = std::make_unique<bvtest::FakeBusServer>(server, client, client.certPem());
        if (!fake->isReady() || !fake->publishPublicKey()) {
            std::fprintf(stderr, "the fake server side is not ready\n");
            return false;
        }
        return true;
    }

    bvtest::TestCertificates certificates;
    bvtest::CertFiles client;
    bvtest::NatsServer server;
    std::unique_ptr<bvtest::FakeBusServer> fake;
};

} // namespace bench
