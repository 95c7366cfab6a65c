#include "QtClient/connection/ServiceManager.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <array>
#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kLaunchctl = QStringLiteral("/bin/launchctl");
constexpr int kCheckTimeoutMs = 5000;
constexpr int kCommandTimeoutMs = 30000;
// What is kept of each of the tool's output channels.
constexpr qint64 kOutputLimit = 64 * 1024;
constexpr std::array<std::chrono::seconds, 2> kRetryWaits { 10s, 20s };

QString itemPath(const QString& label)
{
    return QStringLiteral("/Library/LaunchDaemons/%1.plist").arg(label);
}

BV::ProcessResult launchctl(const QStringList& arguments, int timeoutMs)
{
    BV::ProcessRequest request;
    request.program = kLaunchctl;
    request.arguments = arguments;
    request.timeoutMs = timeoutMs;
    request.separateErrorOutput = true;
    request.outputLimit = kOutputLimit;
    return BV::Utilities::runProcess(request);
}

QString errorText(const BV::ProcessResult& result)
{
    return QString::fromUtf8(result.errorOutput);
}

} // namespace

class ServiceManager::Private {
public:
    explicit Private(const QList<QString>& labels)
        : labels(labels)
    {
    }

    bool isServiceRunning(const QString& label);
    bool stopService(const QString& label);
    bool startService(const QString& label);

    // Up to three passes of the pass function over the list, 10 and 20 s apart.
    template <typename Pass>
    bool withRetries(Pass pass, const char* done, const char* waiting, const char* failed);

    const QList<QString> labels;
};

bool ServiceManager::Private::isServiceRunning(const QString& label)
{
    const BV::ProcessResult result = launchctl({ QStringLiteral("list"), label }, kCheckTimeoutMs);
    if (!result.finished) {
        DLOG(WARN, "[ServiceManager] Timeout checking status for service: %1", label);
        return false;
    }
    return result.exitCode == 0;
}

bool ServiceManager::Private::stopService(const QString& label)
{
    DLOG(INFO, "[ServiceManager] Stopping service: %1", label);
    const BV::ProcessResult result = launchctl({ QStringLiteral("unload"), itemPath(label) }, kCommandTimeoutMs);
    if (!result.finished) {
        DLOG(FATAL, "[ServiceManager] Timeout unloading service: %1", label);
        return false;
    }
    // A service that refuses to unload may still run: its files must not be replaced under it.
    if (result.exitCode != 0) {
        DLOG(WARN, "[ServiceManager] launchctl unload returned non-zero exit code %1 for %2: %3", result.exitCode,
             label, errorText(result));
        return false;
    }
    BV::Sleeper::current().sleep(2s);
    DLOG(INFO, "[ServiceManager] Service unloaded: %1", label);
    return true;
}

bool ServiceManager::Private::startService(const QString& label)
{
    DLOG(INFO, "[ServiceManager] Starting service: %1", label);
    const BV::ProcessResult kickstart = launchctl(
        { QStringLiteral("kickstart"), QStringLiteral("-k"), QStringLiteral("system/") + label }, kCommandTimeoutMs);
    if (kickstart.finished && kickstart.exitCode == 0) {
        DLOG(INFO, "[ServiceManager] Service started via kickstart: %1", label);
        return true;
    }
    DLOG(DEBUG, "[ServiceManager] kickstart failed (exit code %1): %2", kickstart.exitCode, errorText(kickstart));

    const BV::ProcessResult load = launchctl({ QStringLiteral("load"), itemPath(label) }, kCommandTimeoutMs);
    if (load.finished && load.exitCode == 0) {
        DLOG(DEBUG, "[ServiceManager] Service loaded successfully: %1", label);
        BV::Sleeper::current().sleep(2s);
        return true;
    }
    const QString loadError = errorText(load);
    if (!loadError.contains(QLatin1String("service already loaded")))
        DLOG(DEBUG, "[ServiceManager] load attempt returned: %1", loadError);
    DLOG(DEBUG, "[ServiceManager] Trying legacy start command");

    const BV::ProcessResult start = launchctl({ QStringLiteral("start"), label }, kCommandTimeoutMs);
    if (!start.finished) {
        DLOG(FATAL, "[ServiceManager] Timeout starting service: %1", label);
        return false;
    }
    if (start.exitCode != 0) {
        DLOG(FATAL, "[ServiceManager] launchctl start returned non-zero exit code %1 for %2: %3", start.exitCode,
             label, errorText(start));
        return false;
    }
    DLOG(INFO, "[ServiceManager] Service started: %1", label);
    return true;
}

template <typename Pass>
bool ServiceManager::Private::withRetries(Pass pass, const char* done, const char* waiting, const char* failed)
{
    for (std::size_t retry = 0;; ++retry) {
        if (pass()) {
            DLOG(INFO, done);
            return true;
        }
        if (retry == kRetryWaits.size())
            break;
        DLOG(WARN, waiting, qint64(kRetryWaits[retry].count()), qint64(retry + 1));
        BV::Sleeper::current().sleep(kRetryWaits[retry]);
    }
    DLOG(FATAL, failed);
    return false;
}

ServiceManager::ServiceManager(const QList<QString>& labels)
    : d(std::make_unique<Private>(labels))
{
    if (labels.isEmpty())
        DLOG(WARN, "[ServiceManager] No services provided");
}

ServiceManager::~ServiceManager() = default;

bool ServiceManager::stopServices()
{
    if (d->labels.isEmpty()) {
        DLOG(WARN, "[ServiceManager] No services to stop");
        return false;
    }
    const auto pass = [this] {
        bool allStopped = true;
        for (const QString& label : d->labels) {
            if (!d->isServiceRunning(label))
                DLOG(DEBUG, "[ServiceManager] Service %1 already stopped", label);
            else if (!d->stopService(label))
                allStopped = false;
        }
        return allStopped;
    };
    return d->withRetries(pass, "[ServiceManager] All services stopped successfully",
                          "[ServiceManager] Not all services stopped, waiting %1s before retry %2",
                          "[ServiceManager] Failed to stop all services after retries");
}

bool ServiceManager::startServices()
{
    if (d->labels.isEmpty()) {
        DLOG(WARN, "[ServiceManager] No services to start");
        return false;
    }
    const auto pass = [this] {
        for (const QString& label : d->labels) {
            if (d->isServiceRunning(label))
                DLOG(DEBUG, "[ServiceManager] Service %1 already running", label);
            else if (!d->startService(label))
                return false;
        }
        return true;
    };
    return d->withRetries(pass, "[ServiceManager] All services started successfully",
                          "[ServiceManager] Not all services started, waiting %1s before retry %2",
                          "[ServiceManager] Failed to start all services after retries");
}

bool ServiceManager::restartServices()
{
    return stopServices() && startServices();
}

bool ServiceManager::verifyAllServicesState(ServiceState expected)
{
    if (d->labels.isEmpty()) {
        DLOG(WARN, "[ServiceManager] No services to verify");
        return false;
    }
    const auto stateText = [](bool running) {
        return running ? QStringLiteral("running") : QStringLiteral("not running");
    };
    for (const QString& label : d->labels) {
        const bool running = d->isServiceRunning(label);
        if (running != (expected == ServiceState::Running)) {
            DLOG(DEBUG, "[ServiceManager] Service %1 is %2, expected %3", label, stateText(running),
                 stateText(expected == ServiceState::Running));
            return false;
        }
    }
    return true;
}
