// The single-instance guard in process: one holder per folder, the user-only socket, and only the
// exact "showWindow" message counts.

#include "kiosk/shell/SingleInstanceGuard.h"
#include "tests/support/EventLoop.h"
#include "tests/support/PlantedLock.h"
#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace {

using kiosk::shell::SingleInstanceGuard;

QString guardFolder()
{
    const QString folder = bvtest::testPath(QStringLiteral("runtime"));
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

TEST(SingleInstanceGuardTest, OneHolderPerFolderListeningOnAUserOnlySocket)
{
    EXPECT_EQ(SingleInstanceGuard::guardName(), QStringLiteral("com.brevane.kiosk.%1").arg(geteuid()));
    SingleInstanceGuard first(guardFolder());
    ASSERT_TRUE(first.acquire());
    SingleInstanceGuard second(guardFolder());
    EXPECT_FALSE(second.acquire());

    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(first.socketPath()).constData(), &status), 0);
    EXPECT_TRUE(S_ISSOCK(status.st_mode));
    EXPECT_EQ(status.st_mode & 077, 0u) << std::oct << status.st_mode;
    EXPECT_EQ(status.st_uid, geteuid());
}

TEST(SingleInstanceGuardTest, OnlyTheExactShowWindowMessageAsksForTheWindow)
{
    SingleInstanceGuard guard(guardFolder());
    ASSERT_TRUE(guard.acquire());
    QSignalSpy requests(&guard, &SingleInstanceGuard::showWindowRequested);

    const struct {
        QByteArray message;
        int requests;
    } cases[] = {
        { "showWindow", 1 }, { "showWindowshowWindow", 0 }, { "showWindow\n", 0 }, { "show", 0 },
        { "", 0 },           { "ShowWindow", 0 },           { "showMainWindow", 0 },
    };
    for (const auto& entry : cases) {
        requests.clear();
        QLocalSocket client;
        client.connectToServer(guard.socketPath());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(entry.message);
        client.flush();
        bvtest::runEventLoop(100);
        client.disconnectFromServer();
        bvtest::runEventLoopUntil([&]() { return requests.count() >= entry.requests; }, 5000);
        bvtest::runEventLoop(100);
        EXPECT_EQ(requests.count(), entry.requests) << entry.message.toStdString();
    }

    // As a second launch sends it.
    requests.clear();
    SingleInstanceGuard later(guardFolder());
    ASSERT_FALSE(later.acquire());
    bool sent = false;
    std::thread sender([&]() { sent = later.notifyRunningInstance(); });
    EXPECT_TRUE(bvtest::runEventLoopUntil([&]() { return requests.count() == 1; }));
    sender.join();
    EXPECT_TRUE(sent);
}

TEST(SingleInstanceGuardTest, ASecondLaunchWithNoOneListeningGivesUp)
{
    SingleInstanceGuard holder(guardFolder());
    ASSERT_TRUE(holder.acquire());
    QLocalServer::removeServer(holder.socketPath());
    QFile::remove(holder.socketPath());
    SingleInstanceGuard later(guardFolder());
    ASSERT_FALSE(later.acquire());
    EXPECT_FALSE(later.notifyRunningInstance(300));
}

} // namespace

namespace {

// A kiosk killed before it wrote its pid into the lock file: the next launch takes the file once
// it is older than a live launch needs to write it.
TEST(SingleInstanceGuardTest, ALockFileThatNamesNobodyIsTakenOnceOld)
{
    SingleInstanceGuard later(guardFolder());
    ASSERT_TRUE(bvtest::writeFileAged(later.lockPath(), {}, 0));
    EXPECT_FALSE(later.acquire());
    ASSERT_TRUE(bvtest::writeFileAged(later.lockPath(), {}, 10));
    EXPECT_TRUE(later.acquire());
    EXPECT_TRUE(bvtest::readFile(later.lockPath()).startsWith(QByteArray::number(::getpid()) + '\n'));
}

TEST(SingleInstanceGuardTest, WhatAnotherUserPlantedInTheSharedFolderStopsNoKiosk)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root";
    qunsetenv("XDG_RUNTIME_DIR");
    for (const bool ownFolder : { false, true }) {
        SCOPED_TRACE(ownFolder ? "her folder under the user's name" : "her lock under the kiosk's name");
        const QString shared = bvtest::sharedFolderWithForeignLock(
            ownFolder ? QStringLiteral("shared-folder") : QStringLiteral("shared-lock"),
            SingleInstanceGuard::guardName() + QStringLiteral(".lock"), ownFolder);
        qputenv("TMPDIR", QFile::encodeName(shared));
        const QString own = shared + QStringLiteral("/bv-") + QString::number(::geteuid());

        SingleInstanceGuard first;
        EXPECT_TRUE(first.acquire());
        SingleInstanceGuard second;
        if (ownFolder) {
            // Her folder is not used: each kiosk runs on its own.
            EXPECT_EQ(SingleInstanceGuard::defaultFolder(), QString());
            EXPECT_TRUE(second.acquire());
            EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                      QStringList { SingleInstanceGuard::guardName() + QStringLiteral(".lock") });
        } else {
            EXPECT_EQ(first.lockPath(), own + QLatin1Char('/') + SingleInstanceGuard::guardName() + ".lock");
            EXPECT_FALSE(second.acquire());
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u);
        }
    }
    qunsetenv("TMPDIR");
}

} // namespace
