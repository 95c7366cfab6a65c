#include "core/net/BoosterServerProber.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/net/NetMetrics.h"
#include "core/net/Security.h"
#include "core/net/SocketMan.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <mutex>

namespace BV {

namespace {

QList<BoosterServerStatus> unprobedStatuses(const BoosterConnectorConfig& config)
{
    QList<BoosterServerStatus> statuses;
    statuses.reserve(static_cast<qsizetype>(config.entries.size()));
    for (const BoosterConnectorConfig::Entry& entry : config.entries)
        statuses.append(BoosterServerStatus(entry.host, entry.port));
    return statuses;
}

void registerStatusMetaTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qRegisterMetaType<BoosterServerStatus>("BV::BoosterServerStatus");
        qRegisterMetaType<QList<BoosterServerStatus>>("QList<BV::BoosterServerStatus>");
    });
}

bool closingDown()
{
    return isShutdownRequested() || QCoreApplication::closingDown();
}

// A socket of a pool thread: that thread has no event loop, so nothing may be left for later.
void abortAndDelete(SslSocketPtr socket)
{
    socket->abort();
    delete socket.release();
}

} // namespace

QString toArg(const BoosterServerStatus& status)
{
    const char* const word = status.state == BoosterServerStatus::Reachable ? "reachable"
        : status.state == BoosterServerStatus::Unreachable                  ? "unreachable"
                                                                            : "unknown";
    return qstr("BoosterServerStatus{host=%1 port=%2 status=%3}", status.host, status.port, word);
}

BoosterServerProber::ProbeFunctor::ProbeFunctor(bool tlsProbe, quint32 attempts, std::chrono::milliseconds delay,
                                                BoosterServerStatus server, Security* identity)
    : m_tlsProbe(tlsProbe)
    , m_attempts(attempts)
    , m_delay(delay)
    , m_server(std::move(server))
    , m_serverContext(identity ? *identity->securityContext() : ClientSecurityContext(true))
    , m_boosterContext(m_serverContext)
{
    m_serverContext.sslErrorCallback = &sslServerErrorCallback;
    m_boosterContext.sslConfiguration.setCaCertificates(Security::caForClientsCertsCopy());
    m_boosterContext.sslErrorCallback = &boosterSSLErrorCallback;
}

BoosterServerStatus BoosterServerProber::ProbeFunctor::operator()(BoosterServerStatus status) const
{
    status.state = BoosterServerStatus::Unreachable;
    status.latency = -1;
    const bool isServer = status.host.toLower() == m_server.host.toLower();
    const quint16 offset = !m_tlsProbe ? 0 : isServer ? 2 : 4;
    const ClientSecurityContext& context = isServer ? m_serverContext : m_boosterContext;
    const std::string upstream = qstr("%1:%2", status.host, status.port).toStdString();
    const auto countRejection = [&upstream] {
        addToCounter("rejected_connections", "number of rejection connections", { { "upstream", upstream } }, 1,
                     "ProbeFunctor");
    };

    for (quint32 attempt = 0;; ++attempt) {
        if (attempt > 0)
            Utilities::msleep(m_delay.count());
        QElapsedTimer elapsed;
        elapsed.start();

        if (m_tlsProbe) {
            if (SslSocketPtr socket = SocketMan::getSocket(status.host, static_cast<quint16>(status.port + offset),
                                                           context, SslSocketMode::Normal, true, nullptr)) {
                status.latency = static_cast<qint32>(elapsed.elapsed());
                status.state = BoosterServerStatus::Reachable;
                status.tls = true;
                abortAndDelete(std::move(socket));
            } else {
                countRejection();
            }
        }
        if (status.state != BoosterServerStatus::Reachable) {
            if (SslSocketPtr socket
                = SocketMan::getSocket(status.host, status.port, context, SslSocketMode::Normal, true, nullptr)) {
                status.latency = static_cast<qint32>(elapsed.elapsed());
                status.state = BoosterServerStatus::Reachable;
                abortAndDelete(std::move(socket));
            } else {
                countRejection();
            }
        }

        if (status.state == BoosterServerStatus::Reachable || attempt + 1 >= m_attempts || closingDown())
            return status;
    }
}

BoosterServerProber::BoosterServerProber(BoosterConnectorConfig config, Security* identity, BoosterServerStatus server,
                                         QObject* parent)
    : QObject(parent)
    , m_identity(identity)
    , m_server(std::move(server))
    , m_config(std::move(config))
    , m_statuses(unprobedStatuses(m_config))
{
    registerStatusMetaTypes();
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &BoosterServerProber::updateServerStatus);
}

BoosterServerProber::~BoosterServerProber()
{
    m_watcher.disconnect(this);
    m_watcher.waitForFinished();
}

void BoosterServerProber::probe()
{
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = -1;
    }
    probeImpl();
    m_timerId = startTimer(m_config.probeInterval, Qt::CoarseTimer);
}

void BoosterServerProber::setProbeInterval(std::chrono::milliseconds interval)
{
    if (interval == m_config.probeInterval)
        return;
    m_config.probeInterval = interval;
    if (m_timerId != -1) {
        killTimer(m_timerId);
        m_timerId = startTimer(m_config.probeInterval, Qt::CoarseTimer);
    }
}

void BoosterServerProber::notifyServerUnreachable(const BoosterServerStatus& status)
{
    const auto found = std::find(m_statuses.begin(), m_statuses.end(), status);
    if (found != m_statuses.end())
        found->state = BoosterServerStatus::Unreachable;
}

void BoosterServerProber::timerEvent(QTimerEvent* event)
{
    if (event->timerId() == m_timerId)
        probe();
    else
        QObject::timerEvent(event);
}

void BoosterServerProber::probeImpl()
{
    DLOG(DEBUG, "Checking the status of all servers.");
    const ProbeFunctor functor(m_config.tlsProbe, m_config.attempts, m_config.delay, m_server, m_identity);
    // A cycle still running is no longer watched: its results are dropped.
    m_watcher.setFuture(QtConcurrent::mapped(QThreadPool::globalInstance(), unprobedStatuses(m_config), functor));
}

void BoosterServerProber::updateServerStatus()
{
    const QList<BoosterServerStatus> previous = std::exchange(m_statuses, m_watcher.future().results());
    DLOG(DEBUG, "Server status updated.");
    emit statusUpdated(m_statuses, previous);
}

QList<BoosterServerStatus> _reachableServers(const QList<BoosterServerStatus>& statuses)
{
    QList<BoosterServerStatus> picked;
    for (const BoosterServerStatus& status : statuses) {
        if (status.state == BoosterServerStatus::Reachable && status.latency >= 0)
            picked.append(status);
    }
    for (const BoosterServerStatus& status : statuses) {
        if (status.state == BoosterServerStatus::NotProbed)
            picked.append(status);
    }
    return picked;
}

BoosterServerPickStrategy::~BoosterServerPickStrategy() = default;

QList<BoosterServerStatus> BoosterServerPickStrategy::preferredServersAvailableImpl(
    const QList<BoosterServerStatus>& newPicked, const QList<BoosterServerStatus>& oldPicked,
    const BoosterServerStatus& current) const
{
    QList<BoosterServerStatus> preferred;
    for (qsizetype i = 0; i < newPicked.size(); ++i) {
        const BoosterServerStatus& entry = newPicked[i];
        if (entry.host == current.host && entry.port == current.port && entry.tls && preferred.isEmpty())
            return { entry };
        const qsizetype before = oldPicked.indexOf(entry);
        if (before >= 0 && before <= i)
            break;
        preferred.append(entry);
    }
    return preferred;
}

QList<BoosterServerStatus> BoosterServerPickStrategy::preferredServersAvailable(
    const QList<BoosterServerStatus>& newStatuses, const QList<BoosterServerStatus>& oldStatuses,
    const BoosterServerStatus& current) const
{
    return preferredServersAvailableImpl(pickedServers(newStatuses), pickedServers(oldStatuses), current);
}

BoosterServerPickStrategy* BoosterServerPickStrategy::createDefaultStrategy()
{
    return new BoosterServerPriorityPickStrategy;
}

QList<BoosterServerStatus> BoosterServerPriorityPickStrategy::pickedServers(
    const QList<BoosterServerStatus>& statuses) const
{
    return _reachableServers(statuses);
}

QList<BoosterServerStatus> BoosterServerLatencyPickStrategy::pickedServers(
    const QList<BoosterServerStatus>& statuses) const
{
    QList<BoosterServerStatus> picked = _reachableServers(statuses);
    std::stable_sort(picked.begin(), picked.end(), [](const BoosterServerStatus& a, const BoosterServerStatus& b) {
        return a.latency < b.latency;
    });
    return picked;
}

} // namespace BV
