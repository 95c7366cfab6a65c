#pragma once

// A real nats-server with JetStream for bus tests: its own configuration, store and log in a
// folder of the test's own, listening on 127.0.0.1 on a free port, TLS both ways.
//
// The CA for clients of the certificate set signs the server's certificate and is the CA the
// server trusts for clients, as the bus settings' "ca" file is on both ends. Starting again
// after a stop or a kill uses the same port and the same store. The server dies with the test
// process (even when that one crashes), and the destructor stops it.
//
// A node of a cluster also listens for routes from the other nodes and dials theirs; a node with
// monitoring answers the HTTP endpoints (/connz, /healthz) on a port of its own.

#include "tests/support/TestCertificates.h"

#include <QProcess>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace bvtest {

// The common name of the bus test clients' certificates: a machine fingerprint.
inline const QString kTestClientFingerprint = QStringLiteral("3f786850e387550fdab836ed7e6dc881de23001b");

// Under the CA for clients: the bus servers' host name, "localhost" and 127.0.0.1.
CertFiles busServerCertificate(TestCertificates& certificates);
// Under the CA for clients: the fingerprint as common name, the clients' bus host name as DNS name.
CertFiles busClientCertificate(TestCertificates& certificates, const QString& fingerprint = kTestClientFingerprint);

class NatsServer {
public:
    // `folder` holds the configuration, the JetStream store and the log. Port 0 takes a free one
    // at the first start.
    NatsServer(TestCertificates& certificates, const QString& folder, quint16 port = 0);
    ~NatsServer();

    NatsServer(const NatsServer&) = delete;
    NatsServer& operator=(const NatsServer&) = delete;

    // Starts the server and waits until it accepts connections; false (with the log printed)
    // when it does not come up. Again after stop or kill: the same port, the same store.
    bool start();
    // SIGTERM, then SIGKILL when it has not ended after 5 s. Also ends a paused server.
    void stop();
    // SIGKILL: no clean shutdown.
    void kill();
    // Kill and start again.
    bool restart();
    // SIGSTOP and SIGCONT: the server keeps its connections but answers nothing.
    void pause();
    void resume();

    // Before the first start: the node joins the cluster of the name, takes routes on
    // `routePort` and dials the other nodes' route ports.
    void joinCluster(const QString& name, quint16 routePort, const QList<quint16>& peerRoutePorts);
    // Before the first start: the HTTP monitoring endpoint on 127.0.0.1 (0 takes a free port).
    void enableMonitoring(quint16 port = 0);
    quint16 monitorPort() const { return m_monitorPort; }
    // The body of a monitoring endpoint ("/connz?limit=5000"); empty when it does not answer.
    QByteArray monitor(const QString& pathAndQuery) const;

    bool isRunning() const;
    qint64 pid() const; // 0 when not running
    quint16 port() const { return m_port; }
    QString url() const; // "tls://127.0.0.1:<port>"
    QString folder() const { return m_folder; }
    QString storeDir() const { return m_folder; }
    QString logPath() const;
    QString caPath() const;
    const CertFiles& serverCertificate() const { return m_serverCertificate; }

private:
    bool writeConfiguration();
    bool acceptsConnections() const;

    TestCertificates& m_certificates;
    QString m_folder;
    quint16 m_port = 0;
    QString m_clusterName;
    quint16 m_routePort = 0;
    QList<quint16> m_peerRoutePorts;
    bool m_monitoring = false;
    quint16 m_monitorPort = 0;
    CertFiles m_serverCertificate;
    QProcess m_process;
};

// Nodes of one cluster with JetStream, routes between every pair, each with monitoring, in
// folders "node1".. below the folder.
class NatsCluster {
public:
    NatsCluster(TestCertificates& certificates, const QString& folder, int nodes = 3);

    // Starts every node and waits until each reports JetStream healthy.
    bool start();
    // Waits until the node's JetStream is healthy again (after a restart).
    bool waitUntilHealthy(int index) const;
    NatsServer& node(int index) { return *m_nodes.at(index); }
    const NatsServer& node(int index) const { return *m_nodes.at(index); }
    int size() const { return static_cast<int>(m_nodes.size()); }
    // The nodes' URLs in their order.
    QStringList urls() const;

private:
    std::vector<std::unique_ptr<NatsServer>> m_nodes;
};

} // namespace bvtest
