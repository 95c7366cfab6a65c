#include "core/system/Monitoring.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <prometheus/exposer.h>
#include <prometheus/gateway.h>

#include <QCoreApplication>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

namespace Monitoring {

namespace {

std::atomic<bool> s_isInitialized { false };

// Guards the namespace text and the initialiser list.
std::mutex s_mutex;

std::string& namespaceText()
{
    static std::string text;
    return text;
}

std::vector<std::function<void()>>& handlers()
{
    static std::vector<std::function<void()>> list;
    return list;
}

// The gateway and whether a push to it is under way. A push thread holds its own reference,
// so a push that outlives the process's statics still finds its gateway.
struct PushChannel {
    std::unique_ptr<prometheus::Gateway> gateway;
    std::atomic<bool> busy { false };
};

// Set once, on the thread that owns the push timer, before the timer starts.
std::shared_ptr<PushChannel> s_pushChannel;
std::unique_ptr<QTimer> s_pushTimer;
std::unique_ptr<prometheus::Exposer> s_exposer;

// A timer must not outlive the application's event loop.
void deletePushTimer()
{
    s_pushTimer.reset();
}

void setNamespace(const std::string& nameSpace)
{
    std::lock_guard lock(s_mutex);
    namespaceText() = nameSpace;
}

} // namespace

void Controller::initPushGateway(const std::string& hostAndPort, const std::string& job, std::int32_t intervalMs,
                                 const std::string& nameSpace)
{
    if (s_isInitialized.exchange(true))
        return;
    setNamespace(nameSpace);

    const std::size_t colon = hostAndPort.find(':');
    bool usable = true;
    if (colon == std::string::npos) {
        DLOG(WARN, "Metrics push gateway address \"%1\" names no port: metrics are not pushed", hostAndPort);
        usable = false;
    }
    if (intervalMs <= 0) {
        DLOG(WARN, "Metrics push interval %1 ms is not positive: metrics are not pushed", intervalMs);
        usable = false;
    }
    if (!usable)
        return;

    auto channel = std::make_shared<PushChannel>();
    channel->gateway = std::make_unique<prometheus::Gateway>(hostAndPort.substr(0, colon), hostAndPort.substr(colon + 1),
                                                             job, prometheus::Gateway::GetInstanceLabel(getHostName()));
    channel->gateway->RegisterCollectable(getRegistry());
    s_pushChannel = std::move(channel);

    s_pushTimer = std::make_unique<QTimer>();
    QObject::connect(s_pushTimer.get(), &QTimer::timeout, &Controller::push);
    s_pushTimer->start(intervalMs);
    qAddPostRoutine(deletePushTimer);
}

void Controller::push()
{
    const std::shared_ptr<PushChannel> channel = s_pushChannel;
    if (!channel)
        return;
    bool idle = false;
    if (!channel->busy.compare_exchange_strong(idle, true)) {
        DLOG(DEBUG, "Metrics push skipped: the previous push has not finished");
        return;
    }
    try {
        std::thread([channel] {
            try {
                channel->gateway->Push();
            } catch (const std::exception&) {
                // A failed push is dropped; the next tick tries again.
            }
            channel->busy.store(false);
        }).detach();
    } catch (const std::exception&) {
        channel->busy.store(false);
    }
}

void Controller::initExposer(const std::string& bindAddress, const std::string& nameSpace)
{
    if (s_isInitialized.exchange(true))
        return;
    setNamespace(nameSpace);
    s_exposer = std::make_unique<prometheus::Exposer>(bindAddress, 2);
    s_exposer->RegisterCollectable(getRegistry(), "/metrics");
}

std::shared_ptr<prometheus::Registry> Controller::getRegistry()
{
    static const auto registry = std::make_shared<prometheus::Registry>();
    return registry;
}

std::string Controller::getNamespace()
{
    std::lock_guard lock(s_mutex);
    return namespaceText();
}

bool Controller::isInitialized()
{
    return s_isInitialized.load();
}

bool Controller::registerAsMetricInitializer(std::function<void()> initializer)
{
    try {
        std::lock_guard lock(s_mutex);
        handlers().push_back(std::move(initializer));
    } catch (const std::exception&) {
        std::cerr << "CATASTROPHIC ERROR in " << "registerAsMetricInitializer" << '\n';
    }
    return true;
}

void Controller::initMetrics()
{
    std::vector<std::function<void()>> list;
    {
        std::lock_guard lock(s_mutex);
        list = handlers();
    }
    // Run without the lock: an initialiser builds families, which reads the namespace.
    for (const auto& initializer : list)
        initializer();
}

void Controller::initAllMetrics()
{
    initMetrics();
}

std::string Controller::getHostName()
{
    char name[1024] = {};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return {};
    return name;
}

Metric::~Metric() = default;

void Timer::start()
{
    if (m_started)
        return;
    m_started = true;
    m_startTime = BV::Clock::current().now();
}

void Timer::stop()
{
    if (!m_started)
        return;
    const qint64 elapsed = m_startTime.msecsTo(BV::Clock::current().now());
    m_counter->Increment(static_cast<double>(elapsed));
}

} // namespace Monitoring
