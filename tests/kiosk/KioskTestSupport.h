#pragma once

// Shared by the kiosk's tests: a home folder in the test root, the kiosk log's records read
// back as they are written, delays that wait for the test to move time on, and waits for
// futures.

#include "kiosk/async/Delay.h"
#include "kiosk/async/Futures.h"
#include "kiosk/log/KioskLog.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFuture>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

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
    // The first record whose "LEVEL message" is the line; null when none is.
    const kiosk::LogRecord* find(const QString& line) const
    {
        for (const kiosk::LogRecord& record : records) {
            if (kiosk::logLevelName(record.level) + QLatin1Char(' ') + record.message == line)
                return &record;
        }
        return nullptr;
    }

    QList<kiosk::LogRecord> records;
};

// The kiosk's delays, completed only when the test moves time on. Installed for its lifetime.
class FakeDelays : public kiosk::DelayScheduler {
public:
    using milliseconds = std::chrono::milliseconds;

    FakeDelays() { kiosk::setDelaySchedulerForTests(this); }
    ~FakeDelays() override { kiosk::setDelaySchedulerForTests(nullptr); }

    QFuture<void> delay(milliseconds duration) override
    {
        m_pending.push_back(Pending { m_now + duration, duration, kiosk::CompletionSlot<void>() });
        return m_pending.back().slot.future();
    }

    // Moves time on, completing each delay that falls due, earliest first (a delay started by a
    // completed one completes too when it falls due within the step).
    void advance(milliseconds step)
    {
        const milliseconds target = m_now + step;
        for (;;) {
            const auto due = std::min_element(m_pending.begin(), m_pending.end(),
                                              [](const Pending& a, const Pending& b) { return a.due < b.due; });
            if (due == m_pending.end() || due->due > target)
                break;
            const Pending pending = *due;
            m_pending.erase(due);
            m_now = pending.due;
            pending.slot.complete();
        }
        m_now = target;
    }

    milliseconds now() const override { return m_now; }
    // The delays of this length still running.
    qsizetype running(milliseconds duration) const
    {
        return std::count_if(m_pending.cbegin(), m_pending.cend(),
                             [duration](const Pending& pending) { return pending.duration == duration; });
    }

private:
    struct Pending {
        milliseconds due;
        milliseconds duration;
        kiosk::CompletionSlot<void> slot;
    };
    std::vector<Pending> m_pending;
    milliseconds m_now { 0 };
};

// Runs the event loop until the future has finished; false when it did not in time.
template <typename T>
bool waitFor(const QFuture<T>& future, int timeoutMs = bvtest::kGenerousWaitMs)
{
    return bvtest::runEventLoopUntil([&future]() { return future.isFinished(); }, timeoutMs);
}

// The exception a finished future carries, as the kiosk's text of it; empty when it has none.
template <typename T>
QString failureOf(QFuture<T> future)
{
    try {
        future.waitForFinished();
        if constexpr (!std::is_void_v<T>)
            (void)future.result();
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

} // namespace kiosktest
