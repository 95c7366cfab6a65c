#pragma once

// The machine's hardware and system facts: disk space, serial number, memory, processors,
// computer name, protection and encryption state, model, manufacturer, firmware version,
// content caching, the operating system and the time zone. Threaded; the enrolment also runs
// the scan on its own thread to describe the machine.

#include "core/inventory/InventoryScanner.h"
#include "records/BVIOperatingSystem.h"

class SystemInfoScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit SystemInfoScanner(QObject* parent);
    ~SystemInfoScanner() override;

    BVIMacOSClient runScanner() override;

    static void gatherSystemInfo(BVIClient& client);
    static void gatherSystemInfo(BVIMacOSClient& client);
    static BVIOperatingSystem gatherOperatingSystem();

    static constexpr int kProtectionStatusTimeoutMs = 10000;
};
