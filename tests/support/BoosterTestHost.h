#pragma once

// A booster host for tests and benches: the engine's listener on two free loopback ports with
// the booster certificate of the test set, workers serving a data folder of the caller's. Its
// callback object reads each 32-byte request record and hands it to the worker pool. Its
// booster context reports a file missing when the upstream does not have it, and loads a file
// the data folder lacks from the upstream (the fake management server) with the client's own
// download, on a thread of its own; meanwhile clients are told to ask again.
//
//     bvtest::BoosterTestHost host(certificates, dataFolder, server.port());
//     host.setUpstreamHas([](const BV::ServerWorkItem& item) { ... });
//     ASSERT_TRUE(host.start());
//     prefs->booster1 = "127.0.0.1"; prefs->booster1Port = host.settingsPort();
//
// The client identity (ClientSecurity) is the one the host presents to its upstream.

#include "core/booster/ServerWorkItem.h"
#include "tests/support/TestCertificates.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

namespace BV {
class SslServer;
}

namespace bvtest {

class BoosterTestHost {
public:
    using UpstreamHas = std::function<bool(const BV::ServerWorkItem&)>;

    // upstreamPort: the fake management server's own port.
    BoosterTestHost(TestCertificates& certificates, const QString& dataFolder, quint16 upstreamPort);
    ~BoosterTestHost();

    BoosterTestHost(const BoosterTestHost&) = delete;
    BoosterTestHost& operator=(const BoosterTestHost&) = delete;

    // Whether the upstream has the file an item names; everything by default.
    void setUpstreamHas(UpstreamHas has);
    bool start(unsigned int normalIoThreads = 4, unsigned int highPriorityIoThreads = 1);

    quint16 port() const;
    quint16 highPriorityPort() const;
    // The port the settings name for this booster (one below the one it listens on).
    qint32 settingsPort() const { return qint32(port()) - 1; }
    BV::SslServer& server();

    // Files loaded from the upstream so far, and loads that failed.
    int loadsDone() const;
    int loadsFailed() const;

private:
    class Core;
    std::unique_ptr<Core> m_core;
};

} // namespace bvtest
