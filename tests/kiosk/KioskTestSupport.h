#pragma once

// Shared by the kiosk's tests: a home folder in the test root, and the kiosk log's records read
// back as they are written.

#include "kiosk/log/KioskLog.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <memory>

namespace kiosktest {

// Points HOME at a fresh folder in the test root and returns it.
inline QString useTestHome(const QString& name = QStringLiteral("home"))
{
    const QString home = bvtest::testPath(name);
    QDir().mkpath(home);
    setenv("HOME", QFile::encodeName(home).constData(), 1);
    return home;
}

// The kiosk log folder and file under a home.
inline QString kioskLogFile(const QString& home)
{
    return home + QStringLiteral("/Library/Application Support/Brevane/kiosk.log");
}

// Attached to the kiosk logger for its lifetime, at the given threshold; keeps every record.
class RecordedLog : public kiosk::LogOutput {
public:
    static std::shared_ptr<RecordedLog> attach(kiosk::LogLevel threshold = kiosk::LogLevel::all)
    {
        auto log = std::make_shared<RecordedLog>();
        kiosk::KioskLogger::instance().setThreshold(threshold);
        kiosk::KioskLogger::instance().addOutput(log);
        return log;
    }

    void write(const kiosk::LogRecord& record) override { records.append(record); }
    void close() override { }

    // "LEVEL message" of every record.
    QStringList lines() const
    {
        QStringList result;
        for (const kiosk::LogRecord& record : records)
            result.append(kiosk::logLevelName(record.level) + QLatin1Char(' ') + record.message);
        return result;
    }
    qsizetype count(const QString& line) const { return lines().count(line); }
    void clear() { records.clear(); }

    QList<kiosk::LogRecord> records;
};

} // namespace kiosktest
