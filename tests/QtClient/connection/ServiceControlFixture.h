#pragma once

// The service manager's tool and the system installer as their stand-ins, with the launch
// daemons' states, the stand-ins' control files and their shared journal under the platform
// root, and a sleeper that records the waits instead of sleeping.

#include "core/foundation/Utilities.h"
#include "platform/PlatformRoot.h"
#include "tests/support/FakeTime.h"
#include "tests/support/StandIns.h"
#include "tests/support/TestEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include <signal.h>

namespace bvtest {

// Runs the stand-ins as the default executor does, records the time-out of every request, and
// reports the runs of one command (its first argument) as ended by the time-out without
// running them.
class TimingExecutor : public BV::ProcessExecutor {
public:
    TimingExecutor() { BV::Utilities::setProcessExecutorMock(*this); }
    ~TimingExecutor() override { BV::Utilities::removeProcessExecutorMock(); }

    using BV::ProcessExecutor::runProcess;
    BV::ProcessResult runProcess(const BV::ProcessRequest& request) const override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_timeouts.append(request.arguments.value(0) + QLatin1Char(' ') + QString::number(request.timeoutMs));
            if (!m_timingOut.isEmpty() && request.arguments.value(0) == m_timingOut) {
                BV::ProcessResult result;
                result.started = true;
                return result;
            }
        }
        return BV::ProcessExecutor::runProcess(request);
    }

    void timeOut(const QString& command)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_timingOut = command;
    }
    // "<first argument> <time-out>" of every request.
    QStringList timeouts() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_timeouts;
    }

private:
    mutable std::mutex m_mutex;
    QString m_timingOut;
    mutable QStringList m_timeouts;
};

class ServiceControlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installStandIn(QStringLiteral("launchctl")));
        ASSERT_TRUE(installStandIn(QStringLiteral("installer")));
    }

    static QString serviceState(const QString& label) { return standInServiceState(label); }
    static void setServiceState(const QString& label, const QByteArray& state)
    {
        ASSERT_TRUE(setStandInServiceState(label, state));
    }
    // The first line: an exit code or "hang [seconds]"; the rest goes to standard error.
    static void controlService(const QString& label, const QString& command, const QByteArray& content)
    {
        ASSERT_TRUE(writeFile(
            BV::Platform::path(QStringLiteral("/private/var/db/bvcld-launchctl/control/%1.%2").arg(label, command)),
            content));
    }
    static QString installerControlPath(const QString& name) { return bvtest::installerControlPath(name); }
    static void controlInstaller(const QString& name, const QByteArray& content)
    {
        ASSERT_TRUE(writeFile(installerControlPath(name), content));
    }
    // The commands the stand-ins ran, one line each, in order.
    static QStringList journal() { return standInJournal(); }
    static void clearJournal() { QFile::remove(BV::Platform::path(QStringLiteral("/private/var/db/bvcld-stand-in-journal"))); }

    // Every process id in the ".pid" file beside a control file is gone.
    static void expectProcessesGone(const QString& controlPath)
    {
        const QList<QByteArray> pids = readFile(controlPath + QStringLiteral(".pid")).trimmed().split('\n');
        ASSERT_FALSE(pids.value(0).isEmpty()) << "the hanging run recorded itself";
        for (const QByteArray& pid : pids) {
            errno = 0;
            EXPECT_EQ(::kill(pid.toInt(), 0), -1) << "process " << pid.toStdString() << " is gone";
            EXPECT_EQ(errno, ESRCH);
        }
    }

    static std::vector<std::chrono::milliseconds> seconds(std::initializer_list<int> values)
    {
        std::vector<std::chrono::milliseconds> waits;
        for (int value : values)
            waits.push_back(std::chrono::seconds(value));
        return waits;
    }

    RecordingSleeper sleeper;
    TimingExecutor executor;
};

} // namespace bvtest
