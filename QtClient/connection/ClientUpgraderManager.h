#pragma once

// Keeps the separate upgrader program at the version the server names, and writes the marker
// of the client upgrade the server scheduled. The server connection owns one.
//
// This build checks the installed upgrader against the offered version and writes the marker;
// the installation itself comes with the upgrade path.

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

    // Checks the installed upgrader against the version the server offers (empty: nothing to
    // do).
    void ensureUpgraderInstalled(const QString& available);
    // Writes the marker of the client upgrade the server scheduled (compact JSON) to path.
    void writeUpgradeSchedulingMarker(const QString& path, bool scheduled, const QString& clientVersion,
                                      const QString& clientRevision);
    static constexpr int kVersionWaitMs = 5000;

    // The installed upgrader's "--version" output, waited for up to kVersionWaitMs; empty when
    // unknown.
    virtual QString getInstalledUpgraderVersion();
    // Test hook: another wait for the upgrader's answer.
    static void setVersionWaitForTesting(int milliseconds);
    // current (empty counts as 0.0.0) is below wanted.
    virtual bool upgraderNeedsUpgrade(const QString& current, const QString& wanted);

    bool isUpgraderInstallInProgress() const { return installInProgress_; }
    void clearUpgraderInstallInProgress() { installInProgress_ = false; }

private:
    std::unique_ptr<DownloadManager> downloadManager_;
    bool installInProgress_ = false;
};
