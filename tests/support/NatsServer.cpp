#include "tests/support/NatsServer.h"

#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "tests/support/EventLoop.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <sys/prctl.h>

namespace bvtest {

namespace {

constexpr int kStopWaitMs = 5000;

QString natsServerProgram()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("nats-server"));
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(QStringLiteral("nats-server"),
                                          { QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin") });
}

// The bus library's threads end after the last test, as the daemon ends them before it returns:
// left running, they race the program's exit handlers and can corrupt the heap.
class CloseBusLibrary : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (!msg::nats::MessagingController::closeLibrary(std::chrono::seconds(5)))
            std::fprintf(stderr, "The bus library did not close within 5 s.\n");
    }
};

[[maybe_unused]] ::testing::Environment* const g_closeBusLibrary =
    ::testing::AddGlobalTestEnvironment(new CloseBusLibrary);

} // namespace

CertFiles busServerCertificate(TestCertificates& certificates)
{
    IssueOptions options;
    options.commonName = msg::kBoosterOrServerHostname;
    options.dnsNames = { msg::kBoosterOrServerHostname, QStringLiteral("localhost") };
    options.ipAddresses = { QStringLiteral("127.0.0.1") };
    return certificates.issue(certificates.clientCa(), options);
}

CertFiles busClientCertificate(TestCertificates& certificates, const QString& fingerprint)
{
    IssueOptions options;
    options.commonName = fingerprint;
    options.dnsNames = { msg::kValidClientHostNames().at(1) };
    return certificates.issue(certificates.clientCa(), options);
}

NatsServer::NatsServer(TestCertificates& certificates, const QString& folder, quint16 port)
    : m_certificates(certificates)
    , m_folder(QDir(folder).absolutePath())
    , m_port(port)
{
    QDir().mkpath(m_folder);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setStandardOutputFile(logPath(), QIODevice::Append);
    // A crashed test leaves no server behind.
    m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

NatsServer::~NatsServer()
{
    stop();
}

QString NatsServer::url() const
{
    return QStringLiteral("tls://127.0.0.1:%1").arg(m_port);
}

QString NatsServer::logPath() const
{
    return m_folder + QStringLiteral("/nats-server.log");
}

QString NatsServer::caPath() const
{
    const AuthorityPtr ca = m_certificates.clientCa();
    return ca ? ca->files.certPath : QString();
}

bool NatsServer::writeConfiguration()
{
    if (m_serverCertificate.isNull())
        m_serverCertificate = busServerCertificate(m_certificates);
    if (m_serverCertificate.isNull() || caPath().isEmpty())
        return false;
    QString configuration = QStringLiteral(
                                      "listen: \"127.0.0.1:%1\"\n"
                                      "server_name: \"bvtest_%1\"\n"
                                      // The server's bus carries log tails of 2 MiB.
                                      "max_payload: 8MB\n"
                                      "tls {\n"
                                      "  cert_file: \"%2\"\n"
                                      "  key_file: \"%3\"\n"
                                      "  ca_file: \"%4\"\n"
                                      "  verify: true\n"
                                      "  timeout: 5\n"
                                      "}\n"
                                      "jetstream {\n"
                                      "  store_dir: \"%5\"\n"
                                      "  domain: server\n"
                                      "  max_memory_store: 64MB\n"
                                      "  max_file_store: 256MB\n"
                                      "}\n")
                                      .arg(QString::number(m_port), m_serverCertificate.certPath,
                                           m_serverCertificate.keyPath, caPath(), m_folder);
    if (!m_clusterName.isEmpty()) {
        QStringList routes;
        for (const quint16 peer : m_peerRoutePorts)
            routes.append(QStringLiteral("\"nats-route://127.0.0.1:%1\"").arg(peer));
        configuration += QStringLiteral("cluster {\n  name: \"%1\"\n  listen: \"127.0.0.1:%2\"\n  routes: [%3]\n}\n")
                             .arg(m_clusterName, QString::number(m_routePort), routes.join(QStringLiteral(", ")));
    }
    if (m_monitoring)
        configuration += QStringLiteral("http: \"127.0.0.1:%1\"\n").arg(m_monitorPort);
    return writeFile(m_folder + QStringLiteral("/nats-server.conf"), configuration.toUtf8());
}

bool NatsServer::acceptsConnections() const
{
    // The server greets every new connection with its INFO line before any TLS.
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_port);
    if (!socket.waitForConnected(500))
        return false;
    while (socket.bytesAvailable() < 5 && socket.waitForReadyRead(500)) {
    }
    return socket.peek(5) == "INFO ";
}

bool NatsServer::start()
{
    if (isRunning())
        return true;
    if (m_port == 0)
        m_port = freeLoopbackPort();
    if (m_monitoring && m_monitorPort == 0)
        m_monitorPort = freeLoopbackPort();
    const QString program = natsServerProgram();
    if (m_port == 0 || program.isEmpty() || !writeConfiguration())
        return false;
    m_process.start(program, { QStringLiteral("-c"), m_folder + QStringLiteral("/nats-server.conf") });
    if (!m_process.waitForStarted(kStopWaitMs))
        return false;
    const bool up = runEventLoopUntil([this] { return !isRunning() || acceptsConnections(); }) && isRunning();
    if (!up) {
        qWarning("nats-server on port %u did not come up:\n%s", m_port, readFile(logPath()).constData());
        kill();
    }
    return up;
}

void NatsServer::stop()
{
    if (!isRunning())
        return;
    ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
    m_process.terminate();
    if (!m_process.waitForFinished(kStopWaitMs))
        kill();
}

void NatsServer::kill()
{
    if (!isRunning())
        return;
    m_process.kill();
    m_process.waitForFinished(kStopWaitMs);
}

bool NatsServer::restart()
{
    kill();
    return start();
}

void NatsServer::pause()
{
    if (!isRunning())
        return;
    const pid_t pid = static_cast<pid_t>(m_process.processId());
    ::kill(pid, SIGSTOP);
    // The signal takes effect asynchronously: until the server is seen stopped it may still
    // answer what a test sends right after pausing it.
    const QString statPath = QStringLiteral("/proc/%1/stat").arg(pid);
    for (int round = 0; round < 500; ++round) {
        QFile stat(statPath);
        if (!stat.open(QIODevice::ReadOnly))
            return;
        const QByteArray line = stat.readAll();
        const qsizetype afterName = line.lastIndexOf(')');
        if (afterName < 0 || afterName + 2 >= line.size() || line.at(afterName + 2) == 'T')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void NatsServer::resume()
{
    if (isRunning())
        ::kill(static_cast<pid_t>(m_process.processId()), SIGCONT);
}

void NatsServer::joinCluster(const QString& name, quint16 routePort, const QList<quint16>& peerRoutePorts)
{
    m_clusterName = name;
    m_routePort = routePort;
    m_peerRoutePorts = peerRoutePorts;
}

void NatsServer::enableMonitoring(quint16 port)
{
    m_monitoring = true;
    m_monitorPort = port;
}

QByteArray NatsServer::monitor(const QString& pathAndQuery) const
{
    if (!m_monitoring || m_monitorPort == 0)
        return {};
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, m_monitorPort);
    if (!socket.waitForConnected(2000))
        return {};
    socket.write("GET " + pathAndQuery.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
        answer += socket.readAll();
    answer += socket.readAll();
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.") || bodyStart < 0)
        return {};
    return answer.mid(bodyStart + 4);
}

NatsCluster::NatsCluster(TestCertificates& certificates, const QString& folder, int nodes)
{
    QList<quint16> routePorts;
    for (int index = 0; index < nodes; ++index) {
        routePorts.append(freeLoopbackPort());
        m_nodes.push_back(std::make_unique<NatsServer>(
            certificates, QDir(folder).filePath(QStringLiteral("node%1").arg(index + 1))));
    }
    for (int index = 0; index < nodes; ++index) {
        QList<quint16> peers = routePorts;
        peers.removeAt(index);
        m_nodes.at(index)->joinCluster(QStringLiteral("bvtest"), routePorts.at(index), peers);
        m_nodes.at(index)->enableMonitoring();
    }
}

bool NatsCluster::start()
{
    for (const std::unique_ptr<NatsServer>& node : m_nodes) {
        if (!node->start())
            return false;
    }
    for (int index = 0; index < size(); ++index) {
        if (!waitUntilHealthy(index))
            return false;
    }
    return true;
}

bool NatsCluster::waitUntilHealthy(int index) const
{
    const NatsServer& server = node(index);
    const bool healthy = runEventLoopUntil([&server] {
        return !server.isRunning() || server.monitor(QStringLiteral("/healthz")).contains("\"ok\"");
    }) && server.isRunning();
    if (!healthy)
        qWarning("nats-server node %d is not healthy:\n%s", index + 1, readFile(server.logPath()).right(4000).constData());
    return healthy;
}

QStringList NatsCluster::urls() const
{
    QStringList urls;
    for (const std::unique_ptr<NatsServer>& node : m_nodes)
        urls.append(node->url());
    return urls;
}

bool NatsServer::isRunning() const
{
    return m_process.state() == QProcess::Running;
}

qint64 NatsServer::pid() const
{
    return isRunning() ? m_process.processId() : 0;
}

} // namespace bvtest
