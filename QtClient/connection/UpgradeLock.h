#pragma once

// The upgrade lock: a file whose existence keeps two upgrades, in any processes, from running at
// once. It names its holder's process id, then the process groups the upgrade started (one
// "-<group>" line each); while none of those runs, a lock whose holder has ended, or one older
// than five minutes, counts as stale and is taken over, so a lock left by a crash needs no
// cleaning up.

#include <QString>

class UpgradeLock {
public:
    // True when the lock is now held by the caller.
    static bool tryAcquire(const QString& path);
    // True when there is no lock file, its holder has ended or it is older than 300 s.
    static bool isLockStale(const QString& path);
    static void release(const QString& path);
    // Records in the held lock a process group that the upgrade started (an installer): the
    // lock holds while the group runs, also when its holder has ended.
    static void addProcessGroup(const QString& path, qint64 group);

    // Tests: reads no birth time, as on a file system that keeps none.
    static void setBirthTimeUnavailableForTests(bool unavailable);
};

// Takes the lock for its scope and releases it only when it took it.
class UpgradeLockGuard {
public:
    explicit UpgradeLockGuard(const QString& path);
    ~UpgradeLockGuard();
    UpgradeLockGuard(const UpgradeLockGuard&) = delete;
    UpgradeLockGuard& operator=(const UpgradeLockGuard&) = delete;

    bool isAcquired() const { return m_acquired; }

private:
    QString m_path;
    bool m_acquired;
};
