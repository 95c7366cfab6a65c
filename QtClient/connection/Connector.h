#pragma once

// The upstreams of the legacy requests: the ordered list of usable boosters (from the prober's
// reports), which upstream is current, the move to the next one when a request fails there, the
// fall-back to the server, and the TLS sockets to them. Main thread; the current upstream is
// guarded so that other threads may read it.

#include "QtClient/connection/RequestRouting.h"
#include "core/net/BoosterServerProber.h"
#include "core/net/SocketMan.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <memory>

namespace BV {

class PrefManager;

namespace client {

class Connector : public QObject {
    Q_OBJECT

public:
    struct Config {
        BoosterConnectorConfig boosters;
        BoosterConnectorConfig::Entry server;

        // The boosters without any entry equal to the server's.
        BoosterConnectorConfig excludedServer() const;
    };

    explicit Connector(QObject* parent = nullptr);
    ~Connector() override;

    // The configuration the settings give: each set booster at its port + 1, the server at
    // primaryPort + 2.
    static Config configFrom(const PrefManager& prefs);
    void configure(const PrefManager& prefs);
    // Starts a new prober and makes the first booster (or the server) current.
    void configure(const Config& config);

    // Moves to the next booster, or to the server once the walk is back where the request loop
    // started; false when already on the server.
    bool forceNext();
    bool forceServer();
    void resetUpstreamList(const char* operation);

    // Bracket each request loop; probe results are dropped while one is open.
    void initLoop();
    // The outermost loop goes on with a walk that started at walkStart (a walkStart() of an
    // earlier loop); a position no longer in the list starts it here.
    void initLoop(int walkStart);
    int walkStart() const { return loopStart_; }
    void exitLoop();
    bool inLoop() const { return loopDepth_ > 0; }

    // A connected socket, or null.
    SslSocketPtr socket(const BoosterServerStatus& upstream);
    SslSocketPtr serverSocket();
    SslSocketPtr currentUpstreamSocket();
    SslSocketPtr socket(RequestDestination destination);

    // "host:port" of the current upstream.
    QString currentUpstream() const;
    QString currentUpstreamHost() const;
    quint16 currentUpstreamPort() const;
    BoosterServerStatus currentUpstreamEndpoint() const;
    bool isOnServer() const;

    const QList<BoosterServerStatus>& boosterStates() const { return boosterStates_; }
    const BoosterServerStatus& serverStatus() const { return serverStatus_; }
    BoosterServerProber* prober() const { return prober_; }

public slots:
    void onSrvStatesChanged(const QList<BV::BoosterServerStatus>& newStates,
                            const QList<BV::BoosterServerStatus>& oldStates);

signals:
    void serverStatusUpdated(const QList<BV::BoosterServerStatus>& states);
    void currentUpstreamChanged();

private:
    // The caller holds mutex_; true when the current upstream changed (the caller signals it
    // once the lock is released).
    bool updateCurrentUpstreamEndpoint(bool useServer);
    // Runs updateCurrentUpstreamEndpoint under the lock and signals a change.
    void switchCurrentUpstream(bool useServer);
    int endPosition() const { return int(boosterStates_.size()); }

    QString serverHost_;
    quint16 serverPort_ = 0;
    BoosterServerProber* prober_ = nullptr;
    mutable QMutex mutex_;
    std::unique_ptr<BoosterServerPickStrategy> pickStrategy_;
    QList<BoosterServerStatus> boosterStates_;
    BoosterServerStatus serverStatus_;
    int current_ = 0;
    int loopStart_ = 0;
    BoosterServerStatus currentUpstreamEndpoint_;
    qint32 loopDepth_ = 0;
    QDateTime lastProbeUpdateTime_;
};

} // namespace client

} // namespace BV
