// Round trips of the kiosk's status request through the daemon's kiosk socket, and through the
// whole kiosk server (listener thread, socket, status map), against a bare QTcpServer that
// answers the same frames unparsed, in the same run.
//
//   KioskBench [round trips, default 20000] [folder for the scratch platform root, default TMPDIR, else /tmp]
//
// A client thread sends one clientStatusReq frame at a time over loopback and waits for the whole
// answer before it sends the next. The daemon's side is a KioskSocket on the main thread, which
// parses the envelope, builds the status map and writes its compact JSON in a clientStatusResp;
// the whole server does the same on its own thread, behind the listener of KioskServer; the bare
// side only reads each frame's length, skips the frame and writes a canned answer of the same
// size. Prints the rates in round trips per second and their ratios to the bare side.

#include "QtClient/servers/KioskServer.h"
#include "QtClient/servers/KioskServerThread.h"
#include "QtClient/servers/KioskSocket.h"

#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "bench/BenchTiming.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"
#include "core/transport/GPBUtilities.h"
#include "platform/PlatformRoot.h"
#include "tests/support/LoopbackPort.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

QByteArray frameOf(const gpb_kiosk::MsgWrapper& envelope)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    BV::GPBUtilities::writeJsonMessageNoWait(envelope, &buffer);
    return bytes;
}

// Reads one whole frame, blocking; false when the connection ends first.
bool readFrame(QTcpSocket& socket)
{
    while (socket.bytesAvailable() < 4) {
        if (!socket.waitForReadyRead(10000))
            return false;
    }
    char header[4];
    socket.peek(header, 4);
    const qint64 size = 4 + static_cast<qint64>(qFromBigEndian<quint32>(header));
    while (socket.bytesAvailable() < size) {
        if (!socket.waitForReadyRead(10000))
            return false;
    }
    return socket.skip(size) == size;
}

// Round trips per second of a client thread against the port; 0 on failure.
double roundTrips(quint16 port, const QByteArray& request, int count)
{
    double rate = 0;
    bench::runBesideEventLoop([&] {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(10000) && readFrame(socket)) {
            const auto start = bench::Clock::now();
            int completed = 0;
            for (; completed < count; ++completed) {
                socket.write(request);
                if (!socket.waitForBytesWritten(10000) && socket.bytesToWrite() > 0)
                    break;
                if (!readFrame(socket))
                    break;
            }
            const double elapsed = bench::seconds(start);
            if (completed == count && elapsed > 0)
                rate = count / elapsed;
        }
        socket.close();
    });
    return rate;
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    const bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "KioskBench", 20000, "round trips", &exitStatus);
    if (!run.folder)
        return exitStatus;
    const int count = run.count;
    const QTemporaryDir& folder = *run.folder;
    QCoreApplication application(argc, argv);
    dlog_init(folder.filePath(QStringLiteral("bench.log")), FATAL, false, "CLIENT");
    // The system version, as every Mac has it: without it the status map looks for it again at
    // each request.
    PListDocument systemVersion;
    systemVersion.insert(QStringLiteral("ProductName"), QStringLiteral("macOS"));
    systemVersion.insert(QStringLiteral("ProductVersion"), QStringLiteral("14.5"));
    const QString systemVersionPath = BV::Platform::path(QStringLiteral("/System/Library/CoreServices/SystemVersion.plist"));
    if (!QDir().mkpath(QFileInfo(systemVersionPath).path()) || !systemVersion.save(systemVersionPath, true)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(systemVersionPath));
        return 1;
    }

    gpb_kiosk::MsgWrapper request;
    request.set_msgtype(gpb_kiosk::clientStatusReq);
    request.mutable_clientstatusreq()->set_requestid(1);
    const QByteArray requestFrame = frameOf(request);

    // The daemon's side: each connection handed to a KioskSocket, which greets with the state
    // as the listener thread does.
    QTcpServer daemon;
    if (!daemon.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QObject::connect(&daemon, &QTcpServer::newConnection, [&daemon] {
        while (daemon.hasPendingConnections()) {
            auto* socket = new KioskSocket(&daemon);
            socket->writeState(gpb_kiosk::ControllerState());
            QObject::connect(socket, &KioskSocket::finished, socket, &QObject::deleteLater);
        }
    });

    // The bare side answers with what the daemon answers, made once.
    gpb_kiosk::MsgWrapper answer;
    answer.set_msgtype(gpb_kiosk::clientStatusResp);
    answer.mutable_clientstatusresp()->set_requestid(1);
    answer.mutable_clientstatusresp()->set_clientstatusjson(
        QJsonDocument::fromVariant(BV::BVSingleton<BV::StatusServer>::instance()->toVariantMap())
            .toJson(QJsonDocument::Compact)
            .toStdString());
    const QByteArray answerFrame = frameOf(answer);
    gpb_kiosk::MsgWrapper greeting;
    greeting.set_msgtype(gpb_kiosk::controllerState);
    greeting.mutable_controllerstate();
    const QByteArray greetingFrame = frameOf(greeting);
    QTcpServer bare;
    if (!bare.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    QObject::connect(&bare, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = bare.nextPendingConnection()) {
            socket->write(greetingFrame);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &answerFrame] {
                while (socket->bytesAvailable() >= 4) {
                    char header[4];
                    socket->peek(header, 4);
                    const qint64 size = 4 + static_cast<qint64>(qFromBigEndian<quint32>(header));
                    if (socket->bytesAvailable() < size)
                        break;
                    socket->skip(size);
                    socket->write(answerFrame);
                }
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    // The whole server, on a port the bench holds (tests/support/LoopbackPort.h).
    const quint16 serverPort = bvtest::freeLoopbackPort();
    {
        std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
        BV::BVSingleton<BV::PrefManager>::instance()->kioskPort = serverPort;
    }
    KioskServer server(std::make_unique<KioskServerController>());
    server.startServer();
    for (int waited = 0; server.serverThread()->listeningPort() != serverPort && waited < 10000; waited += 10)
        QThread::msleep(10);
    if (server.serverThread()->listeningPort() != serverPort) {
        std::fprintf(stderr, "the kiosk server does not listen\n");
        return 1;
    }

    // A short warm-up of each, then the measured runs.
    roundTrips(daemon.serverPort(), requestFrame, 200);
    roundTrips(serverPort, requestFrame, 200);
    roundTrips(bare.serverPort(), requestFrame, 200);
    const double own = roundTrips(daemon.serverPort(), requestFrame, count);
    const double whole = roundTrips(serverPort, requestFrame, count);
    const double reference = roundTrips(bare.serverPort(), requestFrame, count);
    if (own <= 0 || whole <= 0 || reference <= 0) {
        std::fprintf(stderr, "a run failed (KioskSocket %.0f/s, KioskServer %.0f/s, bare %.0f/s)\n", own, whole,
                     reference);
        return 1;
    }
    std::printf("clientStatusReq round trips over 127.0.0.1, %d each, one at a time\n", count);
    std::printf("  KioskSocket             %10.0f /s\n", own);
    std::printf("  KioskServer (thread)    %10.0f /s\n", whole);
    std::printf("  bare QTcpServer         %10.0f /s\n", reference);
    std::printf("  ratio KioskSocket / bare %9.2f\n", own / reference);
    std::printf("  ratio KioskServer / bare %9.2f\n", whole / reference);
    bench::printTableRow("kiosk requests per second", "KioskServer", bench::figure(whole, "/s", 0),
                         "bare QTcpServer echo", bench::figure(reference, "/s", 0), whole / reference, ">= 0.8");
    return 0;
}
