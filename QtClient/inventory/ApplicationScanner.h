#pragma once

// The installed application bundles, sorted and without zero-size duplicates, with the usage
// figures of the application-usage database while the server allows collecting user data.
// Threaded.

#include "core/inventory/InventoryScanner.h"
#include "records/BVIApplication.h"
#include "records/JsonObjectList.h"

#include <QMutex>

#include <memory>

class ProcessMonitor;

class ApplicationScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit ApplicationScanner(QObject* parent);
    ~ApplicationScanner() override;

    // Switches the usage figures off (false) or on, then starts a scan.
    void slotAllowedUserDataCollectionChanged(bool allowed) override;
    BVIMacOSClient runScanner() override;

    // Sorted by unique hash, then by install size descending; of records with one hash, those
    // after the first with install size 0 are dropped.
    static void sortAndSanitizeApplicationList(JsonObjectList<BVIApplication>& applications);

    bool usageEnrichment() const;

private:
    // Read by the scan on its pool thread, which keeps its own reference for the whole scan.
    mutable QMutex m_monitorMutex;
    std::shared_ptr<ProcessMonitor> m_processMonitor;
};
