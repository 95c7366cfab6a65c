#include "QtClient/daemon/AnalyticsManager.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/InventoryClient.h"
#include "core/system/ClientFingerprint.h"

#include <QByteArray>

#include <cstdlib>
#include <limits>

namespace BV {

namespace {

constexpr const char* kIntervalVariable = "BVCLD_SEND_ANALYTICS_INTERVAL_MINUTES";
constexpr qint64 kMsPerMinute = 60000;

} // namespace

const QString AnalyticsManager::kKioskInstallCounter = QStringLiteral("kiosk2_install_app_requests");
const QString AnalyticsManager::kKioskUninstallCounter = QStringLiteral("kiosk2_uninstall_app_requests");
const QString AnalyticsManager::kKioskReinstallCounter = QStringLiteral("kiosk2_reinstall_app_requests");

AnalyticsManager::AnalyticsManager()
{
    m_sendTimer.setSingleShot(false);
    connect(&m_sendTimer, &QTimer::timeout, this, &AnalyticsManager::onSendTimer);
    m_sendTimer.start(static_cast<int>(_getSendIntervalInMinutes() * kMsPerMinute));
}

AnalyticsManager::~AnalyticsManager() = default;

void AnalyticsManager::reportKioskAppInstall()
{
    _inc(kKioskInstallCounter, 1);
}

void AnalyticsManager::reportKioskAppUninstall()
{
    _inc(kKioskUninstallCounter, 1);
}

void AnalyticsManager::reportKioskAppReinstall()
{
    _inc(kKioskReinstallCounter, 1);
}

void AnalyticsManager::_inc(const QString& name, float delta)
{
    std::lock_guard<std::mutex> lock(m_countersMutex);
    m_counters[name] = QVariant(m_counters.value(name, QVariant(0.0f)).toFloat() + delta);
}

void AnalyticsManager::_set(const QString& name, float value)
{
    std::lock_guard<std::mutex> lock(m_countersMutex);
    m_counters[name] = QVariant(value);
}

int AnalyticsManager::_getSendIntervalInMinutes()
{
    const QByteArray text = qgetenv(kIntervalVariable);
    bool isNumber = false;
    const qint64 minutes = text.trimmed().toLongLong(&isNumber);
    // No interval, or one the timer cannot hold, counts as unset.
    if (!isNumber || minutes <= 0 || minutes > std::numeric_limits<int>::max() / kMsPerMinute)
        return kDefaultSendIntervalMinutes;
    return static_cast<int>(minutes);
}

QMap<QString, QVariant> AnalyticsManager::counters() const
{
    std::lock_guard<std::mutex> lock(m_countersMutex);
    return m_counters;
}

void AnalyticsManager::onSendTimer()
{
    const QMap<QString, QVariant> sent = counters();
    if (sent.isEmpty()) {
        DLOG(DEBUG, "[%1] no data; skip sending analytics", __func__);
        return;
    }
    DLOG(DEBUG, "[%1] send analytics", __func__);

    const QString fingerprint = BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint();
    // The lock is not held across the request: reports keep arriving meanwhile.
    const NetworkReply reply = InventoryClient::instance()->sendAnalytics(fingerprint, sent);
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "[%1] failed to send analytics: %2", __func__, reply.errorMessage());
        return;
    }

    // Only what was sent leaves the counters; what came in during the send stays for the next.
    std::lock_guard<std::mutex> lock(m_countersMutex);
    for (auto counter = sent.cbegin(); counter != sent.cend(); ++counter) {
        const auto current = m_counters.find(counter.key());
        if (current == m_counters.end())
            continue;
        const float left = current->toFloat() - counter->toFloat();
        if (left == 0.0f)
            m_counters.erase(current);
        else
            *current = QVariant(left);
    }
}

} // namespace BV
