// Round trips per second of encrypted requests through the bus controller and the client message
// security handler to the fake server side, against plain nats.c request/reply to a plain
// responder on the same nats-server, in one run.
//
//   BusBench [round trips per size, default 2000]
//
// Starts a nats-server with JetStream on 127.0.0.1 (certificates made with openssl in a
// temporary folder), puts the fake server's public key into its bucket, waits until the handler
// has derived the key (normal mode), then times 1 KiB and 64 KiB bodies both ways, in three
// rounds that alternate which side goes first.

#include "bench/BenchTiming.h"
#include "bench/BusBenchPeers.h"
#include "core/bus/ClientMessageSecurityHandler.h"
#include "core/bus/MessagingController.h"
#include "core/bus/Subjects.h"
#include "tests/support/FakeBusServer.h"
#include "tests/support/NatsServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <utility>

namespace {

using bench::Clock;
using bench::seconds;
using namespace std::chrono_literals;

// Answers every request with its own body.
void echo(natsConnection* connection, natsSubscription*, natsMsg* message, void*)
{
    natsConnection_Publish(connection, natsMsg_GetReply(message), natsMsg_GetData(message),
                           natsMsg_GetDataLength(message));
    natsMsg_Destroy(message);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (rounds <= 0) {
        std::fprintf(stderr, "usage: BusBench [round trips per size]\n");
        return 2;
    }
    QTemporaryDir dir;
    bench::BusPeers peers(dir.path());
    if (!peers.start())
        return 1;
    const bvtest::CertFiles& client = peers.client;
    bvtest::NatsServer& server = peers.server;
    bvtest::FakeBusServer& fake = *peers.fake;
    fake.setReplyFunction([](const QByteArray&, const QByteArray& plaintext) { return plaintext; });
    // A server keeps no copy of each request.
    fake.setRecording(false);

    msg::nats::MessagingController controller;
    auto owned = std::make_unique<msg::nats::ClientMessageSecurityHandler>(&controller);
    msg::nats::ClientMessageSecurityHandler* handler = owned.get();
    controller.setClientMessageSecurityHandler(std::move(owned));
    controller.configureClientConnection(bench::busConfiguration(server, client));
    handler->updateEncryption();
    const auto normalMode = [&] {
        return !handler->encryptRequest(msg::Message(msg::kTopicServerClientRequest, "x")).second.isEmpty();
    };
    for (int i = 0; i < 500 && !normalMode(); ++i)
        std::this_thread::sleep_for(10ms);
    if (!controller.isUp() || !normalMode()) {
        std::fprintf(stderr, "the controller did not reach normal mode\n");
        return 1;
    }

    natsConnection* plain = nullptr;
    natsConnection* responder = nullptr;
    natsSubscription* echoSubscription = nullptr;
    if (bvtest::connectToBus(server, client, &plain) != NATS_OK
        || bvtest::connectToBus(server, client, &responder) != NATS_OK
        || natsConnection_Subscribe(&echoSubscription, responder, "bench.echo", echo, nullptr) != NATS_OK
        || natsConnection_Flush(responder) != NATS_OK) {
        std::fprintf(stderr, "the plain responder is not ready\n");
        return 1;
    }

    // Three rounds per size, alternating which side goes first; the best rate of each side counts.
    constexpr int kRounds = 3;
    const int perRound = std::max(rounds / kRounds, 1);
    std::printf("round trips per size: %d rounds of %d\n", kRounds, perRound);
    int failures = 0;
    for (const int size : { 1024, 65536 }) {
        const QByteArray body(size, 'b');
        const msg::Message request(msg::kTopicServerClientRequest, body);
        const auto rate = [perRound](const std::function<bool()>& roundTrip) {
            int failed = 0;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < perRound; ++i)
                failed += roundTrip() ? 0 : 1;
            return std::pair(perRound / seconds(start), failed);
        };
        double busRate = 0;
        double plainRate = 0;
        for (int round = 0; round < kRounds; ++round) {
            bench::runAlternating(
                round,
                [&] {
                    const auto [roundRate, failed] =
                        rate([&] { return controller.request(request, 5000ms, {}).data == body; });
                    busRate = std::max(busRate, roundRate);
                    failures += failed;
                },
                [&] {
                    const auto [roundRate, failed] = rate([&] {
                        natsMsg* reply = nullptr;
                        const bool ok =
                            natsConnection_Request(&reply, plain, "bench.echo", body.constData(), size, 5000) == NATS_OK
                            && natsMsg_GetDataLength(reply) == size;
                        natsMsg_Destroy(reply);
                        return ok;
                    });
                    plainRate = std::max(plainRate, roundRate);
                    failures += failed;
                });
        }
        std::printf("%6d bytes: controller+handler %8.0f/s, plain nats.c %8.0f/s, ratio %.2f\n", size, busRate,
                    plainRate, busRate / plainRate);
        bench::printTableRow(size == 1024 ? "bus request and reply, 1 KiB, encrypted"
                                          : "bus request and reply, 64 KiB, encrypted",
                             "MessagingController::request", bench::figure(busRate, "/s", 0), "plain nats.c request",
                             bench::figure(plainRate, "/s", 0), busRate / plainRate, ">= 0.6");
    }
    natsSubscription_Unsubscribe(echoSubscription);
    natsSubscription_Destroy(echoSubscription);
    natsConnection_Destroy(responder);
    natsConnection_Destroy(plain);
    if (failures) {
        std::fprintf(stderr, "%d round trips failed\n", failures);
        return 1;
    }
    return 0;
}
