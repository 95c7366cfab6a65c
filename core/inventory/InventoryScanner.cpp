#include "core/inventory/InventoryScanner.h"

#include "core/foundation/DLog.h"

#include <QMetaType>
#include <QPromise>
#include <QThreadPool>

#include <memory>

InventoryScanner::InventoryScanner(QObject* parent)
    : QObject(parent)
    , m_watcher(new QFutureWatcher<BVIMacOSClient>(this))
{
    qRegisterMetaType<InventoryScanner*>("InventoryScanner*");
    connect(m_watcher, &QFutureWatcher<BVIMacOSClient>::finished, this, &InventoryScanner::scanFinished);
}

InventoryScanner::~InventoryScanner()
{
    waitForScan();
}

const QFutureWatcherBase* InventoryScanner::scanWatcher() const
{
    return m_watcher->isRunning() ? m_watcher : nullptr;
}

void InventoryScanner::waitForScan()
{
    m_watcher->waitForFinished();
}

void InventoryScanner::stopScan()
{
    m_watcher->cancel();
    m_watcher->waitForFinished();
}

bool InventoryScanner::expressDelivery() const
{
    return false;
}

bool InventoryScanner::runInThread() const
{
    return true;
}

void InventoryScanner::slotAllowedUserDataCollectionChanged(bool)
{
}

QString InventoryScanner::scannerName() const
{
    return QString::fromLatin1(metaObject()->className());
}

bool InventoryScanner::startScan()
{
    if (runInThread()) {
        if (m_watcher->isRunning())
            return false;
        DLOG(INFO, "started scan for %1", scannerName());
        // The watcher holds the scan's future before the scan starts, so that runScanner sees
        // its own scan there and not the last one.
        auto promise = std::make_shared<QPromise<BVIMacOSClient>>();
        promise->start();
        m_watcher->setFuture(promise->future());
        QThreadPool::globalInstance()->start([this, promise] {
            // Stopped before it started: the scanner may be going.
            if (promise->isCanceled()) {
                promise->finish();
                return;
            }
            try {
                promise->addResult(runScanner());
            } catch (...) {
                // No result: the scan reports an empty record.
            }
            promise->finish();
        });
        return true;
    }
    DLOG(INFO, "non threaded scan for %1 started", scannerName());
    handleData(runScanner());
    return true;
}

void InventoryScanner::scanFinished()
{
    DLOG(INFO, "finished scan for %1", scannerName());
    const QFuture<BVIMacOSClient> future = m_watcher->future();
    handleData(future.isValid() && future.resultCount() > 0 ? future.result() : BVIMacOSClient());
}

void InventoryScanner::handleData(const BVIMacOSClient& result)
{
    const bool newData = result != m_lastResult;
    m_lastResult = result;
    emit dataScanned(this, newData, expressDelivery());
}

void InventoryScanner::clearCache()
{
    m_lastResult = BVIMacOSClient();
}
