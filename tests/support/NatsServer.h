#pragma once

// A real nats-server with JetStream for bus tests: its own configuration, store and log in a
// folder of the test's own, listening on 127.0.0.1 on a free port, TLS both ways.
//
// The CA for clients of the certificate set signs the server's certificate and is the CA the
// server trusts for clients, as the bus settings' "ca" file is on both ends. Starting again
// after a stop or a kill uses the same port and the same store. The server dies with the test
// process (even when that one crashes), and the destructor stops it.

#include "tests/support/TestCertificates.h"

#include <QProcess>
#include <QString>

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
    CertFiles m_serverCertificate;
    QProcess m_process;
};

} // namespace bvtest
