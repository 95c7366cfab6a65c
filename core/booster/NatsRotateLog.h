#pragma once

// Keeps the message-bus server's log folder small: at every local midnight, all but the nine
// newest rotated log files ("nats-server.log.*", "nats-booster.log.*") are removed. The host
// sets the folder and calls start; the timers fire on the thread that owns the singleton.

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>

class NatsRotateLog : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDailyInterval { 86'400'000 };
    static constexpr int kKeptFiles = 9;

    NatsRotateLog();

    static NatsRotateLog* instance();

    void setLogDirectory(const QString& folder);
    // Arms the single-shot timer for the next local midnight (by BV::Clock).
    void start();
    // The cleaning step: the matching files by creation time (the modification time where the
    // file system keeps none), newest first; those after the ninth are unlinked through a
    // handle of the folder, a link as the link itself.
    void cleanOldLogFiles();

    const QTimer& midnightTimer() const { return m_midnightTimer; }
    const QTimer& dailyTimer() const { return m_dailyTimer; }

public slots:
    // Starts the repeating 24-hour timer and cleans at once.
    void scheduleNextRun();
    void runTask();

private:
    QString m_logDirectory;
    QTimer m_midnightTimer;
    QTimer m_dailyTimer;
};
