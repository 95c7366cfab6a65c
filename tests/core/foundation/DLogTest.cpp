#include "core/foundation/DLog.h"

#include "tests/support/FakeTime.h"
#include "tests/support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <thread>

namespace {

const QByteArray kHeader = "============= HEADER =============\n";
const QByteArray kFooter = "============= FOOTER =============\n\n";

QList<QByteArray> linesOf(const QString& path)
{
    QList<QByteArray> lines = bvtest::readFile(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The message fields (level, logger, text) of the file's lines, without time and thread.
QList<QByteArray> messagesOf(const QString& path)
{
    QList<QByteArray> messages;
    for (const QByteArray& line : linesOf(path)) {
        const QList<QByteArray> fields = line.split('|');
        if (fields.size() >= 5)
            messages.append(fields.mid(2).join('|'));
    }
    return messages;
}

TEST(DLog, ThresholdSnapsDownToALevel)
{
    const std::pair<int, int> table[] = {
        { -1, 0 }, { 0, 0 }, { 4, 0 }, { 5, 5 }, { 6, 5 }, { 7, 7 }, { 9, 7 }, { 10, 10 },
        { 98, 10 }, { 99, 99 }, { 100, 99 }, { 101, 101 }, { 1000, 101 },
    };
    for (const auto& [value, snapped] : table) {
        dlog_set_threshold(value);
        EXPECT_EQ(dlog_get_threshold(), snapped) << value;
    }
}

TEST(DLog, OnlyLevelsAtOrBelowTheThresholdAreWritten)
{
    const QString path = bvtest::testPath("log/bvcld.log");
    dlog_init(path, 10, false, "CLIENT");
    EXPECT_FALSE(dlog_level_enabled(DEBUG));
    EXPECT_TRUE(dlog_level_enabled(INFO));
    DLOG(DEBUG, "debug line");
    DLOG(INFO, "info line");

    for (int off : { 0, -5, 4 }) {
        dlog_set_threshold(off);
        EXPECT_FALSE(dlog_level_enabled(FATAL));
        dlog_impl(FATAL, QStringLiteral("fatal while off"));
    }

    EXPECT_EQ(bvtest::readFile(path).left(kHeader.size()), kHeader);
    EXPECT_EQ(messagesOf(path), QList<QByteArray> { "INFO|CLIENT|info line" });
}

TEST(DLog, LineFormat)
{
    const QString path = bvtest::testPath("bvcld.log");
    bvtest::FakeClock clock(QDateTime(QDate(2025, 2, 1), QTime(15, 7, 9, 5)));
    QThread::currentThread()->setObjectName(QStringLiteral("main"));
    dlog_init(path, 99, false, "CLIENT");

    dlog_impl(INFO, QStringLiteral("afternoon %1 %2"));
    clock.setNow(QDateTime(QDate(2025, 2, 1), QTime(9, 7, 9, 17)));
    dlog_impl(static_cast<LogLevel>(8), QStringLiteral("level eight"));
    std::thread([] { dlog_impl(WARN, QString::fromUtf8("unnamed thread é")); }).join();
    dlog_impl(DEBUG, QStringLiteral("debug"));
    dlog_impl(FATAL, QStringLiteral("fatal"));

    const QList<QByteArray> expected = {
        kHeader.chopped(1),
        "2025-02-01 15:07:09.005|main|INFO|CLIENT|afternoon %1 %2",
        "2025-02-01 9:07:09.017|main||CLIENT|level eight",
        QString::fromUtf8("2025-02-01 9:07:09.017||WARN|CLIENT|unnamed thread é").toUtf8(),
        "2025-02-01 9:07:09.017|main|DEBUG|CLIENT|debug",
        "2025-02-01 9:07:09.017|main|FATAL|CLIENT|fatal",
    };
    EXPECT_EQ(linesOf(path), expected);
}

TEST(DLog, ConsoleEchoGoesToStandardOutput)
{
    testing::internal::CaptureStdout();
    dlog_init(QString(), 10, true, "INSTALLER");
    DLOG(INFO, "echo %1", 1);
    DLOG(DEBUG, "hidden");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("|INFO|INSTALLER|echo 1\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden"), std::string::npos);
}

TEST(DLog, FileInAMissingFolderIsCreatedAndAppended)
{
    const QString path = bvtest::testPath("private/var/log/deep/bvcld.log");
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("private/var/log/other"), "x"));
    dlog_init(path, 10, false, "CLIENT");
    DLOG(INFO, "first run");
    // A second start appends below the first run's lines.
    dlog_init(path, 10, false, "CLIENT");
    DLOG(INFO, "second run");

    const QList<QByteArray> lines = linesOf(path);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0], kHeader.chopped(1));
    EXPECT_TRUE(lines[1].endsWith("|INFO|CLIENT|first run"));
    EXPECT_EQ(lines[2], kHeader.chopped(1));
    EXPECT_TRUE(lines[3].endsWith("|INFO|CLIENT|second run"));
}

TEST(DLog, UnopenableFileIsReportedOnStandardErrorAndLoggingGoesOn)
{
    ASSERT_TRUE(bvtest::writeFile(bvtest::testPath("blocker"), "a file, not a folder"));
    const QString path = bvtest::testPath("blocker/logs/bvcld.log");

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    dlog_init(path, 10, true, "CLIENT");
    DLOG(INFO, "still running");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(err, "Could not open log file " + path.toStdString());
    EXPECT_NE(out.find("|INFO|CLIENT|still running\n"), std::string::npos);
    EXPECT_FALSE(QFile::exists(path));
}

class DLogRollOver : public testing::Test {
protected:
    void SetUp() override
    {
        QThread::currentThread()->setObjectName(QStringLiteral("main"));
        path = bvtest::testPath("roll/bvcld.log");
    }
    void TearDown() override
    {
        setMaxLogFileSize(52428800);
        setMaxNumLogFiles(10);
    }
    // Bytes of one line with the fake clock's fixed time, the thread name "main" and "CLIENT".
    static qint64 lineSize(const QByteArray& message)
    {
        return QByteArray("2025-01-01 12:00:00.000|main|INFO|CLIENT|").size() + message.size() + 1;
    }
    QString older(int i) const { return path + QStringLiteral(".%1").arg(i); }

    bvtest::FakeClock clock;
    QString path;
};

TEST_F(DLogRollOver, DefaultLimits)
{
    EXPECT_EQ(maxLogFileSize(), 52428800);
    EXPECT_EQ(maxNumLogFiles(), 10);
}

TEST_F(DLogRollOver, FileAtTheLimitStaysAndTheNextLineRollsItOver)
{
    const QByteArray message = "exactly at the limit";
    setMaxLogFileSize(kHeader.size() + lineSize(message));
    dlog_init(path, 10, false, "CLIENT");

    dlog_impl(INFO, QString::fromUtf8(message));
    EXPECT_EQ(QFileInfo(path).size(), maxLogFileSize());
    EXPECT_FALSE(QFile::exists(older(1)));

    dlog_impl(INFO, QStringLiteral("one more"));
    ASSERT_TRUE(QFile::exists(older(1)));
    EXPECT_EQ(messagesOf(older(1)), (QList<QByteArray> { "INFO|CLIENT|" + message, "INFO|CLIENT|one more" }));
    EXPECT_EQ(bvtest::readFile(path), kHeader);

    dlog_impl(INFO, QStringLiteral("in the new file"));
    EXPECT_EQ(messagesOf(path), QList<QByteArray> { "INFO|CLIENT|in the new file" });
}

TEST_F(DLogRollOver, FileAlreadyOverTheLimitAtStartRollsOverWithOneHeader)
{
    const QByteArray old = QByteArray(200, 'x') + '\n';
    ASSERT_TRUE(bvtest::writeFile(path, old));
    setMaxLogFileSize(100);
    dlog_init(path, 10, false, "CLIENT");

    EXPECT_EQ(bvtest::readFile(older(1)), old);
    EXPECT_EQ(bvtest::readFile(path), kHeader);
}

TEST_F(DLogRollOver, OlderFilesShiftAndTheOldestIsDeleted)
{
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(bvtest::writeFile(older(i), QByteArray("old") + QByteArray::number(i)));
    setMaxLogFileSize(kHeader.size() + 10);
    dlog_init(path, 10, false, "CLIENT");
    dlog_impl(INFO, QStringLiteral("rolls"));

    EXPECT_EQ(messagesOf(older(1)), QList<QByteArray> { "INFO|CLIENT|rolls" });
    for (int i = 2; i <= 10; ++i)
        EXPECT_EQ(bvtest::readFile(older(i)), QByteArray("old") + QByteArray::number(i - 1)) << i;
    EXPECT_FALSE(QFile::exists(older(11)));
    EXPECT_EQ(bvtest::readFile(path), kHeader);
}

TEST_F(DLogRollOver, FailedRenameKeepsWritingAndTriesAgainAtTheNextLine)
{
    // Every older name is taken and the oldest cannot be deleted, so no rename can succeed.
    for (int i = 1; i <= 9; ++i)
        ASSERT_TRUE(bvtest::writeFile(older(i), "old"));
    ASSERT_TRUE(bvtest::writeFile(older(10) + QStringLiteral("/keep"), "x"));
    setMaxLogFileSize(kHeader.size() + 10);
    dlog_init(path, 10, false, "CLIENT");
    for (int i = 0; i < 3; ++i)
        DLOG(INFO, "line %1", i);

    EXPECT_EQ(messagesOf(path),
              (QList<QByteArray> { "INFO|CLIENT|line 0", "INFO|CLIENT|line 1", "INFO|CLIENT|line 2" }));
    EXPECT_EQ(bvtest::readFile(path).count(kHeader), 1);

    // Once a name is free again, the next line rolls over.
    ASSERT_TRUE(QDir(older(10)).removeRecursively());
    DLOG(INFO, "line 3");
    EXPECT_EQ(messagesOf(older(1)).size(), 4);
    EXPECT_EQ(bvtest::readFile(path), kHeader);
}

// Sets or clears the file's append-only attribute; false where the file system or the
// process cannot (it needs CAP_LINUX_IMMUTABLE).
bool setAppendOnly(const QString& path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_APPEND_FL) : (flags & ~FS_APPEND_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

TEST_F(DLogRollOver, CurrentFileThatCannotBeRenamedKeepsEveryOlderFile)
{
    for (int i = 1; i <= 10; ++i)
        ASSERT_TRUE(bvtest::writeFile(older(i), QByteArray("old") + QByteArray::number(i)));
    setMaxLogFileSize(kHeader.size() + 10);
    dlog_init(path, 10, false, "CLIENT");
    if (!setAppendOnly(path, true))
        GTEST_SKIP() << "the append-only attribute cannot be set here";
    struct Clear {
        QString path;
        ~Clear() { setAppendOnly(path, false); }
    } clear { path };

    QList<QByteArray> written;
    for (int i = 0; i < 12; ++i) {
        DLOG(INFO, "line %1", i);
        written.append("INFO|CLIENT|line " + QByteArray::number(i));
    }

    // Nothing shifted, deleted or copied: every line is in the current file.
    for (int i = 1; i <= 10; ++i)
        EXPECT_EQ(bvtest::readFile(older(i)), QByteArray("old") + QByteArray::number(i)) << i;
    EXPECT_FALSE(QFile::exists(older(11)));
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files).size(), 11);
    EXPECT_EQ(messagesOf(path), written);

    // Once the file can be renamed, the next line rolls over.
    ASSERT_TRUE(setAppendOnly(path, false));
    DLOG(INFO, "line 12");
    EXPECT_EQ(messagesOf(older(1)).size(), 13);
    EXPECT_EQ(bvtest::readFile(older(2)), "old1");
    EXPECT_EQ(bvtest::readFile(older(10)), "old9");
    EXPECT_EQ(bvtest::readFile(path), kHeader);
}

TEST_F(DLogRollOver, ConcurrentWritersNeverInterleave)
{
    setMaxLogFileSize(4000);
    dlog_init(path, 10, false, "CLIENT");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i)
                DLOG(INFO, "writer %1 line %2", t, i);
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    int lines = 0;
    for (const QString& name : QStringList { path, older(1), older(2), older(3) }) {
        for (const QByteArray& line : linesOf(name)) {
            if (line == kHeader.chopped(1))
                continue;
            EXPECT_TRUE(line.contains("|INFO|CLIENT|writer ")) << line.constData();
            ++lines;
        }
    }
    EXPECT_GT(lines, 0);
    EXPECT_TRUE(QFile::exists(older(10)));
    EXPECT_FALSE(QFile::exists(older(11)));
}

TEST(DLog, QtMessagesReachTheLog)
{
    const QString path = bvtest::testPath("qt.log");
    dlog_init(path, 99, false, "CLIENT");
    dlog_install_qt_message_handler();

    const QByteArray sentence = "This version of PostgreSQL is not supported and may not work.";
    const QLoggingCategory psql("qt.sql.QPSQL");
    const QLoggingCategory other("qt.sql.driver");
    const QLoggingCategory psqlDebug("app.psql");

    qWarning("qt.network.ssl: Error receiving trust for a CA certificate");
    qCritical("critical %d", 1);
    qCWarning(psql, "before. %s after", sentence.constData());
    qCWarning(other, "%s", sentence.constData());
    qCDebug(psqlDebug, "%s", sentence.constData());
    qInfo("info");
    qInstallMessageHandler(nullptr);

    const QList<QByteArray> expected = {
        "FATAL|CLIENT|Qt: critical 1",
        "WARN|CLIENT|Qt: Qt QPSQL warning while connecting to PostgreSQL. This may indicate pgbouncer "
        "accepted the connection while the actual PostgreSQL db connection is unavailable.",
        "WARN|CLIENT|Qt: " + sentence,
        "DEBUG|CLIENT|Qt: " + sentence,
        "INFO|CLIENT|Qt: info",
    };
    EXPECT_EQ(messagesOf(path), expected);
}

TEST(DLog, ShutdownFlagIsSetOnce)
{
    EXPECT_FALSE(isShutdownRequested());
    setShutdownRequested();
    EXPECT_TRUE(isShutdownRequested());
}

QString probePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/bv_log_probe");
}

TEST(DLogAtExit, FooterIsTheLastThingWrittenInAnyThread)
{
    const QString path = bvtest::testPath("exit/bvcld.log");
    QProcess probe;
    probe.start(probePath(), { QStringLiteral("exit"), path });
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(probe.exitCode(), 0);

    const QByteArray content = bvtest::readFile(path);
    EXPECT_TRUE(content.startsWith(kHeader));
    EXPECT_TRUE(content.endsWith(kFooter)) << content.right(200).constData();
    EXPECT_EQ(content.count(kFooter), 1);
    EXPECT_TRUE(content.contains("|INFO|CLIENT|thread "));
    EXPECT_TRUE(content.contains("|main|INFO|CLIENT|main returns\n"));
}

TEST(DLogAtExit, QtFatalIsLoggedThenAborts)
{
    const QString path = bvtest::testPath("fatal/bvcld.log");
    QProcess probe;
    probe.start(probePath(), { QStringLiteral("fatal"), path });
    ASSERT_TRUE(probe.waitForFinished(30000));
    EXPECT_EQ(probe.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(messagesOf(path), QList<QByteArray> { "FATAL|CLIENT|Qt: probe fatal 42" });
}

} // namespace
