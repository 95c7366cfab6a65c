#pragma once

// The kiosk log file, rotated by size. The size is looked at when the output is made and then
// on the first record at least five minutes after the previous look; a file of the limit or
// more moves to ".1" (".1" to ".2" and so on, ".9" over ".10"), and the new file begins with
// "Rotated log.". The file stays open while records come and is closed two minutes after the
// last one; the next record opens it again.

#include "kiosk/log/KioskLog.h"

#include <QFile>
#include <QObject>
#include <QTimer>

#include <functional>

namespace kiosk {

class RotatingFileOutput : public QObject, public LogOutput {
    Q_OBJECT
public:
    // Monotonic milliseconds.
    using SteadyClock = std::function<qint64()>;

    static constexpr qint64 kCheckIntervalMs = 300000;
    static constexpr int kIdleCloseMs = 120000;
    static constexpr int kKeptFiles = 10;

    explicit RotatingFileOutput(QString path, qint64 rotationSize = kKioskLogRotationSize,
                                SteadyClock clock = {}, int idleCloseMs = kIdleCloseMs);
    ~RotatingFileOutput() override;

    void write(const LogRecord& record) override;
    void close() override;

    bool isOpen() const { return m_file.isOpen(); }
    const QString& path() const { return m_path; }

private:
    void checkRotation();
    void rotate();
    bool ensureOpen();
    bool writeLine(const QByteArray& line);
    void closeWhenIdle();

    QString m_path;
    qint64 m_rotationSize;
    SteadyClock m_clock;
    QFile m_file;
    QTimer m_idleTimer;
    int m_idleCloseMs;
    qint64 m_lastCheck = 0;
    qint64 m_lastWrite = 0;
    bool m_closed = false;
};

} // namespace kiosk
