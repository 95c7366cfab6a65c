// Encrypted "get_status" commands per second through the bus command handler (decrypted by the
// client message security handler, answered from the status server, encrypted again), against a
// bare nats.c responder that answers a plain request with a body of the same size, on the same
// nats-server, in one run.
//
//   BusCommandBench [round trips, default 2000] [folder for the scratch files, default TMPDIR, else /tmp]

#include "bench/BenchTiming.h"
#include "bench/BusBenchPeers.h"
#include "QtClient/daemon/ClientSubscriptionController.h"
#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/NatsServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

using bench::Clock;
using bench::seconds;
using namespace std::chrono_literals;

constexpr quint64 kClientId = 7;

// Answers every request with the body it was given.
void answerWithBody(natsConnection* connection, natsSubscription*, natsMsg* message, void* body)
{
    const auto* answer = static_cast<const QByteArray*>(body);
    natsConnection_Publish(connection, natsMsg_GetReply(message), answer->constData(), static_cast<int>(answer->size()));
    natsMsg_Destroy(message);
}

} // namespace

int main(int argc, char** argv)
{
    int exitStatus = 0;
    bench::DaemonBenchRun run = bench::startDaemonBench(argc, argv, "BusCommandBench", 2000, "round trips", &exitStatus);
    if (!run.folder)
        return exitStatus;
    QCoreApplication application(argc, argv);
    const QString folder = run.folder->path();
    bench::BusPeers peers(folder);
    if (!peers.start())
        return 1;
    const bvtest::CertFiles& client = peers.client;
    bvtest::NatsServer& server = peers.server;
    bvtest::FakeBusServer& fake = *peers.fake;

    msg::nats::MessagingController controller;
    auto owned = std::make_unique<msg::nats::ClientMessageSecurityHandler>(&controller);
    msg::nats::ClientMessageSecurityHandler* security = owned.get();
    controller.setClientMessageSecurityHandler(std::move(owned));
    controller.configureClientConnection(bench::busConfiguration(server, client));
    security->updateEncryption();

    // The handler on a thread of its own, as on the messaging thread.
    QThread messaging;
    auto* handler = new BV::client::ClientSubscriptionController(&controller);
    handler->moveToThread(&messaging);
    QObject::connect(&messaging, &QThread::finished, handler, &QObject::deleteLater);
    messaging.start();
    QMetaObject::invokeMethod(
        handler, [handler] { handler->onUserIdChanged(ucgid_t(kClientId)); }, Qt::BlockingQueuedConnection);

    // The first answer also waits until the security handler has the server's key.
    bvtest::FakeBusServer::CommandResult first;
    for (int i = 0; i < 100; ++i) {
        first = fake.sendCommand(kClientId, "get_status", {}, 2000);
        if (first.status == NATS_OK && first.error.isEmpty())
            break;
        std::this_thread::sleep_for(50ms);
    }
    if (first.status != NATS_OK || !first.error.isEmpty()) {
        std::fprintf(stderr, "the handler does not answer: %s\n", qPrintable(first.error));
        return 1;
    }
    const QByteArray statusBody = first.plaintext;

    natsConnection* plain = nullptr;
    natsConnection* responder = nullptr;
    natsSubscription* subscription = nullptr;
    if (bvtest::connectToBus(server, client, &plain) != NATS_OK
        || bvtest::connectToBus(server, client, &responder) != NATS_OK
        || natsConnection_Subscribe(&subscription, responder, "bench.get_status", answerWithBody,
                                    const_cast<QByteArray*>(&statusBody))
            != NATS_OK
        || natsConnection_Flush(responder) != NATS_OK) {
        std::fprintf(stderr, "the plain responder is not ready\n");
        return 1;
    }

    int failures = 0;
    const Clock::time_point handlerStart = Clock::now();
    for (int i = 0; i < run.count; ++i) {
        const bvtest::FakeBusServer::CommandResult result = fake.sendCommand(kClientId, "get_status", {}, 5000);
        if (result.status != NATS_OK || !result.error.isEmpty())
            ++failures;
    }
    const double handlerSeconds = seconds(handlerStart);

    const Clock::time_point plainStart = Clock::now();
    for (int i = 0; i < run.count; ++i) {
        natsMsg* reply = nullptr;
        if (natsConnection_RequestString(&reply, plain, "bench.get_status", "", 5000) != NATS_OK
            || natsMsg_GetDataLength(reply) != statusBody.size())
            ++failures;
        natsMsg_Destroy(reply);
    }
    const double plainSeconds = seconds(plainStart);

    const double handlerRate = run.count / handlerSeconds;
    const double plainRate = run.count / plainSeconds;
    std::printf("round trips: %d, status answer %lld bytes\n", run.count, static_cast<long long>(statusBody.size()));
    std::printf("get_status: handler %8.0f/s, plain nats.c responder %8.0f/s, ratio %.2f\n", handlerRate, plainRate,
                handlerRate / plainRate);

    natsSubscription_Unsubscribe(subscription);
    natsSubscription_Destroy(subscription);
    natsConnection_Destroy(responder);
    natsConnection_Destroy(plain);
    messaging.quit();
    messaging.wait();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (failures) {
        std::fprintf(stderr, "%d round trips failed\n", failures);
        return 1;
    }
    return 0;
}
