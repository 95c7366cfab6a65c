#pragma once

// The daemon's main controller: the processing tick, the verification cycle, reboots and the
// reactions to changed settings. One process-wide instance:
// BV::BVSingleton<BV::MainController>::instance(). Main thread only.

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace BV {

class MainController : public QObject {
    Q_OBJECT

public:
    MainController();
    ~MainController() override;

    // True while the daemon runs in imaging mode; verification then skips permission checks.
    static bool m_IsImagingMode;

    // The translated idle status text "Running...", made once.
    static QString runningStatusString();
    // The translated "Client is archived.", "Installing %1" and "Blocked by local restriction",
    // made at each call; callers fill in what is installed.
    static QString archivedStatusString();
    static QString installingStatusString();
    static QString blockStatusString();

    // Replaces the inventory references ("%name%", "%component.field%") of a text by their
    // cached values. The controller sets it once its inventory manager exists; until then
    // texts come back unchanged. Any thread may call replaceCacheValues.
    using CacheValueReplacement = std::function<QString(const QString&)>;
    static void setCacheValueReplacement(CacheValueReplacement replacement);
    static QString replaceCacheValues(const QString& text);

    // The stored personal recovery key (a property list with "Password") as text; empty when
    // none is stored.
    QString getPersonalRecoveryKey() const;
    // Where getPersonalRecoveryKey reads the stored key; the recovery-key store registers its
    // loader. Unset: no key is stored.
    using RecoveryKeyLoader = std::function<QByteArray()>;
    static void setRecoveryKeyLoader(RecoveryKeyLoader loader);

    // One DEBUG line per logged-in user process of the login records.
    static void logMachineUsers();

signals:
    void verifyDone();
    void guiLoginsChanged();
    void qa_handleProcessingDone();
    void qa_handleProcessingBlocked();
    void qa_rebootNow();

public slots:
    // Reboots the machine now, as a FileVault authenticated restart when asked and possible.
    // Under unit testing only qa_rebootNow is emitted.
    void rebootNow(bool authRestart);

public:
    // The FileVault authenticated restart: true when the tool accepted it. ok is set to false
    // when a FileVault question could not be answered; the reboot is then cancelled.
    Q_INVOKABLE bool authenticatedRestart(bool* ok);
};

} // namespace BV
