#pragma once

// The daemon's running status as status monitors see it. One process-wide instance:
// BV::BVSingleton<BV::StatusServer>::instance(). Any thread may set and read it: the texts
// under the status lock, the numbers and flags as atomic values.

#include "core/foundation/Registered.h"
#include "core/foundation/Ucgid.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <mutex>

class QThread;

namespace BV {

// Makes the worker thread's listeners, which live in the local servers room above: that room
// registers its maker at start-up. Without one the worker thread runs with neither listener.
class StatusServiceMaker : public Registered<StatusServiceMaker> {
public:
    virtual ~StatusServiceMaker();
    // The status-monitor listener on the port, on no thread yet; whether it listens (any thread).
    virtual QObject* makeMonitorListener(int port) = 0;
    virtual bool isListening(const QObject* listener) const = 0;
    // The update-controller listener, with the slot connectToUpdateController(QString, unsigned short).
    virtual QObject* makeUpdateControllerListener() = 0;
};

class StatusServer : public QObject {
    Q_OBJECT

public:
    // The settings key (user-scope local store) of the last successful connection.
    static const QString kLastSuccessfulConnection;

    // Reads the last successful connection kept from the previous run.
    StatusServer();
    // Keeps the last successful connection for the next run.
    ~StatusServer() override;

    // The current status line.
    void setStatusText(const QString& text);
    QString getCurrentStatusText() const;
    // The file now being processed.
    void setFileName(const QString& name);
    QString getFileName() const;
    // A longer explanation of the status.
    void setMoreDescriptiveStatusText(const QString& text);
    QString getMoreDescriptiveStatusText() const;

    // Sets the maximum only; the current value is set directly by whoever begins a count.
    void setProgressMaximum(int maximum);
    int progressMaximum() const { return m_progressMax.load(); }
    void stepCurrentProgressValue();
    // progressCurrent / progressMax as a fraction; 0 when the maximum is 0.
    double getProgressPercentage() const;

    // The rotating status line: the more descriptive text at the first call and at every third
    // call after it (calls 1, 4, 7, ...), the status text at the others.
    QString getStatusText();
    // The whole status as monitors, kiosk clients and the bus read it: 23 entries. Each map
    // advances the status line by one. The two times are cut to signed 32-bit numbers (they
    // wrap in 2038), as the readers expect.
    QVariantMap toVariantMap();
    // The client's id on the server; 0 while it has none or no catalog is there.
    ucgid_t clientId() const;

    // (Re)starts the worker thread "StatusServer" with the update-controller listener and, for
    // a port other than 0, the status-monitor listener on that port. A thread that does not stop
    // in time is left running (with a FATAL line), never deleted.
    void initWithPort(int port);
    int port() const { return m_port.load(); }
    // Asks the worker thread to quit and waits up to the time; true when it stopped or none runs.
    bool stopAndWait(int milliseconds);
    // How long initWithPort and the destructor wait for the old thread; tests shorten it.
    static constexpr int kStopWaitMs = 30000;
    static void setStopWaitForTests(int milliseconds);

    // For tests and the daemon's own checks, under the status lock.
    QThread* workerThread() const;
    bool hasUpdateControllerListener() const;
    // The status-monitor listener exists and listens.
    bool isServingMonitors() const;

    bool isConnectedToServer() const { return m_connectedToServer.load(); }
    bool areUpdatesFound() const { return m_updatesFound.load(); }
    // Seconds since 1970; 0 when never.
    qint64 lastConnectionAttempt() const { return m_lastConnectionAttempt.load(); }
    qint64 lastSuccessfulConnection() const { return m_lastSuccessfulConnection.load(); }

    // Written directly by their owners: the server has locked this client (the negation of the
    // server connection's allowed flag), a logon returned a user id, the last manifest model
    // number, and the progress counter.
    std::atomic<bool> clientLock { true };
    std::atomic<bool> loggedOnToServer { false };
    std::atomic<int> modelNumber { 0 };
    std::atomic<int> progressCurrent { 0 };

public slots:
    void setConnectedToServer(bool connected);
    void setUpdatesFound(bool found);
    void refreshLastConnectionAttempt();
    // Also counts as an attempt.
    void refreshLastSuccessfulConnection();
    void setLastModelNumber(unsigned int number);
    // Any thread: hands the controller to the listener on the worker thread; dropped while
    // there is none.
    void connectToUpdateController(const QString& host, unsigned short port);
    // Forgets the listeners of the worker thread that finished (they end with it), unless a
    // later initWithPort replaced it.
    void workerThreadFinished();

private:
    void forgetWorkerObjects();
    // The FATAL line of a worker thread that did not stop in time.
    static void reportStuckThread();

    QThread* m_workerThread = nullptr;
    QObject* m_socketServer = nullptr;
    QObject* m_listener = nullptr;

    mutable std::mutex m_statusMutex;
    // The platform's texts of the map, made once for the system version they describe.
    struct PlatformTexts {
        bool made = false;
        quint8 platform = 0;
        quint32 version = 0;
        QString description;
        QString osType;
    };
    PlatformTexts m_platformTexts;
    QVariantMap m_map;
    QString m_statusText;
    QString m_moreDescriptiveStatusText;
    QString m_fileName;
    int m_statusRotation = 0;
    bool m_statusRotationStarted = false;
    std::atomic<int> m_port { 0 };
    std::atomic<int> m_progressMax { 0 };
    std::atomic<bool> m_connectedToServer { false };
    std::atomic<bool> m_updatesFound { false };
    std::atomic<qint64> m_lastConnectionAttempt { 0 };
    std::atomic<qint64> m_lastSuccessfulConnection { 0 };
};

} // namespace BV
