// The demonstration server: the fake management server serving one fileset (the demonstration
// fileset) on a free loopback port, nats-server with JetStream on the bus port, with the fake
// server side of the bus answering the client's requests there as the management server does,
// and the fake certificate service, all with a test certificate set made in the given folder. The MDM service answers the kiosk's reads on
// the certificate service's port (the daemon takes the port of the MDM settings for both), for
// the devices the certificate service issued to; the logon and the tickles name it, and the
// inventory service, which takes the inventory uploads on a free port.
//
//     bv_demo_server [--kiosk] [--cluster] [--daemon-ports N] [--bulk <count>x<bytes>] <folder>
//                    [certificate and MDM service port] [bus port] [kiosk port]
//
// A port not given or 0 is one the kernel gives; the server holds each port, the daemon's kiosk
// port too, until it ends (see tests/support/LoopbackPort.h): the daemon's kiosk server and a
// service started again find theirs free. A port given that something listens on ends the server
// at once with exit code 2 and "Port <n> on 127.0.0.1 is taken (another run?): <what> needs it."
// on standard error.
//
// With --kiosk the fileset is offered in the kiosk instead of assigned: it is installed once a
// kiosk client asks for it.
//
// With --daemon-ports N it holds N more ports for the daemons of a fleet (their kiosk and monitor
// servers), named in server.env as DAEMON_PORTS, comma-separated.
//
// With --bulk <count>x<bytes> the revision holds that many files of that size each in place of
// its two files ("Bulk/<n>/f<id>" under the root, up to 1000 a folder).
//
// With --cluster the bus is a cluster of three nats-server nodes on free ports (routes between
// them, the bucket with three replicas, monitoring on a port per node) in place of the one on the
// bus port; the server side of the bus is attached to the third node. server.env then also names
// the nodes' URLs and monitoring ports and a client certificate of the bus for other clients.
//
// While it runs it reads commands on its standard input, one per line, and answers each with
// "done <command>" (or "unknown <command>") on its standard output:
//     next       serve the next version of the revision (a file changed, one dropped, one added)
//     withdraw   serve a manifest that names no revision
//     reinstall  the next tickle reply asks for the revision to be installed again
//     upgrade    the tickle replies make upgrader 2.0 available; the inventory service's upgrade
//                check names 2.0 to install and 1.5 to roll back to, and serves both packages
//                (made in <folder>/upgrader), whose hashes the MDM service publishes
//     rotate-key the server side of the bus takes a new key and puts its public key in the bucket
//     stop       the management server, the certificate and MDM service and the server side of
//                the bus stop (their ports refuse, bus requests find no responder)
//     start      they start again on the same ports
// and with --cluster:
//     kill-node <n>   kills node n (1 to 3) with SIGKILL
//     start-node <n>  starts node n again and waits until its JetStream is healthy
//
// Once all listen it writes <folder>/server.env (the ports, the kiosk port for the daemon's
// settings among them, and the root CA file) and prints
// "ready". While it runs, <folder>/version-statuses.txt holds the revision's statuses so far,
// "<version> <status>" per line. SIGTERM or SIGINT stops it; it then writes the revision's
// statuses, in the order they came, one per line, to <folder>/statuses.txt, and the requests each road carried to
// <folder>/requests.txt: "tls <code>" for the management server's port, "bus <subject> <code>
// encrypted|plain" for the bus, in the order they came on each.

#include "core/bus/Subjects.h"
#include "core/transport/BoosterRecords.h"
#include "tests/support/DemonstrationFileset.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeInventoryService.h"
#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeMdmService.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/NatsServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/UpgraderPackage.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDir>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

std::atomic<bool> stopRequested { false };

void requestStop(int)
{
    stopRequested.store(true);
}

bool writeText(const QString& path, const QByteArray& text)
{
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.commit();
}

// The four characters of a request code.
QByteArray codeText(quint32 code)
{
    QByteArray text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text.append(static_cast<char>((code >> shift) & 0xff));
    return text;
}

// The code of a request record at the start of the bytes; empty when they are shorter.
QByteArray requestCodeOf(const QByteArray& bytes)
{
    if (bytes.size() < BoosterRequest::kSize)
        return QByteArrayLiteral("-");
    QByteArray recordBytes = bytes.left(BoosterRequest::kSize);
    QBuffer device(&recordBytes);
    device.open(QIODevice::ReadOnly);
    QDataStream stream(&device);
    BoosterRequest record;
    record.fromStream(stream);
    return codeText(record.requestType);
}

const QString kUpgraderVersion = QStringLiteral("2.0");
const QString kUpgraderRollbackVersion = QStringLiteral("1.5");

// The inventory service's upgrade check names the upgrader to install and the one to roll back
// to, with their packages made in the folder; the MDM service publishes their hashes.
bool offerUpgrader(const QString& folder, bvtest::FakeInventoryService& inventory, bvtest::FakeMdmService& mdm)
{
    const QByteArray upgrade = bvtest::upgraderPackage(folder, kUpgraderVersion);
    const QByteArray rollback = bvtest::upgraderPackage(folder, kUpgraderRollbackVersion);
    if (upgrade.isEmpty() || rollback.isEmpty())
        return false;
    inventory.offerUpgrader({ kUpgraderVersion, upgrade }, { kUpgraderRollbackVersion, rollback });
    mdm.publishPackageHashes(QStringLiteral("client_upgrader"), { upgrade, rollback });
    return true;
}

// Something listens on the port of 127.0.0.1.
bool answers(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(2000);
}

// The exit of a run whose port another program has.
int portTaken(quint16 port, const char* user)
{
    std::fprintf(stderr, "Port %u on 127.0.0.1 is taken (another run?): %s needs it.\n", port, user);
    return 2;
}

// Tries until the step succeeds or the time is over.
bool retryFor(int milliseconds, const std::function<bool()>& step)
{
    QDeadlineTimer deadline(milliseconds);
    while (!step()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(200);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    const bool kiosk = arguments.removeAll(QStringLiteral("--kiosk")) > 0;
    const bool cluster = arguments.removeAll(QStringLiteral("--cluster")) > 0;
    const qsizetype daemonPortsAt = arguments.indexOf(QStringLiteral("--daemon-ports"));
    int daemonPortCount = 0;
    if (daemonPortsAt > 0) {
        daemonPortCount = arguments.value(daemonPortsAt + 1).toInt();
        arguments.remove(daemonPortsAt, qMin<qsizetype>(2, arguments.size() - daemonPortsAt));
    }
    bvtest::BulkDemonstration bulk;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--bulk")); at > 0 && at + 1 < arguments.size()) {
        const QStringList parts = arguments.at(at + 1).split(QLatin1Char('x'));
        bulk.count = parts.value(0).toInt();
        bulk.size = parts.value(1).toInt();
        arguments.remove(at, 2);
        if (parts.size() != 2 || bulk.count <= 0 || bulk.size < 0) {
            std::fprintf(stderr, "bv_demo_server: --bulk takes <count>x<bytes>\n");
            return 64;
        }
    }
    if (arguments.size() < 2 || arguments.size() > 5) {
        std::fprintf(stderr, "usage: bv_demo_server [--kiosk] [--cluster] [--daemon-ports N] [--bulk <count>x<bytes>] "
                             "<folder> [certificate and MDM service port] [bus port] [kiosk port]\n");
        return 64;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    // The ports in the order of the arguments, each held from here on.
    const char* const portUsers[] = { "the certificate and MDM service", "the demonstration bus",
                                      "the daemon's kiosk server" };
    quint16 ports[3] = {};
    for (int index = 0; index < 3; ++index) {
        bool ok = true;
        const quint16 asked = index + 2 < arguments.size() ? arguments.at(index + 2).toUShort(&ok) : 0;
        if (!ok) {
            std::fprintf(stderr, "bv_demo_server: bad port %s\n", qPrintable(arguments.at(index + 2)));
            return 64;
        }
        ports[index] = bvtest::holdLoopbackPort(asked);
        // One that only closed connections of a run before still name is bound by its user.
        if (ports[index] == 0 && asked != 0 && !answers(asked))
            ports[index] = asked;
        if (ports[index] == 0 && asked != 0)
            return portTaken(asked, portUsers[index]);
        if (ports[index] == 0) {
            std::fprintf(stderr, "bv_demo_server: no free port for %s\n", portUsers[index]);
            return 1;
        }
    }
    QStringList daemonPorts;
    for (int index = 0; index < daemonPortCount; ++index) {
        const quint16 port = bvtest::holdLoopbackPort();
        if (port == 0) {
            std::fprintf(stderr, "bv_demo_server: no free port for a daemon\n");
            return 1;
        }
        daemonPorts.append(QString::number(port));
    }
    const quint16 certificatePort = ports[0];
    const quint16 busPort = ports[1];
    const quint16 kioskPort = ports[2];
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "bv_demo_server: bad folder\n");
        return 64;
    }

    bvtest::TestCertificates certificates(QDir(folder).filePath(QStringLiteral("certs")));
    bvtest::FakeCertificateService certificateService(certificates, certificatePort);
    bvtest::FakeMdmService mdm(certificateService.server(), [&certificateService](const QString& device) {
        return !certificateService.issued(device).isEmpty();
    });
    if (!certificateService.start())
        return portTaken(certificatePort, portUsers[0]);
    // The inventory service takes the uploads; its shared secret is made for this run.
    bvtest::FakeInventoryService inventory(certificates);
    if (!inventory.start()) {
        std::fprintf(stderr, "bv_demo_server: the inventory service cannot listen\n");
        return 1;
    }
    bvtest::DemonstrationServices services;
    services.mdm = bvtest::demonstrationMdmSettings(mdm);
    services.inventory.set_host("127.0.0.1");
    services.inventory.set_server_ssl_port(inventory.port());
    services.inventory.set_shared_secret(QUuid::createUuid().toByteArray(QUuid::WithoutBraces).toStdString());
    bvtest::FakeManagementServer server(certificates);
    // What the server serves now; the commands change it, an upgrade offer serves it again.
    std::function<void()> serveRoad = [&] {
        if (kiosk)
            bvtest::offerDemonstrationFilesetInKiosk(server, services);
        else if (bulk.count > 0)
            bvtest::serveBulkDemonstrationFileset(server, bulk, services);
        else
            bvtest::serveDemonstrationFileset(server, services);
    };
    serveRoad();
    if (!server.start()) {
        std::fprintf(stderr, "bv_demo_server: the management server cannot listen\n");
        return 1;
    }
    // Started again on the same port after a stop.
    const quint16 managementPort = server.port();
    std::unique_ptr<bvtest::NatsServer> singleBus;
    std::unique_ptr<bvtest::NatsCluster> busCluster;
    if (cluster) {
        busCluster = std::make_unique<bvtest::NatsCluster>(certificates, QDir(folder).filePath(QStringLiteral("nats")));
        if (!busCluster->start()) {
            std::fprintf(stderr, "bv_demo_server: the nats-server cluster does not come up\n");
            return 1;
        }
    } else {
        singleBus = std::make_unique<bvtest::NatsServer>(certificates, QDir(folder).filePath(QStringLiteral("nats")),
                                                         busPort);
        if (!singleBus->start())
            return portTaken(busPort, portUsers[1]);
    }
    bvtest::NatsServer& bus = cluster ? busCluster->node(busCluster->size() - 1) : *singleBus;
    // The server side of the bus: the client's certificate is the one the certificate service
    // issued with the request's serial number; requests get the management server's answers.
    const bvtest::CertFiles busIdentity = bvtest::busClientCertificate(certificates);
    bvtest::FakeBusServer busServer(bus, busIdentity, busIdentity.certPem(), cluster ? busCluster->size() : 1);
    // A fleet's requests would otherwise parse every issued certificate each.
    busServer.setCertificateLookup(
        bvtest::FakeBusServer::lookupAmong([&certificateService] { return certificateService.allIssued(); }));
    busServer.setReplyFunction(
        [&server](const QByteArray& subject, const QByteArray& plaintext) -> std::optional<QByteArray> {
            if (subject != msg::kTopicServerClientRequest)
                return std::nullopt;
            return server.answerWithoutConnection(plaintext);
        });
    // The stream the client's user notifications come on.
    // A cluster elects its leaders for a while after it came up: the bucket is made once it can be.
    if (!retryFor(30000, [&busServer] { return busServer.isReady() || busServer.reconnect(); })
        || !busServer.publishPublicKey()
        || !busServer.addStream(msg::kUserNotificationStream, "user_notifications.>")) {
        std::fprintf(stderr, "bv_demo_server: the server side of the bus is not ready\n");
        return 1;
    }

    QByteArray environment = "SERVER_PORT=" + QByteArray::number(server.settingsPort())
                                   + "\nKIOSK_PORT=" + QByteArray::number(kioskPort)
                                   + "\nDAEMON_PORTS=" + daemonPorts.join(QLatin1Char(',')).toUtf8()
                                   + "\nNATS_PORT=" + QByteArray::number(bus.port())
                                   + "\nCERTIFICATE_SERVICE_PORT=" + QByteArray::number(certificateService.port())
                                   + "\nROOT_CA=" + certificates.rootCa()->files.certPath.toUtf8()
                                   + "\nCLIENT_CA=" + certificates.clientCa()->files.certPath.toUtf8() + "\n";
    if (cluster) {
        QStringList monitorPorts;
        for (int index = 0; index < busCluster->size(); ++index)
            monitorPorts.append(QString::number(busCluster->node(index).monitorPort()));
        environment += "NATS_URLS=" + busCluster->urls().join(QLatin1Char(',')).toUtf8()
            + "\nNATS_MONITOR_PORTS=" + monitorPorts.join(QLatin1Char(',')).toUtf8()
            + "\nBUS_CA=" + bus.caPath().toUtf8() + "\nBUS_CLIENT_CERT=" + busIdentity.certPath.toUtf8()
            + "\nBUS_CLIENT_KEY=" + busIdentity.keyPath.toUtf8() + "\n";
    }
    if (!writeText(QDir(folder).filePath(QStringLiteral("server.env")), environment)) {
        std::fprintf(stderr, "bv_demo_server: cannot write server.env\n");
        return 1;
    }

    // Commands on the standard input change what is served.
    qint32 model = bvtest::DemonstrationFileset::kModel;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&](QSocketDescriptor, QSocketNotifier::Type) {
        char buffer[256];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            return;
        }
        pending.append(buffer, count);
        // Starting a node runs the event loop: no command starts while another runs.
        input.setEnabled(false);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            const QByteArray command = pending.left(end).trimmed();
            pending.remove(0, end + 1);
            if (pending.size() > 4096)
                pending.clear();
            bool known = true;
            bool succeeded = true;
            const QList<QByteArray> words = command.split(' ');
            const int node = words.size() == 2 ? words.at(1).toInt() - 1 : -1;
            const bool nodeCommand = words.value(0) == "kill-node" || words.value(0) == "start-node";
            // A change of model ends the tickle replies a reinstall scripted: the handler answers.
            if (command == "next" || command == "withdraw")
                server.script(BV::BR_SERVER_SEND_TICKLE, {});
            if (command == "next") {
                model = bvtest::DemonstrationFileset::kModel + 1;
                serveRoad = [&] { bvtest::updateDemonstrationFileset(server, services); };
                serveRoad();
            } else if (command == "withdraw") {
                const qint32 withdrawn = ++model;
                serveRoad = [&, withdrawn] { bvtest::withdrawDemonstrationFileset(server, withdrawn, services); };
                serveRoad();
            } else if (command == "reinstall") {
                bvtest::requestDemonstrationReinstall(server, {}, model, services);
            } else if (command == "upgrade") {
                succeeded = offerUpgrader(QDir(folder).filePath(QStringLiteral("upgrader")), inventory, mdm);
                if (succeeded) {
                    services.upgraderVersion = kUpgraderVersion;
                    serveRoad();
                }
            } else if (command == "rotate-key") {
                // While a node is down the bucket's leader may be elected anew first.
                succeeded = retryFor(30000, [&busServer] { return busServer.rotateKey(); });
            } else if (command == "stop") {
                busServer.disconnect();
                certificateService.stop();
                server.stop();
            } else if (command == "start") {
                succeeded = server.start(managementPort) && certificateService.start()
                    && retryFor(30000, [&busServer] { return busServer.reconnect(); });
            } else if (nodeCommand && cluster && node >= 0 && node < busCluster->size()) {
                if (words.at(0) == "kill-node")
                    busCluster->node(node).kill();
                else
                    succeeded = busCluster->node(node).start() && busCluster->waitUntilHealthy(node);
            } else {
                known = false;
            }
            if (!command.isEmpty()) {
                std::printf("%s %s\n", !known ? "unknown" : succeeded ? "done" : "failed", command.constData());
                std::fflush(stdout);
            }
        }
        input.setEnabled(true);
    });

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    // The statuses with their versions are written as they come, for a watcher of the run.
    QByteArray versionStatuses;
    const auto writeVersionStatuses = [&] {
        QByteArray text;
        for (const auto& [version, status] : bvtest::demonstrationVersionStatuses(server))
            text += QByteArray::number(version) + ' ' + QByteArray::number(status) + '\n';
        if (text == versionStatuses)
            return true;
        versionStatuses = text;
        return writeText(QDir(folder).filePath(QStringLiteral("version-statuses.txt")), text);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &application, [&writeVersionStatuses] {
        writeVersionStatuses();
        if (stopRequested.load())
            QCoreApplication::quit();
    });
    poll.start(100);
    std::printf("ready\n");
    std::fflush(stdout);
    application.exec();

    const std::vector<bvtest::FakeBusServer::Recorded> busRequests = busServer.received();
    certificateService.stop();
    inventory.stop();
    bus.stop();
    server.stop();
    QByteArray statuses;
    for (const int status : bvtest::demonstrationStatuses(server))
        statuses += QByteArray::number(status) + '\n';
    QByteArray requests;
    for (const bvtest::FakeManagementServer::Request& request : server.requests()) {
        if (request.connection != 0)
            requests += "tls " + codeText(request.record.requestType) + '\n';
    }
    for (const bvtest::FakeBusServer::Recorded& request : busRequests)
        requests += "bus " + request.subject + ' ' + requestCodeOf(request.plaintext) + ' '
            + (request.encrypted && request.verified ? "encrypted" : "plain") + '\n';
    return writeVersionStatuses() && writeText(QDir(folder).filePath(QStringLiteral("statuses.txt")), statuses)
            && writeText(QDir(folder).filePath(QStringLiteral("requests.txt")), requests)
        ? 0
        : 1;
}
