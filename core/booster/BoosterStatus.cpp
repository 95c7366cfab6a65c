#include "core/booster/BoosterStatus.h"

#include "core/booster/ServerWorkItem.h"
#include "core/foundation/Clock.h"
#include "core/system/ProcessGuard.h"
#include "core/transport/DataPathSetup.h"
#include "core/transport/MiniXML.h"

#include <QBasicTimer>
#include <QMutexLocker>
#include <QObject>
#include <QThread>
#include <QTimerEvent>

#include <atomic>
#include <string>

QMutex gStatusMutex;

quint64 gStatusNumFilesServed = 0;
quint64 gStatusKBServed = 0;
quint64 gStatusHttpDataTransferred = 0;
quint64 gStatusHttpDataCacheSize = 0;
quint32 gServerFileID = 0;
quint16 gServerStatus = 0;
quint32 gServerRejectedSslConnectionCount = 0;
quint64 gStatusNumFilesRemaining = 0;
quint64 gStatusKBRemaining = 0;
std::vector<quint64> gStatusNumFilesLoaded;
std::vector<quint64> gStatusKBLoaded;
std::vector<qint64> gLastServerConnectionTime;
std::vector<quint64> gStatusFreeBytesOnRoot;
quint64 gStatusMyFreeBytesOnRoot = 0;
quint64 gMsgSvcStats = 0;
std::time_t gBoosterLaunchTime = 0;
int NUMBER_OF_THREADS = 0;
int (*fnRunStatusUpdate)() = nullptr;

namespace {

std::atomic<qint64> statusIntervalMs { kStatusUpdateInterval.count() };

// Calls the host's update function on each tick of its timer, on the status thread.
class StatusSignalHandler : public QObject {
public:
    void start(std::chrono::milliseconds interval) { m_timer.start(static_cast<int>(interval.count()), Qt::CoarseTimer, this); }

protected:
    void timerEvent(QTimerEvent* event) override
    {
        if (event->timerId() == m_timer.timerId()) {
            int (*update)() = nullptr;
            {
                const QMutexLocker lock(&gStatusMutex);
                update = fnRunStatusUpdate;
            }
            if (update)
                update();
        }
        QObject::timerEvent(event);
    }

private:
    QBasicTimer m_timer;
};

class StatusThread : public QThread {
public:
    StatusThread()
        : m_interval(statusIntervalMs.load())
    {
        setObjectName(QStringLiteral("Status"));
    }

    // Made on first use; the module never destroys it.
    static StatusThread* m_pStatusThread;

protected:
    void run() override
    {
        StatusSignalHandler handler;
        handler.start(m_interval);
        exec();
    }

private:
    std::chrono::milliseconds m_interval;
};

StatusThread* StatusThread::m_pStatusThread = nullptr;

// Stores the element's value when the text has it with that type.
template <class Target>
void readUint64(const QByteArray& text, const std::string& name, Target& target)
{
    quint64 value = 0;
    if (miniXMLGetUint64(text, name.c_str(), value) == kMiniXMLOk)
        target = static_cast<Target>(value);
}

template <class Target>
void readUint32(const QByteArray& text, const std::string& name, Target& target)
{
    quint32 value = 0;
    if (miniXMLGetUint32(text, name.c_str(), value) == kMiniXMLOk)
        target = static_cast<Target>(value);
}

// The loading-thread entries of one thread; index 0 has no number in its names.
void readThreadEntries(const QByteArray& text, std::size_t index)
{
    const std::string number = index == 0 ? std::string() : std::to_string(index + 1);
    if (index < gStatusNumFilesLoaded.size())
        readUint64(text, "num" + number + "FilesLoaded", gStatusNumFilesLoaded[index]);
    if (index < gStatusKBLoaded.size())
        readUint64(text, "num" + number + "KBLoaded", gStatusKBLoaded[index]);
    if (index < gLastServerConnectionTime.size())
        readUint32(text, "last" + number + "ServerConnectTime", gLastServerConnectionTime[index]);
}

} // namespace

void setStatusUpdateIntervalForTests(std::chrono::milliseconds interval)
{
    statusIntervalMs.store(interval.count());
}

void initStatusModule(int threads, bool start, int (*statusUpdate)())
{
    {
        const QMutexLocker lock(&gStatusMutex);
        NUMBER_OF_THREADS = threads;
        fnRunStatusUpdate = statusUpdate;
        const std::size_t count = static_cast<std::size_t>(qMax(threads, 0));
        gStatusNumFilesLoaded.resize(count, 0);
        gStatusKBLoaded.resize(count, 0);
        gLastServerConnectionTime.resize(count, 0);
        gStatusFreeBytesOnRoot.resize(count, 0);
        gServerFileID = 0;
        gServerStatus = 0;
        gServerRejectedSslConnectionCount = 0;
        gStatusNumFilesRemaining = 0;
        gStatusKBRemaining = 0;
        gStatusNumFilesServed = 0;
        gStatusKBServed = 0;
        gBoosterLaunchTime = static_cast<std::time_t>(BV::Clock::current().secsSinceEpoch());
    }
    if (!start)
        return;

    {
        const qint64 free = getFreeSpaceAtPath(gDataFolderPath);
        const QMutexLocker lock(&gStatusMutex);
        gMsgSvcStats = 0;
        gStatusMyFreeBytesOnRoot = static_cast<quint64>(qMax<qint64>(free, 0));
    }
    QByteArray text;
    if (miniXMLCreateFromFile(text, BOOSTER_STATUS_FILE) == 0)
        statusSetFullStatus(&text);

    if (!StatusThread::m_pStatusThread)
        StatusThread::m_pStatusThread = new StatusThread;
    StatusThread::m_pStatusThread->start(QThread::InheritPriority);
}

int statusSetFullStatus(QByteArray* statusXml)
{
    const QByteArray& text = *statusXml;
    const QMutexLocker lock(&gStatusMutex);
    readUint64(text, "numFilesServed", gStatusNumFilesServed);
    readUint64(text, "httpDataTransferred", gStatusHttpDataTransferred);
    readUint64(text, "httpDataCacheSize", gStatusHttpDataCacheSize);
    readUint64(text, "numKBServed", gStatusKBServed);
    readUint32(text, "numfileID", gServerFileID);
    readUint32(text, "serverStatus", gServerStatus);
    readUint32(text, "serverRejectedSslConnectionCount", gServerRejectedSslConnectionCount);
    readThreadEntries(text, 0);
    readUint64(text, "numFilesRemaining", gStatusNumFilesRemaining);
    quint64 kbRemaining = 0;
    if (miniXMLGetUint64(text, "numKBRemaining", kbRemaining) == kMiniXMLOk)
        gStatusKBRemaining = gStatusNumFilesRemaining != 0 ? kbRemaining : 0;
    for (int k = 2; k <= 5 && NUMBER_OF_THREADS >= k; ++k)
        readThreadEntries(text, static_cast<std::size_t>(k - 1));
    return 0;
}

void statusAddFileServed(unsigned long long bytes)
{
    const QMutexLocker lock(&gStatusMutex);
    ++gStatusNumFilesServed;
    gStatusKBServed += bytes / 1024;
}
