// Status requests ("BvMG", JSON) answered by the daemon's status-monitor listener, against a bare
// QTcpServer that answers each 52-byte record with a fixed 56-byte record, in the same run.
//
//   StatusMonitorBench [requests, default 5000] [folder for the scratch platform root, default TMPDIR, else /tmp]
//
// A client thread opens one connection per request, as monitors do, sends the record, reads the
// reply until the listener closes the connection, and goes on with the next. The daemon's side
// runs on its worker thread and builds the status map for each request; the bare side runs on
// the main thread and only skips the record. Prints both rates in requests per second and their
// ratio.

#include "QtClient/filesets/StatusServer.h"
#include "bench/BenchTiming.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/transport/MonitorRecords.h"
#include "tests/support/LoopbackPort.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

QByteArray statusRequest()
{
    MonitorRequest request;
    request.code = BV::kMonitorGetStatus;
    request.format = BV::kMonitorFormatJson;
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << request;
    return bytes;
}

// Requests per second of a client thread against the port; 0 on failure.
double requestsPerSecond(quint16 port, const QByteArray& request, int count)
{
    double rate = 0;
    bench::runBesideEventLoop([&] {
        const auto start = bench::Clock::now();
        int completed = 0;
        for (; completed < count; ++completed) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(10000))
                break;
            socket.write(request);
            qint64 received = 0;
            while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(10000))
                received += socket.readAll().size();
            received += socket.readAll().size();
            if (received < MonitorReply::kSize)
                break;
        }
        const double elapsed = bench::seconds(start);
        if (completed == count && elapsed > 0)
            rate = count / elapsed;
    });
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    const bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "StatusMonitorBench", 5000, "requests", &exitStatus);
    if (!run.folder)
        return exitStatus;
    const int count = run.count;
    QCoreApplication application(argc, argv);
    dlog_init(run.folder->filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");

    // A port the bench holds (tests/support/LoopbackPort.h), for the daemon's listener.
    const quint16 daemonPort = bvtest::freeLoopbackPort();
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    status->initWithPort(daemonPort);
    if (daemonPort == 0 || !status->isServingMonitors()) {
        std::fprintf(stderr, "the status server does not listen\n");
        return 1;
    }

    MonitorReply fixed;
    fixed.code = BV::kMonitorGetStatus;
    QByteArray answer;
    QDataStream answerStream(&answer, QIODevice::WriteOnly);
    answerStream << fixed;
    QTcpServer bare;
    if (!bare.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QObject::connect(&bare, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = bare.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &answer] {
                if (socket->bytesAvailable() < MonitorRequest::kSize)
                    return;
                socket->skip(MonitorRequest::kSize);
                socket->write(answer);
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    const QByteArray request = statusRequest();
    requestsPerSecond(daemonPort, request, 100);
    requestsPerSecond(bare.serverPort(), request, 100);
    const double own = requestsPerSecond(daemonPort, request, count);
    const double reference = requestsPerSecond(bare.serverPort(), request, count);
    status->stopAndWait(BV::StatusServer::kStopWaitMs);
    if (own <= 0 || reference <= 0) {
        std::fprintf(stderr, "a run failed (status server %.0f/s, bare %.0f/s)\n", own, reference);
        return 1;
    }
    std::printf("BvMG requests over 127.0.0.1, one connection each, %d each\n", count);
    std::printf("  status server            %10.0f /s\n", own);
    std::printf("  bare QTcpServer          %10.0f /s\n", reference);
    std::printf("  ratio status server / bare %7.2f\n", own / reference);
    return 0;
}
