#pragma once

// A shared temporary folder (mode 01777) in the test folder in which another user (uid 12345)
// came first: a lock file under the name a program would compute, and, with ownFolder, the
// private folder the program would make for itself. Needs root for the other user's files.

#include "tests/support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace bvtest {

inline constexpr uid_t kOtherUid = 12345;

inline QString sharedFolderWithForeignLock(const QString& name, const QString& lockName, bool ownFolder)
{
    const QString shared = testPath(name);
    EXPECT_TRUE(QDir().mkpath(shared));
    EXPECT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    const QString lock = shared + QLatin1Char('/') + lockName;
    EXPECT_TRUE(writeFile(lock, "1\nother\nhost\n"));
    EXPECT_EQ(::chown(QFile::encodeName(lock).constData(), kOtherUid, kOtherUid), 0);
    if (ownFolder) {
        const QString folder = shared + QStringLiteral("/bv-") + QString::number(::geteuid());
        EXPECT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
        EXPECT_TRUE(writeFile(folder + QLatin1Char('/') + lockName, "1\nother\nhost\n"));
        EXPECT_EQ(::chown(QFile::encodeName(folder + QLatin1Char('/') + lockName).constData(), kOtherUid, kOtherUid), 0);
        EXPECT_EQ(::chown(QFile::encodeName(folder).constData(), kOtherUid, kOtherUid), 0);
    }
    return shared;
}

} // namespace bvtest
