#pragma once

// The scanners of the client's own state: the filesets it holds, its ids, lock and policy
// state, its own and its upgrader's versions, the users who logged in, its connection
// configuration, and software updates (none on this platform). Each returns a record with only
// its own fields set; several start themselves when what they read announces a change.

#include "core/inventory/InventoryScanner.h"
#include "records/BVIBoosterSource.h"
#include "records/JsonObjectList.h"

// The installed revisions; rescans on every catalog change. Main thread.
class FilesetScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit FilesetScanner(QObject* parent);
    bool runInThread() const override;
    BVIMacOSClient runScanner() override;
};

// The client's id, name, model number, lock, policies and enrolment; rescans when the catalog
// connects or gets a new model number, the lock changes or the policy does. Main thread.
class BrevaneScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit BrevaneScanner(QObject* parent);
    bool runInThread() const override;
    BVIMacOSClient runScanner() override;
};

// The daemon's version (major.minor.patch) and revision. Main thread.
class BrevaneClientVersionScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit BrevaneClientVersionScanner(QObject* parent);
    bool runInThread() const override;
    BVIMacOSClient runScanner() override;
};

// The installed upgrader's version, asked of the upgrader itself: holds the main thread while
// it answers, up to its wait.
class UpgraderVersionScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit UpgraderVersionScanner(QObject* parent);
    bool runInThread() const override;
    BVIMacOSClient runScanner() override;
};

// The users whose session programs connected, and the last of them; stores the logins after
// each scan. Rescans when they change and when the permission to collect user data does. Main
// thread.
class LoginScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit LoginScanner(QObject* parent);
    bool runInThread() const override;
    void slotAllowedUserDataCollectionChanged(bool allowed) override;
    BVIMacOSClient runScanner() override;
};

// The server and booster settings, the upstreams in use and the remote-access policy. Pool
// thread: reads the settings under their lock and the upstreams as one snapshot.
class ClientConfigurationScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit ClientConfigurationScanner(QObject* parent);
    ~ClientConfigurationScanner() override;
    bool expressDelivery() const override;
    BVIMacOSClient runScanner() override;
    // One entry per set booster slot, numbered by its slot (1 to 5). The caller holds the
    // settings' lock.
    static JsonObjectList<BVIBoosterSource> gatherBoosterSourceList();
};

// Software updates: nothing to report here.
class SoftwareUpdateScanner : public InventoryScanner {
    Q_OBJECT

public:
    explicit SoftwareUpdateScanner(QObject* parent);
    ~SoftwareUpdateScanner() override;
    BVIMacOSClient runScanner() override;
};
