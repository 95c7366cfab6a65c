#pragma once

// The daemon's running status as status monitors see it. One process-wide instance:
// BV::BVSingleton<BV::StatusServer>::instance(). Any thread may set and read it: the texts
// under the status lock, the numbers and flags as atomic values.

#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>

namespace BV {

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

    // (Re)starts the service on the port; 0 for none. Only the port is kept so far: the
    // listener does not exist yet.
    void initWithPort(int port);
    int port() const { return m_port.load(); }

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

private:
    mutable std::mutex m_statusMutex;
    QString m_statusText;
    QString m_moreDescriptiveStatusText;
    QString m_fileName;
    std::atomic<int> m_port { 0 };
    std::atomic<int> m_progressMax { 0 };
    std::atomic<bool> m_connectedToServer { false };
    std::atomic<bool> m_updatesFound { false };
    std::atomic<qint64> m_lastConnectionAttempt { 0 };
    std::atomic<qint64> m_lastSuccessfulConnection { 0 };
};

} // namespace BV
