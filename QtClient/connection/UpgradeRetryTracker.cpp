#include "QtClient/connection/UpgradeRetryTracker.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

bool UpgradeRetryTracker::shouldRetry(const QString& version, int maxAttempts, std::chrono::seconds cooldown)
{
    if (version != m_trackedVersion) {
        m_attemptCount = 0;
        m_trackedVersion = version;
        DLOG(DEBUG, "New version detected (%1), resetting retry counter", version);
        return true;
    }
    if (m_attemptCount < maxAttempts)
        return true;
    const qint64 remaining
        = qint64(cooldown.count()) - m_lastAttemptTime.secsTo(BV::Clock::current().now().toUTC());
    if (remaining > 0) {
        DLOG(INFO, "Upgrade retry limit reached (%1 attempts), cooldown in effect (%2 minutes remaining)",
             m_attemptCount, remaining / 60);
        return false;
    }
    DLOG(INFO, "Cooldown period expired, resetting retry counter");
    m_attemptCount = 0;
    return true;
}

void UpgradeRetryTracker::recordAttempt(const QString& version, bool success)
{
    if (success) {
        m_attemptCount = 0;
        m_trackedVersion.clear();
        m_lastAttemptTime = QDateTime();
        DLOG(DEBUG, "Upgrade successful, retry state reset");
        return;
    }
    ++m_attemptCount;
    m_lastAttemptTime = BV::Clock::current().now().toUTC();
    m_trackedVersion = version;
    DLOG(DEBUG, "Upgrade attempt failed for version %1 (attempt %2)", version, m_attemptCount);
}
