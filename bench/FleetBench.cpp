// The reference of scripts/fleet-bench.sh: plain nats.c request and reply on the fleet's bus
// cluster, with the bus certificates the daemons use. The requester is attached to the first
// node (where the daemons are), the responder to the last (where the server side is), so a
// request crosses the same routes as a daemon's. Prints one line:
//     reference requests=<n> failed=<n> p50_us=<n> p99_us=<n>
//
//     FleetBench <node URLs, comma-separated> <bus CA> <client certificate> <client key> [requests] [pause ms]

#include "core/bus/Subjects.h"

#include <nats/nats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr char kSubject[] = "fleet.reference";
// About a tickle and its answer on the bus.
constexpr int kRequestBytes = 256;
constexpr int kReplyBytes = 1024;
constexpr int kTimeoutMs = 3000;

natsConnection* connect(const std::string& url, const char* ca, const char* certificate, const char* key)
{
    natsOptions* options = nullptr;
    if (natsOptions_Create(&options) != NATS_OK)
        return nullptr;
    natsOptions_SetURL(options, url.c_str());
    natsOptions_SetSecure(options, true);
    natsOptions_LoadCATrustedCertificates(options, ca);
    natsOptions_SetExpectedHostname(options, msg::kBoosterOrServerHostname.toUtf8().constData());
    natsOptions_LoadCertificatesChain(options, certificate, key);
    natsOptions_SetAllowReconnect(options, false);
    natsConnection* connection = nullptr;
    if (natsConnection_Connect(&connection, options) != NATS_OK)
        connection = nullptr;
    natsOptions_Destroy(options);
    return connection;
}

void answer(natsConnection* connection, natsSubscription*, natsMsg* message, void*)
{
    static const std::string reply(kReplyBytes, 'r');
    if (const char* inbox = natsMsg_GetReply(message))
        natsConnection_Publish(connection, inbox, reply.data(), static_cast<int>(reply.size()));
    natsMsg_Destroy(message);
}

long percentile(std::vector<long> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values.at(std::min(index, values.size() - 1));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: FleetBench <node URLs> <bus CA> <client certificate> <client key> [requests] "
                             "[pause ms]\n");
        return 64;
    }
    std::vector<std::string> urls;
    for (std::string list = argv[1]; !list.empty();) {
        const std::size_t comma = list.find(',');
        urls.push_back(list.substr(0, comma));
        list = comma == std::string::npos ? std::string() : list.substr(comma + 1);
    }
    const int requests = argc > 5 ? std::atoi(argv[5]) : 1000;
    const int pauseMs = argc > 6 ? std::atoi(argv[6]) : 5;
    if (urls.empty() || requests <= 0 || pauseMs < 0)
        return 64;

    natsConnection* responder = connect(urls.back(), argv[2], argv[3], argv[4]);
    natsConnection* requester = connect(urls.front(), argv[2], argv[3], argv[4]);
    natsSubscription* subscription = nullptr;
    if (!responder || !requester
        || natsConnection_Subscribe(&subscription, responder, kSubject, &answer, nullptr) != NATS_OK
        || natsConnection_Flush(responder) != NATS_OK) {
        std::fprintf(stderr, "FleetBench: cannot attach to the bus\n");
        return 1;
    }
    const std::string body(kRequestBytes, 'q');
    // The subscription reaches the requester's node over the route a moment later.
    for (int attempt = 0; attempt < 100; ++attempt) {
        natsMsg* reply = nullptr;
        if (natsConnection_Request(&reply, requester, kSubject, body.data(), kRequestBytes, 1000) == NATS_OK) {
            natsMsg_Destroy(reply);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }

    std::vector<long> times;
    int failed = 0;
    for (int index = 0; index < requests; ++index) {
        natsMsg* reply = nullptr;
        const auto started = std::chrono::steady_clock::now();
        const natsStatus status
            = natsConnection_Request(&reply, requester, kSubject, body.data(), kRequestBytes, kTimeoutMs);
        const auto elapsed = std::chrono::steady_clock::now() - started;
        if (status == NATS_OK)
            times.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()));
        else
            ++failed;
        natsMsg_Destroy(reply);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::printf("reference requests=%d failed=%d p50_us=%ld p99_us=%ld\n", requests, failed, percentile(times, 0.50),
                percentile(times, 0.99));

    natsSubscription_Destroy(subscription);
    natsConnection_Destroy(requester);
    natsConnection_Destroy(responder);
    nats_Close();
    return failed == requests ? 1 : 0;
}
