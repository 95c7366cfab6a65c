#include "core/booster/WorkerThreadPool.h"

#include "core/booster/BoosterRequestHandler.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/net/SocketMan.h"
#include "core/net/SslSocket.h"
#include "core/transport/BoosterRecords.h"

#include <QCoreApplication>
#include <QTimer>

#include <exception>

namespace BV {

QList<WorkerThread*> WorkerThreadPool::m_workerThreads;
quint16 WorkerThreadPool::m_nWorkerPoolSize = WorkerThreadPool::kDefaultPoolSize;
quint32 WorkerThreadPool::m_maxFileCount = 0;
bool WorkerThreadPool::manageFileLimits_ = true;
bool WorkerThreadPool::m_bWorkerInitialized = false;
bool WorkerThreadPool::m_bLoaderInitialized = false;
BvFunctorBase* WorkerThreadPool::m_pLoaderFunctor = nullptr;
LoaderThread* WorkerThreadPool::m_pLoaderThread = nullptr;
WorkerThreadPool::DispatchCheck WorkerThreadPool::m_loaderDispatchCheck;
WorkerThreadPool::RequestHandler WorkerThreadPool::m_requestHandler = &workerThreadProcessRequest;
QMutex WorkerThreadPool::m_mutex;

bool WorkerThreadPool::init(int type)
{
    const QMutexLocker locker(&m_mutex);
    return initLocked(type);
}

bool WorkerThreadPool::initLocked(int type)
{
    if (type == WORKER_THREAD) {
        if (m_bWorkerInitialized)
            return false;
        if (manageFileLimits_)
            setOpenFileLimits();
        for (int index = 0; index < m_nWorkerPoolSize; ++index)
            m_workerThreads.append(new WorkerThread(nullptr, index));
        m_bWorkerInitialized = true;
        return true;
    }
    if (type == LOADER_THREAD) {
        if (m_bLoaderInitialized)
            return false;
        m_pLoaderThread = new LoaderThread(nullptr, m_pLoaderFunctor);
        m_pLoaderThread->start(QThread::InheritPriority);
        m_bLoaderInitialized = true;
        return true;
    }
    return false;
}

int WorkerThreadPool::getRunningThreadCount()
{
    const QMutexLocker locker(&m_mutex);
    return runningThreadCountLocked();
}

int WorkerThreadPool::runningThreadCountLocked()
{
    int running = 0;
    for (const WorkerThread* worker : std::as_const(m_workerThreads)) {
        if (worker->isBusy())
            ++running;
    }
    return running;
}

LoaderThread* WorkerThreadPool::loaderThread()
{
    const QMutexLocker locker(&m_mutex);
    return m_pLoaderThread;
}

int WorkerThreadPool::getWorker(WorkerThread*& worker)
{
    const QMutexLocker locker(&m_mutex);
    return getWorkerLocked(worker);
}

int WorkerThreadPool::getWorkerLocked(WorkerThread*& worker)
{
    initLocked(WORKER_THREAD);
    for (WorkerThread* candidate : std::as_const(m_workerThreads)) {
        if (!candidate->isBusy()) {
            worker = candidate;
            return DISPATCH_OK;
        }
    }
    return DISPATCH_NO_IDLE_WORKER;
}

int WorkerThreadPool::dispatchWorkItem(const ServerWorkItem& item, int type)
{
    DLOG(TRACE, "WorkerThreadPool::dispatchWorkItem(). enter. nThreadType:%1", type);
    int result = DISPATCH_OK;
    LoaderThread* loader = nullptr;
    {
        const QMutexLocker locker(&m_mutex);
        initLocked(type);
        DLOG(TRACE, "WorkerThreadPool::dispatchWorkItem(). after init(). nRunningWorkerThreads:%1",
             runningThreadCountLocked());
        if (type == WORKER_THREAD) {
            // Found idle and handed its item under the lock: the next dispatch sees it busy.
            WorkerThread* worker = nullptr;
            result = getWorkerLocked(worker);
            if (worker) {
                if (item.socket)
                    item.socket->moveToThread(worker);
                worker->runWorkItem(item);
            }
        }
        loader = m_pLoaderThread;
    }
    if (type == LOADER_THREAD && m_pLoaderFunctor) {
        void* arguments[2] = { const_cast<ServerWorkItem*>(&item), loader };
        result = m_pLoaderFunctor->invoke(0, arguments);
    }
    DLOG(TRACE, "dispatchWorkItem(). exit. nRunningWorkerThreads:%1. nReturn:%2", getRunningThreadCount(), result);
    return result;
}

int WorkerThreadPool::prepareForDispatch(const BoosterRequest& request, SslSocket* socket, bool toLoader,
                                         ServerWorkItem templateItem)
{
    ServerWorkItem item = templateItem;
    item.socket = socket;
    item.fileNum = request.word4;
    item.kindLetter = static_cast<char>(request.kind);
    item.replyForm = request.needsReply2() ? ServerWorkItem::kReplyForm2 : ServerWorkItem::kReplyForm1;
    item.requestType = request.requestType;
    if (item.kindLetter == 'R' || item.kindLetter == 'D')
        item.fileCRC = request.word5;
    else
        item.fileVersion = request.word5;
    item.fileOffset = quint64(request.word6) | (quint64(request.word7) << 32);
    if (!toLoader)
        return dispatchWorkItem(item, WORKER_THREAD);
    if (m_loaderDispatchCheck && !m_loaderDispatchCheck(item))
        return DISPATCH_REFUSED;
    return dispatchWorkItem(item, LOADER_THREAD);
}

void WorkerThreadPool::setLoaderFunctor(BvFunctorBase* functor)
{
    m_pLoaderFunctor = functor;
}

void WorkerThreadPool::setLoaderDispatchCheck(DispatchCheck check)
{
    m_loaderDispatchCheck = std::move(check);
}

void WorkerThreadPool::setRequestHandler(RequestHandler handler)
{
    m_requestHandler = handler ? handler : &workerThreadProcessRequest;
}

void WorkerThreadPool::setOpenFileLimits()
{
    const quint64 limit = setLimits();
    if (m_maxFileCount / kFilesPerWorker >= m_nWorkerPoolSize)
        return;
    m_maxFileCount = static_cast<quint32>(std::min<quint64>(limit, 0xffffffffu));
    if (quint64(m_nWorkerPoolSize) * kFilesPerWorker <= limit)
        return;
    m_nWorkerPoolSize = static_cast<quint16>(limit / kFilesPerWorker);
    DLOG(INFO, "changed worker pool size: %1", m_nWorkerPoolSize);
}

void WorkerThreadPool::disableImplicitFileLimitManagement()
{
    DLOG(DEBUG, "WorkThreadPool: implicit file limit management disabled");
    manageFileLimits_ = false;
}

WorkerThread::WorkerThread(QObject* parent, int index)
    : QThread(parent)
    , m_index(index)
{
    setObjectName(QStringLiteral("Worker[%1]").arg(index));
}

WorkerThread::~WorkerThread()
{
    DLOG(TRACE, "~WorkerThread()");
    {
        const QMutexLocker locker(&m_itemMutex);
        m_stopping = true;
        m_itemHandedOver.wakeAll();
    }
    wait();
    delete m_signalHandler;
}

void WorkerThread::runWorkItem(const ServerWorkItem& item)
{
    m_busy = true;
    {
        const QMutexLocker locker(&m_itemMutex);
        m_workItem = item;
        m_itemPending = true;
        m_itemHandedOver.wakeOne();
    }
    // Does nothing once the thread runs.
    start(QThread::InheritPriority);
}

void WorkerThread::run()
{
    for (;;) {
        {
            QMutexLocker locker(&m_itemMutex);
            while (!m_itemPending && !m_stopping)
                m_itemHandedOver.wait(&m_itemMutex);
            if (m_stopping)
                return;
            m_itemPending = false;
        }
        processWorkItem();
        m_busy = false;
    }
}

void WorkerThread::processWorkItem()
{
    try {
        DLOG(TRACE, "enter BV::WorkerThread::run()");
        if (!m_signalHandler)
            m_signalHandler = new SignalHandler(*this);
        m_signalHandler->processWorkItem();
        SocketMan::closeAndDeleteSocket(m_workItem.socket);
        DLOG(TRACE, "exit BV::WorkerThread::run()");
    } catch (const std::exception& error) {
        DLOG(FATAL, "WorkerThread caught an exception: %1", error.what());
    } catch (...) {
        DLOG(FATAL, "WorkerThread caught an unknown exception");
    }
    // A failed request gives its socket back as a finished one does.
    SocketMan::closeAndDeleteSocket(m_workItem.socket);
    // The socket's deletion, which nothing else would run while the thread waits for its next item.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

SignalHandler::SignalHandler(WorkerThread& thread)
    : m_thread(thread)
{
}

void SignalHandler::processWorkItem()
{
    DLOG(TRACE, "BV::SignalHandler::processWorkItem(). enter. Thread:%1", reinterpret_cast<quintptr>(&m_thread));
    ServerWorkItem& item = m_thread.workItem();
    WorkerThreadPool::requestHandler()(&item);
    if (item.socket)
        item.socket->disconnectFromHost();
    DLOG(TRACE, "BV::SignalHandler::processWorkItem(). exit. Thread:%1", reinterpret_cast<quintptr>(&m_thread));
}

LoaderThread::LoaderThread(QObject* parent, BvFunctorBase* functor)
    : QThread(parent)
    , m_functor(functor)
{
    setObjectName(QStringLiteral("Loader"));
}

LoaderThread::~LoaderThread()
{
    DLOG(TRACE, "~LoaderThread()");
    delete m_signalHandler;
}

void LoaderThread::run()
{
    DLOG(TRACE, "enter BV::LoaderThread::run()");
    if (!m_signalHandler)
        m_signalHandler = new SignalHandlerLoader(*this);
    QTimer timer;
    timer.setInterval(WorkerThreadPool::kLoaderTickMs);
    QObject::connect(&timer, &QTimer::timeout, m_signalHandler, &SignalHandlerLoader::slotTimeout);
    timer.start();
    exec();
}

SignalHandlerLoader::SignalHandlerLoader(LoaderThread& thread)
    : m_thread(thread)
{
}

void SignalHandlerLoader::slotTimeout()
{
    if (BvFunctorBase* functor = m_thread.getFunctor())
        functor->invoke(1, nullptr);
}

} // namespace BV
