#pragma once

// The daemon's reader of the application-usage database: copies each application's usage
// figures into the scan's records. Holds no state; its presence is the application scanner's
// usage switch.

#include "records/BVIApplication.h"
#include "records/JsonObjectList.h"

#include <QObject>

class ProcessMonitor : public QObject {
public:
    explicit ProcessMonitor(QObject* parent = nullptr);
    ~ProcessMonitor() override;

    bool start();
    void stop();

    // Opens the database (creating it when missing or empty) for this call only; false when
    // it cannot be opened, the records unchanged.
    bool updateApplicationUsageInfo(JsonObjectList<BVIApplication>* applications);
};
