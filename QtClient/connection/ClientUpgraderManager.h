#pragma once

// Keeps the separate upgrader program at the version the server names, and writes the marker
// of the client upgrade the server scheduled. The server connection owns one; the inventory's
// upgrader-version scanner makes a short-lived one to read the installed version.
//
// After each check-in the offered version is compared with the installed one; when it is
// newer, the inventory service names the package to install (and one to roll back to), which
// is downloaded, verified and installed on the global thread pool under the upgrade lock, with
// a retry limit per version.

#include "QtClient/connection/UpgradeRetryTracker.h"

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class DownloadManager;
class NetworkReply;
class PackageInstaller;

// The packages the inventory service names for the upgrader.
struct UpgraderInfo {
    QString upgradeToVersion;
    QString upgradeToPackageUrl;
    QString rollbackToVersion;
    QString rollbackToPackageUrl;
};

// What one background installation gave.
struct UpgraderInstallOutcome {
    QString version;
    // 0 installed, 1 download failed, 2 installation failed (or not tried).
    int result = 2;
    // False when the upgrade lock was held elsewhere.
    bool attempted = true;
};

class ClientUpgraderManager : public QObject {
    Q_OBJECT

public:
    // The application name of the upgrader's package hashes.
    static const QString kManagesUpgradeOfApp;

    explicit ClientUpgraderManager(QObject* parent = nullptr);
    // Waits for a background installation still running.
    ~ClientUpgraderManager() override;

    // Checks the installed upgrader against the version the server offers (empty: nothing to
    // do) and, when it is older, asks the inventory service what to install; the rest runs
    // asynchronously.
    void ensureUpgraderInstalled(const QString& available);
    // Writes the marker of the client upgrade the server scheduled (compact JSON) to path.
    void writeUpgradeSchedulingMarker(const QString& path, bool scheduled, const QString& clientVersion,
                                      const QString& clientRevision);
    static constexpr int kVersionWaitMs = 5000;
    // A check whose reply has not come within this time no longer holds the next check back;
    // its reply, should it still come, is ignored.
    static constexpr std::chrono::milliseconds kCheckReplyWait { 120000 };

    // The installed upgrader's "--version" output, waited for up to kVersionWaitMs; empty when
    // unknown.
    virtual QString getInstalledUpgraderVersion();
    // Test hook: another wait for the upgrader's answer.
    static void setVersionWaitForTesting(int milliseconds);
    // The reply of the check request; current is the installed version read before it.
    virtual void handleUpgraderInfoResponse(const NetworkReply& reply, const QString& current);
    // 0 installed, 1 download failed, 2 installation failed.
    virtual int downloadAndInstallUpgrader(const QString& url, const QString& version, bool rollback);
    // Every field empty when the body is no JSON object.
    virtual UpgraderInfo parseUpgraderInfo(const QByteArray& body);
    // current (empty counts as 0.0.0) is below wanted.
    virtual bool upgraderNeedsUpgrade(const QString& current, const QString& wanted);
    // Runs on a thread of the global pool: the installation under the upgrade lock, with the
    // rollback when it fails.
    virtual UpgraderInstallOutcome installUpgraderInBackground(const UpgraderInfo& info);

    void startAsyncUpgraderInstall(const UpgraderInfo& info);
    void handleAsyncUpgraderInstallFinished();

    bool isUpgraderInstallInProgress() const { return installInProgress_; }
    void clearUpgraderInstallInProgress() { installInProgress_ = false; }
    const UpgradeRetryTracker& retryTracker() const { return *retryTracker_; }

private:
    std::unique_ptr<DownloadManager> downloadManager_;
    std::unique_ptr<PackageInstaller> packageInstaller_;
    std::unique_ptr<UpgradeRetryTracker> retryTracker_;
    // A check (the request to the inventory service) was answered too late to count.
    bool checkReplyOverdue() const;

    QFutureWatcher<UpgraderInstallOutcome> installWatcher_;
    bool installInProgress_ = false;
    // The check waiting for its reply: its number and when it went out.
    quint64 checkNumber_ = 0;
    std::optional<std::chrono::steady_clock::time_point> checkSentAt_;
};
