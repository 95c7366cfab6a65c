#pragma once

// The upstream prober: checks periodically, on the global thread pool, which of the configured
// boosters complete a TLS handshake and how long the connection takes, and reports the statuses
// in configured order. The pick strategies order the reported upstreams for the connector.

#include "core/net/ClientSecurityContext.h"

#include <QFutureWatcher>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <chrono>
#include <vector>

class Security;

namespace BV {

// The state of one upstream. Equal when host, port and TLS flag are equal.
struct BoosterServerStatus {
    enum State : qint32 { NotProbed = 0, Unreachable = 1, Reachable = 2 };

    BoosterServerStatus() = default;
    BoosterServerStatus(QString host, quint16 port)
        : host(std::move(host))
        , port(port)
    {
    }

    QString host;
    quint16 port = 0;
    qint32 state = NotProbed;
    // Milliseconds; -1 until measured.
    qint32 latency = -1;
    // The upstream answered on its alternate port in the last probe.
    bool tls = false;

    friend bool operator==(const BoosterServerStatus& a, const BoosterServerStatus& b)
    {
        return a.host == b.host && a.port == b.port && a.tls == b.tls;
    }
};

// "BoosterServerStatus{host=%1 port=%2 status=%3}".
QString toArg(const BoosterServerStatus& status);

struct BoosterConnectorConfig {
    struct Entry {
        QString host;
        quint16 port = 0;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void add(const Entry& entry) { entries.push_back(entry); }

    // The boosters to probe, in configured order.
    std::vector<Entry> entries;
    std::chrono::milliseconds probeInterval { 300000 };
    // Kept and compared, not used by the prober.
    std::chrono::milliseconds connectionTimeout { 30000 };
    std::chrono::milliseconds responseTimeout { 10000 };
    // Connection attempts per upstream and probe cycle (at least one is made).
    quint32 attempts = 1;
    std::chrono::milliseconds delay { 0 };
    // Also try the alternate port (+ 2 for the server, + 4 for a booster).
    bool tlsProbe = false;

    // Everything but the TLS-probe flag.
    friend bool operator==(const BoosterConnectorConfig& a, const BoosterConnectorConfig& b)
    {
        return a.entries == b.entries && a.probeInterval == b.probeInterval
            && a.connectionTimeout == b.connectionTimeout && a.responseTimeout == b.responseTimeout
            && a.attempts == b.attempts && a.delay == b.delay;
    }
};

class BoosterServerProber : public QObject {
    Q_OBJECT
public:
    // Probes one upstream; runs on a pool thread. The security contexts are copied from the
    // identity when the functor is made (on the prober's thread), so a probe never reads the
    // identity while its thread updates it.
    class ProbeFunctor {
    public:
        ProbeFunctor(bool tlsProbe, quint32 attempts, std::chrono::milliseconds delay, BoosterServerStatus server,
                     Security* identity);

        BoosterServerStatus operator()(BoosterServerStatus status) const;

    private:
        bool m_tlsProbe;
        quint32 m_attempts;
        std::chrono::milliseconds m_delay;
        BoosterServerStatus m_server;
        ClientSecurityContext m_serverContext;
        ClientSecurityContext m_boosterContext;
    };

    BoosterServerProber(BoosterConnectorConfig config, Security* identity, BoosterServerStatus server,
                        QObject* parent = nullptr);
    // Waits for a running probe cycle first.
    ~BoosterServerProber() override;

    // Starts a probe cycle now and the timer that repeats it every probe interval.
    void probe();
    void setProbeInterval(std::chrono::milliseconds interval);
    // The first entry equal to the status becomes unreachable; no signal.
    void notifyServerUnreachable(const BoosterServerStatus& status);

    const BoosterConnectorConfig& config() const { return m_config; }
    const QList<BoosterServerStatus>& statuses() const { return m_statuses; }

signals:
    void statusUpdated(const QList<BV::BoosterServerStatus>& statuses,
                       const QList<BV::BoosterServerStatus>& previous);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void probeImpl();
    void updateServerStatus();

    Security* m_identity;
    BoosterServerStatus m_server;
    BoosterConnectorConfig m_config;
    QList<BoosterServerStatus> m_statuses;
    int m_timerId = -1;
    QFutureWatcher<BoosterServerStatus> m_watcher;
};

// The reachable entries with a measured latency in list order, then the ones not probed yet.
QList<BoosterServerStatus> _reachableServers(const QList<BoosterServerStatus>& statuses);

class BoosterServerPickStrategy {
public:
    virtual ~BoosterServerPickStrategy();
    // The usable upstreams, in the order of use.
    virtual QList<BoosterServerStatus> pickedServers(const QList<BoosterServerStatus>& statuses) const = 0;
    // The leading entries of newPicked that are new or moved forward against oldPicked; the
    // current upstream alone when it leads and answered on its TLS port.
    virtual QList<BoosterServerStatus> preferredServersAvailableImpl(const QList<BoosterServerStatus>& newPicked,
                                                                     const QList<BoosterServerStatus>& oldPicked,
                                                                     const BoosterServerStatus& current) const;

    QList<BoosterServerStatus> preferredServersAvailable(const QList<BoosterServerStatus>& newStatuses,
                                                         const QList<BoosterServerStatus>& oldStatuses,
                                                         const BoosterServerStatus& current) const;

    // A new priority strategy, owned by the caller.
    static BoosterServerPickStrategy* createDefaultStrategy();
};

class BoosterServerPriorityPickStrategy : public BoosterServerPickStrategy {
public:
    QList<BoosterServerStatus> pickedServers(const QList<BoosterServerStatus>& statuses) const override;
};

// The priority pick by latency, smallest first.
class BoosterServerLatencyPickStrategy : public BoosterServerPickStrategy {
public:
    QList<BoosterServerStatus> pickedServers(const QList<BoosterServerStatus>& statuses) const override;
};

} // namespace BV

Q_DECLARE_METATYPE(BV::BoosterServerStatus)
