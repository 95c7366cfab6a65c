// The machine fingerprint from the serial number that root (the daemon) and a user (the agent)
// read alike: the firmware's serial while everyone may read it, else the machine id. The user's
// side runs in a child process of this program that drops to "nobody".

#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/system/SystemProbes.h"
#include "platform/SystemFiles.h"

#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <cstdio>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Set in the child: the folder that stands for "/".
constexpr char kChildRootVariable[] = "BV_FINGERPRINT_SYSTEM_ROOT";

QString fingerprintWithSystemRoot(const QString& root)
{
    BV::Platform::setSystemFilesRootForTests(root);
    BV::installSystemMachineFacts();
    return generateMachineFingerprint();
}

// The fingerprint a child computes, as the user given or as this process's; empty when it
// could not run.
QString fingerprintInChild(const QString& root, const passwd* user)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QLatin1String(kChildRootVariable), root);
    child.setProcessEnvironment(environment);
    if (user) {
        const uid_t uid = user->pw_uid;
        const gid_t gid = user->pw_gid;
        child.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(70);
        });
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2").arg(QLatin1String(test->test_suite_name()), QLatin1String(test->name()))});
    if (!child.waitForFinished(30000) || child.exitCode() != 0)
        return QString();
    const QList<QByteArray> lines = child.readAllStandardOutput().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("fingerprint="))
            return QString::fromLatin1(line.mid(12));
    }
    return QString();
}

TEST(SharedFingerprintTest, RootAndAUserGetTheSameFingerprint)
{
    const QByteArray childRoot = qgetenv(kChildRootVariable);
    if (!childRoot.isEmpty()) {
        std::printf("fingerprint=%s\n", qPrintable(fingerprintWithSystemRoot(QString::fromLocal8Bit(childRoot))));
        return;
    }
    if (::getuid() != 0)
        GTEST_SKIP() << "only root can run the user's side as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);

    // The fixture files, where "nobody" may read what everyone may.
    ASSERT_TRUE(QFile::setPermissions(bvtest::testRoot(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                              | QFile::ExeGroup | QFile::ExeOther));
    const QString root = bvtest::testPath("system");
    const QString serial = root + QStringLiteral("/sys/class/dmi/id/product_serial");
    ASSERT_TRUE(bvtest::writeFile(root + QStringLiteral("/etc/machine-id"), "3d1219c7c4c5404aaa1f6d2a48adfda4\n"));
    ASSERT_TRUE(bvtest::writeFile(serial, "C02ZK1ABMD6R\n"));

    const struct {
        const char* name;
        QFile::Permissions serialMode;
        bool serialThere;
        QString source;
    } cases[] = {
        {"serial readable by all", QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther, true, QStringLiteral("C02ZK1ABMD6R")},
        {"serial for root only", QFile::ReadOwner, true, QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4")},
        {"no serial", QFile::ReadOwner, false, QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.serialThere)
            QFile::remove(serial);
        else
            ASSERT_TRUE(QFile::setPermissions(serial, c.serialMode));
        // Each side in a process of its own: the serial number is kept per process.
        const QString expected = BV::Utilities::sha1((c.source + QLatin1Char('1')).toUtf8());
        EXPECT_EQ(fingerprintInChild(root, nullptr), expected);
        EXPECT_EQ(fingerprintInChild(root, nobody), expected);
    }
}

} // namespace
