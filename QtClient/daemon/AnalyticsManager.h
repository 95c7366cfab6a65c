#pragma once

// Counts how the kiosk is used on this machine and sends the counters to the inventory service
// at a fixed interval. The counters live in memory only: a successful send takes what it sent
// off them, a failed one keeps them for the next attempt. One process-wide instance:
// BV::BVSingleton<BV::AnalyticsManager>::instance(). Reports may come from any thread; the
// send runs on the thread that made the manager (the main thread), where its timer lives.

#include <QMap>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <mutex>

namespace BV {

class AnalyticsManager : public QObject {
public:
    static constexpr int kDefaultSendIntervalMinutes = 720;
    static const QString kKioskInstallCounter;
    static const QString kKioskUninstallCounter;
    static const QString kKioskReinstallCounter;

    // Starts the send timer with the send interval.
    AnalyticsManager();
    ~AnalyticsManager() override;

    // One kiosk install, uninstall or reinstall request.
    void reportKioskAppInstall();
    void reportKioskAppUninstall();
    void reportKioskAppReinstall();

    // The counter becomes its value (0 when absent) plus delta.
    void _inc(const QString& name, float delta);
    // The counter becomes the value.
    void _set(const QString& name, float value);
    // BVCLD_SEND_ANALYTICS_INTERVAL_MINUTES when it holds a whole number of minutes above 0
    // whose milliseconds fit an int; else 720.
    static int _getSendIntervalInMinutes();

    // Sends the counters, blocking, unless there are none.
    void onSendTimer();

    int sendIntervalMs() const { return m_sendTimer.interval(); }
    // A copy of the counters.
    QMap<QString, QVariant> counters() const;

private:
    QTimer m_sendTimer;
    mutable std::mutex m_countersMutex;
    QMap<QString, QVariant> m_counters;
};

} // namespace BV
