// A whole-fileset download killed with SIGKILL resumes from its partial copy: this test binary,
// run again as a child process, downloads as the daemon would from a throttled fake server; a
// second child builds the list again and finishes from the partial size.

#include "tests/QtClient/connection/FilesetDownloadFixture.h"

#include "platform/PlatformRoot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

using bvtest::FakeManagementServer;

constexpr char kRoot[] = "BV_FILESET_RESUME_ROOT";
constexpr char kSize[] = "BV_FILESET_RESUME_SIZE";
constexpr char kCrc[] = "BV_FILESET_RESUME_CRC";
constexpr char kClientCert[] = "BV_FILESET_RESUME_CLIENT_CERT";
constexpr char kClientKey[] = "BV_FILESET_RESUME_CLIENT_KEY";
constexpr char kRootCa[] = "BV_FILESET_RESUME_ROOT_CA";
constexpr char kClientCa[] = "BV_FILESET_RESUME_CLIENT_CA";

// The fixture's revision.
constexpr unsigned int kChildRevision = 700;
constexpr unsigned int kChildVersion = 3;
constexpr quint32 kFileId = 1;

QString env(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

bvtest::CertFiles certFiles(const char* certName, const char* keyName = nullptr)
{
    bvtest::CertFiles files;
    files.certPath = env(certName);
    if (keyName)
        files.keyPath = env(keyName);
    return files;
}

// The helper: in the parent's platform root, with the parent's settings and client identity,
// lists the file and downloads it; prints the listed offset and the result.
TEST(FilesetDownloadResumeHelper, DISABLED_DownloadAsTheDaemonWould)
{
    const QByteArray root = qgetenv(kRoot);
    if (root.isEmpty())
        GTEST_SKIP() << "run by the resume test";
    ::setenv(BV::Platform::kRootEnvironmentVariable, root.constData(), 1);
    dlog_init(bvtest::testPath(QStringLiteral("log/child-%1.log").arg(QCoreApplication::applicationPid())), TRACE,
              false, "CLIENT");
    setFreeSpaceOnRootVolumeForTests(qint64(1) << 50);

    ClientSecurity* identity = ClientSecurity::instance();
    QSslConfiguration& configuration = identity->securityContext()->sslConfiguration;
    configuration.setLocalCertificate(bvtest::certificateOf(certFiles(kClientCert)));
    configuration.setPrivateKey(bvtest::privateKeyOf(certFiles(kClientCert, kClientKey)));
    configuration.addCaCertificate(bvtest::certificateOf(certFiles(kRootCa)));
    Security::caForClientsCerts() = { bvtest::certificateOf(certFiles(kClientCa)) };
    ASSERT_TRUE(BV::BVSingleton<BV::PrefManager>::instance()->setConfigPath(QString(), true));
    bvtest::RecordingSleeper sleeper;

    bvtest::RecordingNeighbours neighbours;
    auto container = QSharedPointer<BV::FilesetContainer>::create(nullptr, kChildRevision, kChildVersion, 70,
                                                                  QStringLiteral("Tools"), QStringLiteral("r1"), 1, 0);
    neighbours.inventory.insert(kChildRevision, container);
    BV::ServerConnection connection(nullptr);
    connection.setUserId(ucgid_t(9));
    const qint64 size = env(kSize).toLongLong();
    BV::ServerConnection::FileMap files;
    files.insert(kFileId, QSharedPointer<BV::File>::create(kChildRevision, kFileId, 99, QStringLiteral("big"), 0, 0, 0, 0,
                                                           size, 0, env(kCrc).toUInt(), 0, 0, accessRecord {}, 0,
                                                           QByteArray()));

    BV::ServerConnection::FileEntries entries;
    qint64 total = 0;
    qint64 remaining = 0;
    connection._buildListOfFilesToDownload(entries, files, total, remaining);
    ASSERT_EQ(entries.size(), 1u);
    std::printf("offset %lld\n", static_cast<long long>(entries[0].fileOffset));
    std::fflush(stdout);
    const qint16 result = connection.downloadFilesetFiles(kChildRevision, entries, files, total, remaining, kChildVersion);
    std::printf("result %d\n", int(result));
    std::fflush(stdout);
    EXPECT_EQ(result, 0);
}

class FilesetDownloadResume : public bvtest::FilesetDownloadTest {
protected:
    std::unique_ptr<QProcess> startChild()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const bvtest::CertFiles client = certificates.client();
        environment.insert(QString::fromLatin1(kRoot), BV::Platform::root());
        environment.insert(QStringLiteral("TMPDIR"), bvtest::testRoot());
        environment.insert(QString::fromLatin1(kSize), QString::number(data.size()));
        environment.insert(QString::fromLatin1(kCrc), QString::number(crcOf(data)));
        environment.insert(QString::fromLatin1(kClientCert), client.certPath);
        environment.insert(QString::fromLatin1(kClientKey), client.keyPath);
        environment.insert(QString::fromLatin1(kRootCa), certificates.rootCa()->files.certPath);
        environment.insert(QString::fromLatin1(kClientCa), certificates.clientCa()->files.certPath);
        auto child = std::make_unique<QProcess>();
        child->setProcessEnvironment(environment);
        child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child->start(QCoreApplication::applicationFilePath(),
                     { QStringLiteral("--gtest_filter=FilesetDownloadResumeHelper.DISABLED_DownloadAsTheDaemonWould"),
                       QStringLiteral("--gtest_also_run_disabled_tests") });
        EXPECT_TRUE(child->waitForStarted(10000));
        return child;
    }

    static QByteArray pattern(qint64 size)
    {
        QByteArray bytes(size, Qt::Uninitialized);
        for (qint64 i = 0; i < size; ++i)
            bytes[i] = char((i * 31) ^ (i >> 11));
        return bytes;
    }

    const QByteArray data = pattern(qint64(64) << 20);
};

TEST_F(FilesetDownloadResume, AKilledDownloadResumesFromItsPartialCopy)
{
    file(kFileId, data);
    FakeManagementServer::FilesetAnswer throttled;
    throttled.chunkBytes = 1 << 20;
    throttled.chunkDelayMs = 40;
    server.scriptFilesetDownloads({ throttled });

    std::unique_ptr<QProcess> first = startChild();
    QElapsedTimer waited;
    waited.start();
    while (QFileInfo(passive(kFileId)).size() < (qint64(4) << 20) && waited.elapsed() < 60000
           && first->state() == QProcess::Running)
        QThread::msleep(5);
    ASSERT_EQ(first->state(), QProcess::Running);
    ::kill(pid_t(first->processId()), SIGKILL);
    ASSERT_TRUE(first->waitForFinished(10000));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);
    const qint64 partial = QFileInfo(passive(kFileId)).size();
    ASSERT_GT(partial, 0);
    ASSERT_LT(partial, data.size());

    server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
    std::unique_ptr<QProcess> second = startChild();
    ASSERT_TRUE(second->waitForFinished(120000));
    EXPECT_EQ(second->exitCode(), 0);
    const QByteArray output = second->readAllStandardOutput();
    EXPECT_TRUE(output.contains(QByteArray("offset ") + QByteArray::number(partial) + '\n')) << output.toStdString();
    EXPECT_TRUE(output.contains("result 0\n")) << output.toStdString();
    EXPECT_EQ(askedEntries(),
              (std::vector<std::vector<Asked>> { { { kFileId, 'D', 0 } }, { { kFileId, 'D', partial } } }));
    EXPECT_EQ(QFileInfo(passive(kFileId)).size(), data.size());
    EXPECT_EQ(getCRC32FromFileAtPath(passive(kFileId)), crcOf(data));
}

} // namespace
