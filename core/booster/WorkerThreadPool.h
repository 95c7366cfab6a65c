#pragma once

// The engine's threads: a fixed pool of worker threads, each running one request at a time on the
// socket it is handed and then closing the socket, and the single loader thread that calls the
// host's loader callback every 2000 ms and takes the items the host hands it. The pool is made once
// per process, sized so that every worker may hold five open files, and never freed. A worker's
// thread starts with its first item and then waits for the next one: starting a thread per request
// cost more than serving a small file.

#include "core/booster/ServerWorkItem.h"
#include "core/net/BvFunctorBase.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <QtGlobal>

#include <atomic>
#include <functional>

class BoosterRequest;

namespace BV {

class LoaderThread;
class SignalHandler;
class SignalHandlerLoader;
class SslSocket;
class WorkerThread;

class WorkerThreadPool {
public:
    enum THREAD_TYPE : int { WORKER_THREAD = 0, LOADER_THREAD = 1 };
    // Dispatch results; a loader callback's other results pass through unchanged.
    enum RETURN_VALUEZ : int {
        DISPATCH_OK = 1,
        DISPATCH_NO_IDLE_WORKER = 2,
        DISPATCH_REFUSED = 5,
    };

    static constexpr quint16 kDefaultPoolSize = 128;
    // Open files each worker may need.
    static constexpr quint32 kFilesPerWorker = 5;
    static constexpr int kLoaderTickMs = 2000;

    using DispatchCheck = std::function<bool(const ServerWorkItem&)>;
    // What a worker runs on its item: the request handler, or a test's replacement.
    using RequestHandler = void (*)(ServerWorkItem*);

    // init, getWorker, getRunningThreadCount and the dispatch may be called from any thread at
    // the same time: a worker is handed out and started under one lock, so no two dispatches
    // share it.

    // True when this call made the pool of that type; false when it exists or for another type.
    static bool init(int type);
    // Workers that hold an item.
    static int getRunningThreadCount();
    // The first idle worker (1), or 2 when every worker runs.
    static int getWorker(WorkerThread*& worker);
    static int dispatchWorkItem(const ServerWorkItem& item, int type);
    // The item for the request record on the socket, from the template, handed to a worker or to
    // the loader.
    static int prepareForDispatch(const BoosterRequest& request, SslSocket* socket, bool toLoader,
                                  ServerWorkItem templateItem);

    // Before the first dispatch: the loader callback (not owned) and the check of loader items.
    static void setLoaderFunctor(BvFunctorBase* functor);
    static void setLoaderDispatchCheck(DispatchCheck check);
    // Raises the open-file limit and shrinks the pool when five files per worker do not fit.
    static void setOpenFileLimits();
    // Before the first init(WORKER_THREAD): the pool leaves the open-file limit alone.
    static void disableImplicitFileLimitManagement();
    // Before the first dispatch; null restores the request handler.
    static void setRequestHandler(RequestHandler handler);
    static RequestHandler requestHandler() { return m_requestHandler; }

    static quint16 poolSize() { return m_nWorkerPoolSize; }
    static quint32 maxFileCount() { return m_maxFileCount; }
    // Made once by the first init and never changed afterwards.
    static const QList<WorkerThread*>& workers() { return m_workerThreads; }
    static LoaderThread* loaderThread();

private:
    // Under m_mutex.
    static bool initLocked(int type);
    static int getWorkerLocked(WorkerThread*& worker);
    static int runningThreadCountLocked();

    static QMutex m_mutex;
    static QList<WorkerThread*> m_workerThreads;
    static quint16 m_nWorkerPoolSize;
    static quint32 m_maxFileCount;
    static bool manageFileLimits_;
    static bool m_bWorkerInitialized;
    static bool m_bLoaderInitialized;
    static BvFunctorBase* m_pLoaderFunctor;
    static LoaderThread* m_pLoaderThread;
    static DispatchCheck m_loaderDispatchCheck;
    static RequestHandler m_requestHandler;
};

// One worker: runs the request of each item it is handed, then closes and deletes the item's
// socket, also when the request handler throws. Busy from the hand-over until the socket is gone.
class WorkerThread : public QThread {
    Q_OBJECT

public:
    WorkerThread(QObject* parent, int index);
    ~WorkerThread() override;

    // Hands an idle worker its item and runs it: the first item starts the thread, the next ones
    // wake it.
    void runWorkItem(const ServerWorkItem& item);
    bool isBusy() const { return m_busy.load(); }
    ServerWorkItem& workItem() { return m_workItem; }
    int index() const { return m_index; }

signals:
    void startWorkItem();

protected:
    void run() override;

private:
    void processWorkItem();

    int m_index;
    ServerWorkItem m_workItem;
    SignalHandler* m_signalHandler = nullptr;
    std::atomic<bool> m_busy { false };
    QMutex m_itemMutex;
    QWaitCondition m_itemHandedOver;
    bool m_itemPending = false;
    bool m_stopping = false;
};

class SignalHandler : public QObject {
    Q_OBJECT

public:
    explicit SignalHandler(WorkerThread& thread);
    // Runs the request handler on the worker's item and disconnects its socket.
    void processWorkItem();

private:
    WorkerThread& m_thread;
};

// Runs an event loop whose timer calls the loader callback every 2000 ms.
class LoaderThread : public QThread {
    Q_OBJECT

public:
    LoaderThread(QObject* parent, BvFunctorBase* functor);
    ~LoaderThread() override;

    BvFunctorBase* getFunctor() const { return m_functor; }

protected:
    void run() override;

private:
    BvFunctorBase* m_functor;
    SignalHandlerLoader* m_signalHandler = nullptr;
};

class SignalHandlerLoader : public QObject {
    Q_OBJECT

public:
    explicit SignalHandlerLoader(LoaderThread& thread);

public slots:
    void slotTimeout();

private:
    LoaderThread& m_thread;
};

} // namespace BV
