#pragma once

// The base of every inventory scanner: runs the scanner's work on the global thread pool (or
// inline), keeps its last result, tells whether a new result differs from it and announces the
// end of every scan with dataScanned. Main thread, apart from runScanner of a threaded scanner.

#include "records/BVIMacOSClient.h"

#include <QFutureWatcher>
#include <QObject>

class InventoryScanner : public QObject {
    Q_OBJECT

public:
    explicit InventoryScanner(QObject* parent);
    // Waits for a running scan. A scanner whose runScanner reads members of its own calls
    // waitForScan() in its destructor, before those members go.
    ~InventoryScanner() override;

    // The results may go up at once, without the wait before sending.
    virtual bool expressDelivery() const;
    // The scan runs on the global thread pool; false: inline, on the caller's thread.
    virtual bool runInThread() const;
    // The server's permission to collect user data changed.
    virtual void slotAllowedUserDataCollectionChanged(bool allowed);
    // The scan: a record holding only this scanner's slice. On a pool thread when threaded.
    virtual BVIMacOSClient runScanner() = 0;

public slots:
    // Starts a scan; false (and nothing done) while a threaded scan of this scanner runs. An
    // inline scanner has reported before this returns. A slot, so that the manager can connect
    // the controller's signals to it by name.
    bool startScan();

public:
    // Change detection: the result becomes the last result, then dataScanned.
    void handleData(const BVIMacOSClient& result);
    // The next result counts as new unless it is empty too.
    void clearCache();

    const BVIMacOSClient& lastResult() const { return m_lastResult; }
    bool isScanning() const { return m_watcher->isRunning(); }
    // A scan not started yet never starts, and one under way is waited for (its long work sees
    // the cancel): the owner calls this while the scanner is whole, before it goes.
    void stopScan();
    // The class name, as the log lines name the scanner.
    QString scannerName() const;

signals:
    void dataScanned(InventoryScanner* scanner, bool newData, bool expressDelivery);

protected:
    void waitForScan();
    // The watcher of the threaded scan under way, whose cancel stops runScanner's long work;
    // null when runScanner was called outside startScan.
    const QFutureWatcherBase* scanWatcher() const;

private:
    void scanFinished();

    QFutureWatcher<BVIMacOSClient>* m_watcher;
    BVIMacOSClient m_lastResult;
};

Q_DECLARE_METATYPE(InventoryScanner*)
