#include "QtClient/connection/PackageInstaller.h"

#include "tests/QtClient/connection/ServiceControlFixture.h"
#include "tests/support/Archives.h"
#include "tests/support/LogCapture.h"
#include "tests/support/QtPrinters.h"

#include "core/foundation/DLog.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QVariantList>
#include <QThread>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <thread>

namespace {

const QString kPackageLabel = QStringLiteral("com.example.tool");

class PackageInstallerTest : public bvtest::ServiceControlTest {
protected:
    // A flat package of one payload-free component.
    static QString package(const QString& identifier = QStringLiteral("com.example.tool"))
    {
        const QString path = bvtest::testPath(QStringLiteral("packages/%1.pkg").arg(identifier));
        const QByteArray info = QStringLiteral("<pkg-info identifier=\"%1\" version=\"1.0\"/>").arg(identifier).toUtf8();
        EXPECT_TRUE(bvtest::makeFlatPackage(path, { { QStringLiteral("PackageInfo"), info } }));
        return path;
    }

    // Publishes the digests, and counts the fetches.
    PackageInstaller::FetchFunction publishing(const QStringList& digests)
    {
        return [this, digests](const QString& platform, const QString& application) {
            fetched.append(platform + QLatin1Char('/') + application);
            NetworkReply reply;
            reply.json = QVariantMap { { QStringLiteral("hashes"), QVariantList(digests.begin(), digests.end()) } };
            return reply;
        };
    }

    QStringList fetched;
};

TEST_F(PackageInstallerTest, AVerifiedPackageIsInstalledWhileItsServiceIsStopped)
{
    const QString path = package();
    setServiceState(kPackageLabel, "running");
    bvtest::LogCapture log;
    PackageInstaller installer(QStringLiteral("client_upgrader"), publishing({ FileHashVerifier::calculateMd5(path) }));
    EXPECT_TRUE(installer.installPackage(path, kPackageLabel));

    EXPECT_EQ(fetched, QStringList { "OSX/client_upgrader" });
    EXPECT_EQ(journal(), (QStringList { "launchctl list com.example.tool",
                                        "launchctl unload /Library/LaunchDaemons/com.example.tool.plist",
                                        "installer -pkg " + path + " -target /", "launchctl list com.example.tool",
                                        "launchctl kickstart -k system/com.example.tool",
                                        "launchctl load /Library/LaunchDaemons/com.example.tool.plist" }));
    EXPECT_EQ(serviceState(kPackageLabel), "running");
    EXPECT_TRUE(executor.timeouts().contains("-pkg 300000"));
    EXPECT_TRUE(log.has("INFO", "Package installed successfully"));
    EXPECT_TRUE(log.newMessagesOf("DEBUG").filter("Installer output: installer: Package name is com.example.tool").size() == 1);
}

TEST_F(PackageInstallerTest, WhatFailsStopsWhatFollows)
{
    const QString path = package();
    const QString digest = FileHashVerifier::calculateMd5(path);
    struct Case {
        const char* name;
        QString path;
        QString label;
        QStringList digests;
        QByteArray installerControl; // empty: none
        bool installed;
        QStringList journal;
        QString fatal;
    };
    const QString installerLine = "installer -pkg " + path + " -target /";
    const QList<Case> table {
        { "an empty label stops and starts nothing", path, QString(), { digest }, {}, true, { installerLine }, {} },
        { "an unknown digest runs nothing", path, kPackageLabel, { "0123456789abcdef0123456789abcdef" }, {}, false, {},
          "Package hash verification failed: " + path },
        { "a missing file runs nothing", path + ".gone", kPackageLabel, { digest }, {}, false, {},
          "Package file does not exist: " + path + ".gone" },
        { "a failed installation still starts the service", path, kPackageLabel, { digest }, "7\ndisk full", false,
          { "launchctl list com.example.tool", installerLine, "launchctl list com.example.tool",
            "launchctl kickstart -k system/com.example.tool",
            "launchctl load /Library/LaunchDaemons/com.example.tool.plist" },
          "Package installation failed with exit code: 7" },
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.name);
        clearJournal();
        QFile::remove(installerControlPath(kPackageLabel));
        QFile::remove(BV::Platform::path("/private/var/db/bvcld-launchctl/state/" + kPackageLabel));
        if (!row.installerControl.isEmpty())
            controlInstaller(kPackageLabel, row.installerControl);
        bvtest::LogCapture log;
        PackageInstaller installer(QStringLiteral("client_upgrader"), publishing(row.digests));
        EXPECT_EQ(installer.installPackage(row.path, row.label), row.installed);
        EXPECT_EQ(journal(), row.journal);
        if (row.fatal.isEmpty())
            EXPECT_EQ(log.newMessagesOf("FATAL"), QStringList());
        else
            EXPECT_EQ(log.newMessagesOf("FATAL").value(0), row.fatal);
    }
}

TEST_F(PackageInstallerTest, AServiceThatRefusesToUnloadKeepsItsFilesAndFailsTheInstallation)
{
    const QString path = package();
    setServiceState(kPackageLabel, "running");
    controlService(kPackageLabel, "unload", "5\nin use");
    bvtest::LogCapture log;
    PackageInstaller installer(QStringLiteral("client_upgrader"), publishing({ FileHashVerifier::calculateMd5(path) }));
    EXPECT_FALSE(installer.installPackage(path, kPackageLabel));

    EXPECT_TRUE(journal().filter("installer -pkg").isEmpty()) << journal().join('\n').toStdString();
    EXPECT_EQ(serviceState(kPackageLabel), "running");
    EXPECT_TRUE(log.has("FATAL", "Failed to stop service: " + kPackageLabel));
}

TEST_F(PackageInstallerTest, TheInstallersExitCodePassesThrough)
{
    const QString path = package();
    PackageInstaller installer(QStringLiteral("client_upgrader"));
    for (const int code : { 0, 1, 42 }) {
        SCOPED_TRACE(code);
        controlInstaller(kPackageLabel, QByteArray::number(code) + "\nfrom the installer");
        bvtest::LogCapture log;
        EXPECT_EQ(installer.runInstaller(path), code);
        EXPECT_TRUE(log.has("DEBUG", "Installer error: from the installer"));
    }
}

TEST_F(PackageInstallerTest, AnInstallerPastItsTimeOutIsKilled)
{
    const QString path = package();
    controlInstaller(kPackageLabel + "-1.0", "hang");
    PackageInstaller::setInstallerTimeoutForTests(3000);
    bvtest::LogCapture log;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(PackageInstaller(QStringLiteral("client_upgrader")).runInstaller(path), -1);
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(log.has("FATAL", "Package installation timeout"));
    expectProcessesGone(installerControlPath(kPackageLabel + "-1.0"));
}

TEST_F(PackageInstallerTest, AnInstallerStillRunningAtShutdownIsEnded)
{
    const QString path = package();
    controlInstaller(kPackageLabel + "-1.0", "hang");
    PackageInstaller::setInstallerTimeoutForTests(60000);
    bvtest::LogCapture log;
    // The daemon is told to stop once the installer runs.
    std::thread stopping([] {
        const QString started = installerControlPath(kPackageLabel + "-1.0") + QStringLiteral(".pid");
        QDeadlineTimer deadline(30000);
        while (!QFileInfo::exists(started) && !deadline.hasExpired())
            QThread::msleep(20);
        setShutdownRequested();
    });
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(PackageInstaller(QStringLiteral("client_upgrader")).runInstaller(path), -1);
    stopping.join();
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(log.has("INFO", "Package installation abandoned: the daemon is stopping"));
    EXPECT_FALSE(log.has("FATAL", "Package installation timeout"));
    expectProcessesGone(installerControlPath(kPackageLabel + "-1.0"));
}

} // namespace
