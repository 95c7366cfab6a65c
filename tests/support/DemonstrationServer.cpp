// The demonstration server: the fake management server serving one fileset (the demonstration
// fileset) and nats-server with JetStream, each on a free loopback port, and the fake
// certificate service on the port the client identity uses, all with a test certificate set
// made in the given folder.
//
//     bv_demo_server <folder> [certificate service port]
//
// Once all listen it writes <folder>/server.env (the ports and the root CA file) and prints
// "ready". SIGTERM or SIGINT stops it; it then writes the revision's statuses, in the order they
// came, one per line, to <folder>/statuses.txt.

#include "tests/support/DemonstrationFileset.h"
#include "tests/support/FakeCertificateService.h"
#include "tests/support/FakeManagementServer.h"
#include "tests/support/NatsServer.h"
#include "tests/support/TestCertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2 || arguments.size() > 3) {
        std::fprintf(stderr, "usage: bv_demo_server <folder> [certificate service port]\n");
        return 64;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    bool portOk = true;
    const quint16 certificatePort = arguments.size() == 3 ? arguments.at(2).toUShort(&portOk) : 20443;
    if (!portOk || !QDir().mkpath(folder)) {
        std::fprintf(stderr, "bv_demo_server: bad folder or port\n");
        return 64;
    }

    bvtest::TestCertificates certificates(QDir(folder).filePath(QStringLiteral("certs")));
    bvtest::FakeManagementServer server(certificates);
    bvtest::serveDemonstrationFileset(server);
    bvtest::FakeCertificateService certificateService(certificates, certificatePort);
    if (!server.start()) {
        std::fprintf(stderr, "bv_demo_server: the management server cannot listen\n");
        return 1;
    }
    bvtest::NatsServer bus(certificates, QDir(folder).filePath(QStringLiteral("nats")));
    if (!bus.start()) {
        std::fprintf(stderr, "bv_demo_server: nats-server does not come up\n");
        return 1;
    }
    if (!certificateService.start()) {
        std::fprintf(stderr, "bv_demo_server: the certificate service cannot listen on port %u\n", certificatePort);
        return 1;
    }

    const QByteArray environment = "SERVER_PORT=" + QByteArray::number(server.settingsPort())
                                   + "\nNATS_PORT=" + QByteArray::number(bus.port())
                                   + "\nCERTIFICATE_SERVICE_PORT=" + QByteArray::number(certificateService.port())
                                   + "\nROOT_CA=" + certificates.rootCa()->files.certPath.toUtf8()
                                   + "\nCLIENT_CA=" + certificates.clientCa()->files.certPath.toUtf8() + "\n";
    if (!writeText(QDir(folder).filePath(QStringLiteral("server.env")), environment)) {
        std::fprintf(stderr, "bv_demo_server: cannot write server.env\n");
        return 1;
    }

    std::signal(SIGTERM, requestStop);
    std::signal(SIGINT, requestStop);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &application, [] {
        if (stopRequested.load())
            QCoreApplication::quit();
    });
    poll.start(100);
    std::printf("ready\n");
    std::fflush(stdout);
    application.exec();

    certificateService.stop();
    bus.stop();
    server.stop();
    QByteArray statuses;
    for (const int status : bvtest::demonstrationStatuses(server))
        statuses += QByteArray::number(status) + '\n';
    return writeText(QDir(folder).filePath(QStringLiteral("statuses.txt")), statuses) ? 0 : 1;
}
