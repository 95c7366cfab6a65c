#include "QtClient/filesets/StatusServer.h"

#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/PlatformTools.h"
#include "core/foundation/Utilities.h"
#include "core/system/ClientFingerprint.h"
#include "core/system/OSVersion.h"

#include <QDeadlineTimer>
#include <QSettings>
#include <QThread>

namespace BV {

namespace {

std::unique_ptr<QSettings> statusStore()
{
    return Utilities::localSettings(QSettings::UserScope, QString(), QString());
}

std::atomic<int> g_stopWaitMs { StatusServer::kStopWaitMs };

} // namespace

const QString StatusServer::kLastSuccessfulConnection = QStringLiteral("LastSuccessfulConnection");

StatusServiceMaker::~StatusServiceMaker() = default;

StatusServer::StatusServer()
{
    m_lastSuccessfulConnection = static_cast<qint64>(statusStore()->value(kLastSuccessfulConnection, 0).toULongLong());
}

StatusServer::~StatusServer()
{
    forgetWorkerObjects();
    const bool stopped = stopAndWait(g_stopWaitMs.load());
    QThread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        std::swap(thread, m_workerThread);
    }
    if (stopped)
        delete thread;
    else
        reportStuckThread();
    statusStore()->setValue(kLastSuccessfulConnection, static_cast<qulonglong>(m_lastSuccessfulConnection.load()));
}

void StatusServer::setStatusText(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_statusText = text;
}

QString StatusServer::getCurrentStatusText() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_statusText;
}

void StatusServer::setFileName(const QString& name)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_fileName = name;
}

QString StatusServer::getFileName() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_fileName;
}

void StatusServer::setMoreDescriptiveStatusText(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_moreDescriptiveStatusText = text;
}

QString StatusServer::getMoreDescriptiveStatusText() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_moreDescriptiveStatusText;
}

void StatusServer::setStopWaitForTests(int milliseconds)
{
    g_stopWaitMs = milliseconds;
}

void StatusServer::initWithPort(int port)
{
    m_port = port;
    forgetWorkerObjects();
    const bool stopped = stopAndWait(g_stopWaitMs.load());

    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("StatusServer"));
    connect(thread, &QThread::finished, this, &StatusServer::workerThreadFinished);
    // The thread's objects are destroyed in the thread itself as it ends.
    StatusServiceMaker* maker = StatusServiceMaker::registered();
    QObject* socketServer = nullptr;
    if (port != 0 && maker) {
        socketServer = maker->makeMonitorListener(port);
    }
    if (socketServer) {
        connect(thread, &QThread::finished, socketServer, &QObject::deleteLater);
        socketServer->moveToThread(thread);
    }
    QObject* listener = maker ? maker->makeUpdateControllerListener() : nullptr;
    if (listener) {
        connect(thread, &QThread::finished, listener, &QObject::deleteLater);
        listener->moveToThread(thread);
    }

    QThread* oldThread = thread;
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        std::swap(oldThread, m_workerThread);
        m_socketServer = socketServer;
        m_listener = listener;
    }
    if (oldThread && !stopped)
        reportStuckThread();
    // Later: its finished signal may still be on its way to workerThreadFinished.
    if (oldThread && stopped)
        oldThread->deleteLater();
    thread->start(QThread::InheritPriority);
}

bool StatusServer::stopAndWait(int milliseconds)
{
    QThread* thread = workerThread();
    if (!thread || !thread->isRunning())
        return true;
    thread->quit();
    return thread->wait(QDeadlineTimer(milliseconds));
}

void StatusServer::forgetWorkerObjects()
{
    // Before the thread ends and takes them along: nobody may reach them any more.
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_socketServer = nullptr;
    m_listener = nullptr;
}

void StatusServer::reportStuckThread()
{
    // Its objects may still be in use there: neither they nor the thread are deleted here.
    DLOG(FATAL, "StatusServer: the worker thread did not stop within %1 ms and is left running",
         g_stopWaitMs.load());
}

QThread* StatusServer::workerThread() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_workerThread;
}

bool StatusServer::hasUpdateControllerListener() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    return m_listener != nullptr;
}

bool StatusServer::isServingMonitors() const
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    StatusServiceMaker* maker = StatusServiceMaker::registered();
    return m_socketServer && maker && maker->isListening(m_socketServer);
}

void StatusServer::connectToUpdateController(const QString& host, unsigned short port)
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (!m_listener)
        return;
    QMetaObject::invokeMethod(m_listener, "connectToUpdateController", Qt::QueuedConnection, Q_ARG(QString, host),
                              Q_ARG(unsigned short, port));
}

void StatusServer::workerThreadFinished()
{
    // The objects were destroyed in the thread as it ended; only their pointers are left.
    const QObject* finished = sender();
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (!finished || finished != m_workerThread)
        return;
    m_socketServer = nullptr;
    m_listener = nullptr;
}

void StatusServer::setProgressMaximum(int maximum)
{
    m_progressMax = maximum;
}

void StatusServer::stepCurrentProgressValue()
{
    ++progressCurrent;
}

double StatusServer::getProgressPercentage() const
{
    const int maximum = m_progressMax.load();
    return maximum == 0 ? 0.0 : double(progressCurrent.load()) / maximum;
}

QString StatusServer::getStatusText()
{
    std::lock_guard<std::mutex> lock(m_statusMutex);
    if (m_statusRotation == 3) {
        m_statusRotation = 1;
        m_statusRotationStarted = true;
        return m_moreDescriptiveStatusText;
    }
    ++m_statusRotation;
    if (m_statusRotationStarted)
        return m_statusText;
    m_statusRotationStarted = true;
    return m_moreDescriptiveStatusText;
}

QVariantMap StatusServer::toVariantMap()
{
    // The running build's version, the same for the whole run.
    static const BrevaneVersion version;
    static const QString versionText = version.toString(3);
    const OSVersion& os = OSVersion::systemVersion();
    const quint32 macVersionNumber = (os.major << 24) + (quint32(os.minor) << 16) + os.patch;
    const quint8 platform = PlatformTools::macPlatformConstantForVersion(os.major, os.minor);
    const QString fingerprint = BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint();
    QString clientName;
    QString serverName;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        const PrefManager* settings = BVSingleton<PrefManager>::instance();
        clientName = settings->clientName;
        serverName = settings->server.value;
    }
    const QString statusLine = getStatusText();
    const FilesetNeighbours* catalog = FilesetNeighbours::registered();
    const bool archived = catalog && catalog->archived();

    std::lock_guard<std::mutex> lock(m_statusMutex);
    // The map of the last request is filled again: its keys stay, only values change. A caller
    // still holding the last one keeps it whole.
    QVariantMap& map = m_map;
    PlatformTexts& texts = m_platformTexts;
    if (!texts.made || texts.platform != platform || texts.version != macVersionNumber) {
        texts = { true, platform, macVersionNumber,
                  PlatformTools::platformDescriptionWithVersion(platform, macVersionNumber),
                  PlatformTools::clientOsType(platform) };
    }
    map.insert(QStringLiteral("modelNumber"), modelNumber.load());
    map.insert(QStringLiteral("revision"), version.revision());
    map.insert(QStringLiteral("versionNumber"), version.toBCD(3));
    map.insert(QStringLiteral("progressMax"), m_progressMax.load());
    map.insert(QStringLiteral("progressCurrent"), progressCurrent.load());
    map.insert(QStringLiteral("macVersionNumber"), macVersionNumber);
    map.insert(QStringLiteral("clientLock"), clientLock.load());
    // Queues and boosters are not reported by this client.
    map.insert(QStringLiteral("currentBooster"), 0);
    map.insert(QStringLiteral("queueTotal"), 0);
    map.insert(QStringLiteral("queueCurrent"), 0);
    map.insert(QStringLiteral("clientName"), clientName);
    map.insert(QStringLiteral("serverName"), serverName);
    map.insert(QStringLiteral("currentStatus"), statusLine);
    map.insert(QStringLiteral("fileName"), m_fileName);
    map.insert(QStringLiteral("isArchived"), archived);
    map.insert(QStringLiteral("connectedToServer"), m_connectedToServer.load());
    map.insert(QStringLiteral("updatesFound"), m_updatesFound.load());
    map.insert(QStringLiteral("lastSuccessfulConnection"), static_cast<qint32>(m_lastSuccessfulConnection.load()));
    map.insert(QStringLiteral("lastConnectionAttempt"), static_cast<qint32>(m_lastConnectionAttempt.load()));
    map.insert(QStringLiteral("machineFingerprint"), fingerprint);
    map.insert(QStringLiteral("platform"), texts.description);
    map.insert(QStringLiteral("osType"), texts.osType);
    map.insert(QStringLiteral("clientVersion"), versionText);
    return map;
}

ucgid_t StatusServer::clientId() const
{
    const FilesetNeighbours* catalog = FilesetNeighbours::registered();
    return catalog ? catalog->userId() : ucgid_t(0);
}

void StatusServer::setConnectedToServer(bool connected)
{
    m_connectedToServer = connected;
}

void StatusServer::setUpdatesFound(bool found)
{
    m_updatesFound = found;
}

void StatusServer::refreshLastConnectionAttempt()
{
    m_lastConnectionAttempt = Clock::current().secsSinceEpoch();
}

void StatusServer::refreshLastSuccessfulConnection()
{
    m_lastSuccessfulConnection = Clock::current().secsSinceEpoch();
    refreshLastConnectionAttempt();
}

void StatusServer::setLastModelNumber(unsigned int number)
{
    modelNumber = static_cast<int>(number);
}

} // namespace BV
