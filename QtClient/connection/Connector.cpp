#include "QtClient/connection/Connector.h"

#include "QtClient/settings/PrefManager.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/net/ClientSecurity.h"

#include <QMutexLocker>
#include <QTimer>

#include <algorithm>
#include <mutex>

namespace BV::client {

namespace {

constexpr qint64 kProbeResultsExpiryMs = 3600000;

} // namespace

BoosterConnectorConfig Connector::Config::excludedServer() const
{
    BoosterConnectorConfig result = boosters;
    std::erase(result.entries, server);
    return result;
}

Connector::Connector(QObject* parent)
    : QObject(parent)
{
}

Connector::~Connector()
{
    delete prober_;
}

Connector::Config Connector::configFrom(const PrefManager& prefs)
{
    const std::lock_guard lock(preferencesMutex());
    Config config;
    for (const PrefManager::Booster& booster : prefs.boosters) {
        if (booster.isSet())
            config.boosters.add({ booster.host.value, quint16(booster.port + 1) });
    }
    config.boosters.probeInterval = std::chrono::milliseconds(300000);
    config.boosters.connectionTimeout = std::chrono::milliseconds(30000);
    config.boosters.responseTimeout = std::chrono::milliseconds(10000);
    config.boosters.attempts = prefs.connectorProbeAttempts;
    config.boosters.delay = std::chrono::milliseconds(prefs.connectorProbeAttemptDelay);
    config.boosters.tlsProbe = false;
    if (prefs.server.isSet() && prefs.primaryPort != 0)
        config.server = { prefs.server.value, quint16(prefs.primaryPort + 2) };
    return config;
}

void Connector::configure(const PrefManager& prefs)
{
    configure(configFrom(prefs));
}

void Connector::configure(const Config& config)
{
    serverHost_ = config.server.host;
    serverPort_ = config.server.port;

    delete prober_;
    prober_ = new BoosterServerProber(config.excludedServer(), ClientSecurity::instance(), serverStatus_, this);
    pickStrategy_.reset(BoosterServerPickStrategy::createDefaultStrategy());
    boosterStates_ = pickStrategy_->pickedServers(prober_->statuses());

    serverStatus_ = BoosterServerStatus(serverHost_, serverPort_);
    current_ = 0;
    loopStart_ = 0;
    switchCurrentUpstream(false);

    connect(prober_, &BoosterServerProber::statusUpdated, this, &Connector::onSrvStatesChanged);
    QTimer::singleShot(0, prober_, &BoosterServerProber::probe);
}

bool Connector::updateCurrentUpstreamEndpoint(bool useServer)
{
    const BoosterServerStatus previous = currentUpstreamEndpoint_;
    currentUpstreamEndpoint_ = useServer || current_ >= endPosition() ? serverStatus_ : boosterStates_.at(current_);
    DLOG(TRACE, "[%1] - current upstream is now : %2:%3", "updateCurrentUpstreamEndpoint",
         currentUpstreamEndpoint_.host, currentUpstreamEndpoint_.port);
    return !(previous == currentUpstreamEndpoint_);
}

void Connector::switchCurrentUpstream(bool useServer)
{
    bool changed = false;
    {
        QMutexLocker locker(&mutex_);
        changed = updateCurrentUpstreamEndpoint(useServer);
    }
    if (changed)
        emit currentUpstreamChanged();
}

void Connector::onSrvStatesChanged(const QList<BoosterServerStatus>& newStates, const QList<BoosterServerStatus>&)
{
    if (loopDepth_ > 0) {
        DLOG(TRACE, "Probe results occurred while in a request - ignoring");
        return;
    }
    if (!pickStrategy_)
        return;
    const QList<BoosterServerStatus> picked = pickStrategy_->pickedServers(newStates);
    const QDateTime now = Clock::current().now();
    const qint64 age = lastProbeUpdateTime_.isValid() ? lastProbeUpdateTime_.msecsTo(now) : 0;

    bool update = true;
    bool onServer = false;
    {
        QMutexLocker locker(&mutex_);
        onServer = currentUpstreamEndpoint_ == serverStatus_;
    }
    const bool changedList = picked != boosterStates_;
    if (!changedList && lastProbeUpdateTime_.isValid())
        update = age > kProbeResultsExpiryMs && onServer;
    DLOG(TRACE,
         "Received probe state - check if we have to update: (boosterStates_ != newBoosterStates) = %1, "
         "currentUpstreamEndpoint_ == serverStatus = %2, lastProbeUpdateTime_.secsTo(QDateTime::currentDateTime())  "
         "= %3",
         int(changedList), int(onServer), age / 1000);
    if (!update)
        return;

    lastProbeUpdateTime_ = now;
    const bool onBooster = current_ < endPosition();
    const BoosterServerStatus remembered = onBooster ? boosterStates_.at(current_) : BoosterServerStatus();
    boosterStates_ = picked;
    const qsizetype kept = onBooster ? picked.indexOf(remembered) : -1;
    if (age <= kProbeResultsExpiryMs && kept >= 0) {
        current_ = int(kept);
        DLOG(TRACE, "Probe results returned different boosters list - but current booster unchanged : %1",
             remembered.host);
        return;
    }
    current_ = 0;
    if (!picked.isEmpty()) {
        DLOG(DEBUG, "Probe results returned different boosters list or previous expired - current booster changed to: %1",
             picked.first().host);
        switchCurrentUpstream(false);
    } else {
        DLOG(DEBUG, "Probe results returned different boosters list or previous expired, list is now empty ; server "
                    "will be used");
        switchCurrentUpstream(true);
    }
    emit serverStatusUpdated(picked);
}

bool Connector::forceNext()
{
    bool changed = false;
    {
        QMutexLocker locker(&mutex_);
        if (currentUpstreamEndpoint_ == serverStatus_) {
            DLOG(DEBUG, "[%1] - already on server (%2) or no available boosters (%3) - nothing to fallback.",
                 "forceNext", 1, int(boosterStates_.isEmpty()));
            return false;
        }
        if (boosterStates_.isEmpty()) {
            DLOG(DEBUG, "[%1] - Not on server but no booter available anymore ; go to server", "forceNext");
            changed = updateCurrentUpstreamEndpoint(true);
        } else {
            current_ = current_ + 1 >= endPosition() ? 0 : current_ + 1;
            const bool loopComplete = current_ == loopStart_;
            DLOG(TRACE, "[%1] - Moved to the next upstream ; loop complete (%2)", "forceNext", int(loopComplete));
            changed = updateCurrentUpstreamEndpoint(loopComplete);
        }
    }
    if (changed)
        emit currentUpstreamChanged();
    return true;
}

bool Connector::forceServer()
{
    bool changed = false;
    {
        QMutexLocker locker(&mutex_);
        if (currentUpstreamEndpoint_ == serverStatus_) {
            DLOG(TRACE, "We're already at the server connector, so fallback is not possible.");
            return false;
        }
        DLOG(TRACE, "Falling back to server connector.");
        changed = updateCurrentUpstreamEndpoint(true);
    }
    if (changed)
        emit currentUpstreamChanged();
    return true;
}

void Connector::resetUpstreamList(const char* operation)
{
    DLOG(TRACE, "[%1] - Could not get upstream (%2); resetting the list", "resetUpstreamList", operation);
    current_ = 0;
    loopStart_ = 0;
    switchCurrentUpstream(false);
}

void Connector::initLoop()
{
    if (loopDepth_ == 0)
        loopStart_ = current_;
    ++loopDepth_;
}

void Connector::initLoop(int walkStart)
{
    initLoop();
    if (loopDepth_ == 1 && walkStart >= 0 && walkStart < endPosition())
        loopStart_ = walkStart;
}

void Connector::exitLoop()
{
    if (loopDepth_ <= 0)
        return;
    if (--loopDepth_ == 0)
        loopStart_ = endPosition();
}

SslSocketPtr Connector::socket(const BoosterServerStatus& upstream)
{
    ClientSecurityContext context = *ClientSecurity::instance()->securityContext();
    if (upstream == serverStatus_) {
        context.sslErrorCallback = &sslServerErrorCallback;
    } else {
        context.sslConfiguration.setCaCertificates(Security::caForClientsCertsCopy());
        context.sslErrorCallback = &boosterSSLErrorCallback;
    }
    return SocketMan::getSocket(upstream.host, upstream.port, context, SslSocketMode::Normal, false, nullptr);
}

SslSocketPtr Connector::serverSocket()
{
    ClientSecurityContext context = *ClientSecurity::instance()->securityContext();
    context.sslErrorCallback = &sslServerErrorCallback;
    return SocketMan::getSocket(serverHost_, serverPort_, context, SslSocketMode::Normal, false, nullptr);
}

SslSocketPtr Connector::currentUpstreamSocket()
{
    return socket(currentUpstreamEndpoint());
}

SslSocketPtr Connector::socket(RequestDestination destination)
{
    switch (destination) {
    case kDestinationServer:
        return serverSocket();
    case kDestinationCurrentUpstream:
        return currentUpstreamSocket();
    }
    return nullptr;
}

QString Connector::currentUpstream() const
{
    QMutexLocker locker(&mutex_);
    return QStringLiteral("%1:%2").arg(currentUpstreamEndpoint_.host).arg(currentUpstreamEndpoint_.port);
}

QString Connector::currentUpstreamHost() const
{
    QMutexLocker locker(&mutex_);
    return currentUpstreamEndpoint_.host;
}

quint16 Connector::currentUpstreamPort() const
{
    QMutexLocker locker(&mutex_);
    return currentUpstreamEndpoint_.port;
}

BoosterServerStatus Connector::currentUpstreamEndpoint() const
{
    QMutexLocker locker(&mutex_);
    return currentUpstreamEndpoint_;
}

bool Connector::isOnServer() const
{
    QMutexLocker locker(&mutex_);
    return currentUpstreamEndpoint_ == serverStatus_;
}

} // namespace BV::client
