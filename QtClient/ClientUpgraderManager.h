#pragma once

// Keeps the separate upgrader program at the version the server names, and writes the marker
// of the client upgrade the server scheduled. The server connection owns one.
//
// This build holds the manager's standing state; the version check, the installation and the
// marker come with the upgrade path.

#include <QObject>
#include <QString>

#include <memory>

class DownloadManager;

class ClientUpgraderManager : public QObject {
    Q_OBJECT

public:
    // The application name of the upgrader's package hashes.
    static const QString kManagesUpgradeOfApp;

    explicit ClientUpgraderManager(QObject* parent = nullptr);
    ~ClientUpgraderManager() override;

    bool isUpgraderInstallInProgress() const { return installInProgress_; }
    void clearUpgraderInstallInProgress() { installInProgress_ = false; }

private:
    std::unique_ptr<DownloadManager> downloadManager_;
    bool installInProgress_ = false;
};
