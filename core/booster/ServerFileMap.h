#pragma once

// The serving engine's process-wide cache of the forks in its data folder: the sizes of the
// forks it found and the forks it found absent, under one mutex. A background thread stats
// queued forks into it, and the absent forks are forgotten once a day so that a fork that
// arrives later is looked for again. The absent set and the queue of checks are bounded: past
// their bound the oldest entry goes first.

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <unordered_map>

class QTimer;

namespace BV {

class ServerFileMap {
public:
    // The most absent forks kept.
    static constexpr int kMaxNonExistent = 100'000;

    ServerFileMap() = delete;

    // The fork letter (a signed 8-bit character widened to 32 bits) in the upper half, the
    // file number in the lower.
    static quint64 forkKey(unsigned int fileNum, char fork);

    // An existing size is kept; the absent set is not touched.
    static void add(unsigned int fileNum, char fork, qint64 size);
    // The size table is not touched. Past the bound the oldest absent fork is forgotten.
    static void addNonExistent(unsigned int fileNum, char fork);
    static void clearNonExistentCache();
    static int getNonExistentMapSize();
    static int getMapSize();
    // True, with the size, when the fork has one.
    static bool getFileSize(unsigned int fileNum, char fork, qint64& size);
    static bool isNonExistentFile(unsigned int fileNum, char fork);
    // Takes the fork out of both tables; true when the size table held it.
    static bool remove(unsigned int fileNum, char fork);

private:
    static std::unordered_map<quint64, qint64> m_fileHashMap;
    // The absent forks in the order they were added, and each one's place in that order.
    static std::list<quint64> m_nonExistentOrder;
    static std::unordered_map<quint64, std::list<quint64>::iterator> m_nonExistentFileSet;
    static bool m_nonExistentBoundLogged;
    static QMutex m_mutex;
};

} // namespace BV

// One queued check. Two are the same when file number and fork match, whatever the folder.
struct PendingServerFile {
    quint32 fileNum = 0;
    char fork = 0;
    QString dataFolder;

    bool operator==(const PendingServerFile& other) const
    {
        return fileNum == other.fileNum && fork == other.fork;
    }
};

size_t qHash(const PendingServerFile& pending, size_t seed = 0);

// Stats queued forks into the file map, one at a time, without holding its queue's lock
// during a status read.
class ServerFileMapWorkerThread : public QThread {
public:
    // The most checks waiting; past it the oldest waiting check is dropped.
    static constexpr int kMaxPending = 10'000;

    ServerFileMapWorkerThread() = default;
    ~ServerFileMapWorkerThread() override;

    // Queues the check and wakes the thread, unless that fork is already pending. Checks are
    // taken oldest first.
    void scheduleServerFileCheck(const PendingServerFile& pending);

    // The checks waiting, and those done so far.
    int pendingCount() const;
    quint64 checksDone() const { return m_checksDone.load(); }

protected:
    void run() override;

private:
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    // The waiting checks, oldest first, and the same as a set.
    std::deque<PendingServerFile> m_queue;
    QSet<PendingServerFile> m_pending;
    bool m_boundLogged = false;
    std::atomic<quint64> m_checksDone { 0 };
};

// The process-wide owner of the check thread and of the daily clearing of the absent forks.
// Made on first use; it lives on the application's thread.
class ServerFileMapWorker : public QObject {
public:
    static constexpr std::chrono::milliseconds kClearingInterval { 86'400'000 };

    ServerFileMapWorker();
    ~ServerFileMapWorker() override;

    static void scheduleServerFileCheck(unsigned int fileNum, char fork, const QString& dataFolder);
    void serverFileCheck(unsigned int fileNum, char fork, const QString& dataFolder);

    const ServerFileMapWorkerThread& checkThread() const { return *m_thread; }

    // The clearing interval of a worker made afterwards.
    static void setClearingIntervalForTests(std::chrono::milliseconds interval);

private:
    ServerFileMapWorkerThread* m_thread;
    QTimer* m_timer;
};
