#pragma once

// Real kiosk shell processes with the stub App: each launch gets XDG_RUNTIME_DIR, HOME and the
// stub's record file in the test folder, the offscreen platform unless the test names another,
// and is killed by its process id at the end of the test.

#include "tests/kiosk/shell/XConnection.h"
#include "tests/support/BuildPaths.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kiosktest {

inline const char kSingleInstanceLine[] = "[Brevane Kiosk] Another instance is running, quitting";

class ShellFixture : public testing::Test {
protected:
    void SetUp() override
    {
        runtimeFolder = bvtest::testPath(QStringLiteral("runtime"));
        QDir().mkpath(runtimeFolder);
        QFile::setPermissions(runtimeFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QDir().mkpath(bvtest::testPath(QStringLiteral("home")));
        recordPath = bvtest::testPath(QStringLiteral("record.jsonl"));
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);
        environment.insert(QStringLiteral("HOME"), bvtest::testPath(QStringLiteral("home")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("BV_KIOSK_APP_LIBRARY"), bvtest::buildPaths::stubKioskApp());
        environment.insert(QStringLiteral("BV_STUB_APP_RECORD"), recordPath);
    }

    void TearDown() override
    {
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    // Starts a real X server for the later launches, with the test's own connection to it in x;
    // false (after a failure) when either does not come up.
    bool useXvfb()
    {
        QString error;
        if (!xvfb.start(error)) {
            ADD_FAILURE() << error.toStdString();
            return false;
        }
        x = std::make_unique<XConnection>(xvfb.display());
        if (!x->ok()) {
            ADD_FAILURE() << "no connection to " << xvfb.display().toStdString();
            return false;
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("DISPLAY"), xvfb.display());
        return true;
    }

    QProcess* launch(const QStringList& arguments = {})
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(bvtest::buildPaths::kioskShellProgram(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
        // Kept: processId() is 0 once the process has ended.
        process->setProperty("pid", process->processId());
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    // The stub's events, of one process when pid is not 0, of one kind when event is not empty.
    QList<QJsonObject> events(qint64 pid = 0, const QString& event = {}) const
    {
        QList<QJsonObject> result;
        for (const QByteArray& line : bvtest::readFile(recordPath).split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.isEmpty())
                continue;
            if (pid != 0 && object.value(QStringLiteral("pid")).toInteger() != pid)
                continue;
            if (!event.isEmpty() && object.value(QStringLiteral("event")).toString() != event)
                continue;
            result.append(object);
        }
        return result;
    }

    static qint64 pidOf(const QProcess* process) { return process->property("pid").toLongLong(); }
    QList<QJsonObject> events(const QProcess* process, const QString& event = {}) const
    {
        return events(pidOf(process), event);
    }

    bool waitForEvents(const QProcess* process, const QString& event, qsizetype count = 1)
    {
        return bvtest::runEventLoopUntil([&]() { return events(process, event).size() >= count; },
                                         bvtest::kGenerousWaitMs * 2);
    }

    // Waits for the process to end; its standard error.
    static QString finish(QProcess* process)
    {
        if (process->state() != QProcess::NotRunning) {
            EXPECT_TRUE(process->waitForFinished(bvtest::kGenerousWaitMs * 2));
        }
        return QString::fromLocal8Bit(process->readAllStandardError());
    }

    // The process has ended as a second launch does: exit code 0 and the one line.
    static void expectQuitAsSecondLaunch(QProcess* process)
    {
        const QString error = finish(process);
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_TRUE(error.contains(QLatin1String(kSingleInstanceLine))) << error.toStdString();
    }

    QString runtimeFolder;
    QString recordPath;
    QProcessEnvironment environment;
    bvtest::XvfbServer xvfb;
    std::unique_ptr<XConnection> x;
    std::vector<std::unique_ptr<QProcess>> processes;
};

} // namespace kiosktest
