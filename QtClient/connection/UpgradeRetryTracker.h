#pragma once

// Limits how often an upgrade to one version is tried: after the given number of failed
// attempts, further attempts wait until a cooldown has passed since the last failure. Kept in
// memory for the life of its owner; not thread-safe.

#include <QDateTime>
#include <QString>

#include <chrono>

class UpgradeRetryTracker {
public:
    // True when an attempt for the version may be made now.
    bool shouldRetry(const QString& version, int maxAttempts, std::chrono::seconds cooldown);
    void recordAttempt(const QString& version, bool success);

    int attemptCount() const { return m_attemptCount; }
    QString trackedVersion() const { return m_trackedVersion; }

private:
    int m_attemptCount = 0;
    // UTC once set.
    QDateTime m_lastAttemptTime;
    QString m_trackedVersion;
};
