#include "core/booster/ServerFileMap.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/foundation/DLog.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/DataPaths.h"

#include <QMutexLocker>
#include <QTimer>

namespace BV {

std::unordered_map<quint64, qint64> ServerFileMap::m_fileHashMap;
std::list<quint64> ServerFileMap::m_nonExistentOrder;
std::unordered_map<quint64, std::list<quint64>::iterator> ServerFileMap::m_nonExistentFileSet;
bool ServerFileMap::m_nonExistentBoundLogged = false;
QMutex ServerFileMap::m_mutex;

quint64 ServerFileMap::forkKey(unsigned int fileNum, char fork)
{
    const auto letter = static_cast<quint32>(static_cast<qint32>(static_cast<signed char>(fork)));
    return (static_cast<quint64>(letter) << 32) | fileNum;
}

void ServerFileMap::add(unsigned int fileNum, char fork, qint64 size)
{
    const QMutexLocker lock(&m_mutex);
    m_fileHashMap.emplace(forkKey(fileNum, fork), size);
}

void ServerFileMap::addNonExistent(unsigned int fileNum, char fork)
{
    const quint64 key = forkKey(fileNum, fork);
    const QMutexLocker lock(&m_mutex);
    if (m_nonExistentFileSet.count(key) != 0)
        return;
    if (m_nonExistentFileSet.size() >= std::size_t(kMaxNonExistent)) {
        if (!m_nonExistentBoundLogged) {
            m_nonExistentBoundLogged = true;
            DLOG(WARN, "the absent file set holds %1 forks: the oldest are forgotten first", kMaxNonExistent);
        }
        m_nonExistentFileSet.erase(m_nonExistentOrder.front());
        m_nonExistentOrder.pop_front();
    }
    m_nonExistentFileSet.emplace(key, m_nonExistentOrder.insert(m_nonExistentOrder.end(), key));
}

void ServerFileMap::clearNonExistentCache()
{
    const QMutexLocker lock(&m_mutex);
    m_nonExistentFileSet.clear();
    m_nonExistentOrder.clear();
    m_nonExistentBoundLogged = false;
}

int ServerFileMap::getNonExistentMapSize()
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_nonExistentFileSet.size());
}

int ServerFileMap::getMapSize()
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_fileHashMap.size());
}

bool ServerFileMap::getFileSize(unsigned int fileNum, char fork, qint64& size)
{
    const QMutexLocker lock(&m_mutex);
    const auto found = m_fileHashMap.find(forkKey(fileNum, fork));
    if (found == m_fileHashMap.end())
        return false;
    size = found->second;
    return true;
}

bool ServerFileMap::isNonExistentFile(unsigned int fileNum, char fork)
{
    const QMutexLocker lock(&m_mutex);
    return m_nonExistentFileSet.count(forkKey(fileNum, fork)) != 0;
}

bool ServerFileMap::remove(unsigned int fileNum, char fork)
{
    const quint64 key = forkKey(fileNum, fork);
    const QMutexLocker lock(&m_mutex);
    const auto absent = m_nonExistentFileSet.find(key);
    if (absent != m_nonExistentFileSet.end()) {
        m_nonExistentOrder.erase(absent->second);
        m_nonExistentFileSet.erase(absent);
    }
    return m_fileHashMap.erase(key) != 0;
}

} // namespace BV

size_t qHash(const PendingServerFile& pending, size_t seed)
{
    return ::qHash(pending.fileNum ^ static_cast<quint32>(static_cast<unsigned char>(pending.fork)), seed);
}

ServerFileMapWorkerThread::~ServerFileMapWorkerThread()
{
    {
        const QMutexLocker lock(&m_mutex);
        requestInterruption();
        m_wake.wakeAll();
    }
    quit();
    wait();
}

void ServerFileMapWorkerThread::scheduleServerFileCheck(const PendingServerFile& pending)
{
    const QMutexLocker lock(&m_mutex);
    if (m_pending.contains(pending))
        return;
    if (m_queue.size() >= std::size_t(kMaxPending)) {
        if (!m_boundLogged) {
            m_boundLogged = true;
            DLOG(WARN, "%1 file checks are waiting: the oldest are dropped first", kMaxPending);
        }
        m_pending.remove(m_queue.front());
        m_queue.pop_front();
    }
    m_queue.push_back(pending);
    m_pending.insert(pending);
    m_wake.wakeOne();
}

int ServerFileMapWorkerThread::pendingCount() const
{
    const QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_pending.size());
}

void ServerFileMapWorkerThread::run()
{
    while (!isInterruptionRequested()) {
        PendingServerFile pending;
        {
            QMutexLocker lock(&m_mutex);
            // Interruption is requested under the same lock, so no wake is missed.
            while (m_queue.empty() && !isInterruptionRequested())
                m_wake.wait(&m_mutex);
            if (m_queue.empty())
                return;
            pending = std::move(m_queue.front());
            m_queue.pop_front();
            m_pending.remove(pending);
            if (m_queue.empty())
                m_boundLogged = false;
        }

        BVFileMetadata metadata(BV::getDataFilePath(pending.fileNum, pending.fork, pending.dataFolder));
        metadata.readBasicData();
        if (metadata.exists && !metadata.folder)
            BV::ServerFileMap::add(pending.fileNum, pending.fork, metadata.dataSize + metadata.resourceForkSize);
        else
            BV::ServerFileMap::addNonExistent(pending.fileNum, pending.fork);
        ++m_checksDone;
    }
}

namespace {

std::atomic<qint64> clearingIntervalMs { ServerFileMapWorker::kClearingInterval.count() };

} // namespace

ServerFileMapWorker::ServerFileMapWorker()
    : m_thread(new ServerFileMapWorkerThread)
    , m_timer(new QTimer(this))
{
    m_thread->setParent(this);
    m_timer->setInterval(std::chrono::milliseconds(clearingIntervalMs.load()));
    QObject::connect(m_timer, &QTimer::timeout, this, [] { BV::ServerFileMap::clearNonExistentCache(); });
    m_timer->start();
    m_thread->start(QThread::InheritPriority);
}

ServerFileMapWorker::~ServerFileMapWorker() = default;

void ServerFileMapWorker::scheduleServerFileCheck(unsigned int fileNum, char fork, const QString& dataFolder)
{
    BV::BVSingleton<ServerFileMapWorker>::instance()->serverFileCheck(fileNum, fork, dataFolder);
}

void ServerFileMapWorker::serverFileCheck(unsigned int fileNum, char fork, const QString& dataFolder)
{
    m_thread->scheduleServerFileCheck(PendingServerFile { fileNum, fork, dataFolder });
}

void ServerFileMapWorker::setClearingIntervalForTests(std::chrono::milliseconds interval)
{
    clearingIntervalMs.store(interval.count());
}
