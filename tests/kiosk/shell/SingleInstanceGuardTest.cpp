// The single-instance guard in process: one holder per folder, the user-only socket, and only the
// exact "showWindow" message counts.

#include "kiosk/shell/SingleInstanceGuard.h"
#include "tests/support/EventLoop.h"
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
