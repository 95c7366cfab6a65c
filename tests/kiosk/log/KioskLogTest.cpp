// The kiosk log: levels from the daemon's debugLevel, the line format, the console and the
// silent flag, the folder, rotation and the idle close of the file.

#include "kiosk/log/KioskLog.h"
#include "kiosk/log/RotatingFileOutput.h"

#include "tests/kiosk/KioskTestSupport.h"
#include "tests/support/EventLoop.h"
#include "tests/support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

using namespace kiosk;
using kiosktest::kioskLogFile;
using kiosktest::useTestHome;

namespace {

QStringList fileLines(const QString& path)
{
    QString text = QString::fromUtf8(bvtest::readFile(path));
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

// The part of a line after its thread and time.
QString afterTime(const QString& line)
{
    static const QRegularExpression head(QStringLiteral(R"(^\[[^\]]*\] \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )"));
    const QRegularExpressionMatch match = head.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : QStringLiteral("<no thread and time: %1>").arg(line);
}

void makeSparseFile(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_TRUE(file.resize(size));
}

class KioskLogTest : public ::testing::Test {
protected:
    void SetUp() override { home = useTestHome(); }
    void TearDown() override { quitLogging().waitForFinished(); }

    QString home;
};

TEST_F(KioskLogTest, DebugLevelsPickTheLinesAndEveryLineHasTheKioskFormat)
{
    const struct {
        int debugLevel;
        QStringList written;
    } cases[] = {
        { -3, { "SEVERE Kiosk - [main] e" } },
        { 0, { "SEVERE Kiosk - [main] e" } },
        { 5, { "SEVERE Kiosk - [main] e" } },
        { 6, { "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 7, { "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 8, { "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 10, { "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 11, { "FINE Kiosk - [main] d", "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 99, { "FINE Kiosk - [main] d", "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w", "SEVERE Kiosk - [main] e" } },
        { 100,
          { "FINEST Kiosk - [main] v", "FINE Kiosk - [main] d", "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w",
            "SEVERE Kiosk - [main] e" } },
        { 101,
          { "FINEST Kiosk - [main] v", "FINE Kiosk - [main] d", "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w",
            "SEVERE Kiosk - [main] e" } },
        { 250,
          { "FINEST Kiosk - [main] v", "FINE Kiosk - [main] d", "INFO Kiosk - [main] i", "WARNING Kiosk - [main] w",
            "SEVERE Kiosk - [main] e" } },
    };
    const QString path = kioskLogFile(home);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debugLevel);
        QFile::remove(path);
        setupLoggingToFile(c.debugLevel, true);
        PrefixLogger log = getPrefixLogger(QStringLiteral("[main] "));
        log.v(QStringLiteral("v"));
        log.d(QStringLiteral("d"));
        log.i(QStringLiteral("i"));
        log.w(QStringLiteral("w"));
        log.e(QStringLiteral("e"));
        quitLogging().waitForFinished();

        const QStringList lines = fileLines(path);
        QStringList written;
        for (const QString& line : lines) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("[unnamed] "))) << line.toStdString();
            written.append(afterTime(line));
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST_F(KioskLogTest, StartUpLineAtTheDefaultLevelAndTheThreadName)
{
    setupLoggingToFile(10, true);
    PrefixLogger log = getPrefixLogger(QStringLiteral("[main] "));
    log.d(QStringLiteral("dropped"));
    log.i(QStringLiteral("Verify command sent"));

    QThread worker;
    worker.setObjectName(QStringLiteral("worker"));
    QObject onWorker;
    onWorker.moveToThread(&worker);
    worker.start();
    QMetaObject::invokeMethod(&onWorker, [&log] { log.i(QStringLiteral("from the worker")); }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();

    const QStringList lines = fileLines(kioskLogFile(home));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("[unnamed] ")));
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" INFO Kiosk - [main] Verify command sent")));
    EXPECT_EQ(afterTime(lines[0]), QStringLiteral("INFO Kiosk - [main] Verify command sent"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[worker] "))) << lines[1].toStdString();
}

class FrameFault : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

TEST_F(KioskLogTest, AttachedErrorsFollowTheLineWithTheirTypeTraceAndCause)
{
    std::exception_ptr error;
    try {
        try {
            throw FrameFault("socket closed");
        } catch (...) {
            std::throw_with_nested(std::logic_error("write failed"));
        }
    } catch (...) {
        error = std::current_exception();
    }
    const LoggedError logged = LoggedError::fromException(error, QStringLiteral("#0 send\n#1 loop"));
    const LogRecord record { LogLevel::severe, QStringLiteral("[BVCLD] Failed to write message to bvcld"),
                             QStringLiteral("Kiosk"), QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9, 42)),
                             QStringLiteral("unnamed"), logged };
    EXPECT_EQ(formatLogRecord(record),
              QStringLiteral("[unnamed] 2024-03-05 07:08:09.042 SEVERE Kiosk - [BVCLD] Failed to write message to bvcld\n"
                             "### logic_error: write failed\n"
                             "#0 send\n#1 loop\n"
                             "### Caused by: FrameFault: socket closed"));
}

TEST_F(KioskLogTest, WithoutSilentTheConsoleShowsTheLinesOfTheFile)
{
    testing::internal::CaptureStdout();
    setupLoggingToFile(10, false);
    getPrefixLogger(QStringLiteral("[main] ")).i(QStringLiteral("hello"));
    quitLogging().waitForFinished();
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());

    const QStringList file = fileLines(kioskLogFile(home));
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(afterTime(file[0]), QStringLiteral("INFO Kiosk - [main] hello"));
    EXPECT_EQ(console, file[0] + QLatin1Char('\n'));
}

TEST_F(KioskLogTest, SilentRemovesTheConsoleButKeepsTheFile)
{
    testing::internal::CaptureStdout();
    setupLoggingToFile(101, true);
    getPrefixLogger(QStringLiteral("[main] ")).e(QStringLiteral("only in the file"));
    quitLogging().waitForFinished();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    const QStringList file = fileLines(kioskLogFile(home));
    ASSERT_EQ(file.size(), 1);
    EXPECT_EQ(afterTime(file[0]), QStringLiteral("SEVERE Kiosk - [main] only in the file"));
}

TEST_F(KioskLogTest, AFileAtTheLimitRotatesWhenTheOutputIsMadeAndTheNewFileBeginsWithRotatedLog)
{
    const QString path = kioskLogFile(home);
    QDir().mkpath(QFileInfo(path).absolutePath());
    makeSparseFile(path, kKioskLogRotationSize);
    for (int number = 1; number <= 10; ++number) {
        if (number == 4)
            continue; // a gap in the numbers
        ASSERT_TRUE(bvtest::writeFile(path + QStringLiteral(".%1").arg(number), QByteArray::number(number)));
    }

    setupLoggingToFile(10, true);
    getPrefixLogger(QStringLiteral("[main] ")).i(QStringLiteral("after the rotation"));
    quitLogging().waitForFinished();

    EXPECT_EQ(QFileInfo(path + QStringLiteral(".1")).size(), kKioskLogRotationSize);
    EXPECT_EQ(bvtest::readFile(path + QStringLiteral(".2")), "1");
    EXPECT_EQ(bvtest::readFile(path + QStringLiteral(".3")), "2");
    EXPECT_EQ(bvtest::readFile(path + QStringLiteral(".4")), "3");
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".5")));
    EXPECT_EQ(bvtest::readFile(path + QStringLiteral(".6")), "5");
    EXPECT_EQ(bvtest::readFile(path + QStringLiteral(".10")), "9"); // the old ".10" is gone
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".11")));

    const QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(afterTime(lines[0]), QStringLiteral("INFO _ - Rotated log."));
    EXPECT_EQ(afterTime(lines[1]), QStringLiteral("INFO Kiosk - [main] after the rotation"));
}

TEST_F(KioskLogTest, AFileBelowTheLimitStays)
{
    const QString path = kioskLogFile(home);
    QDir().mkpath(QFileInfo(path).absolutePath());
    makeSparseFile(path, kKioskLogRotationSize - 1);
    setupLoggingToFile(10, true);
    getPrefixLogger(QString()).i(QStringLiteral("appended"));
    quitLogging().waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    ASSERT_TRUE(file.seek(kKioskLogRotationSize - 1));
    EXPECT_EQ(afterTime(QString::fromUtf8(file.readAll())), QStringLiteral("INFO Kiosk - appended\n"));
}

TEST_F(KioskLogTest, TheSizeIsLookedAtAgainOnlyOnTheFirstRecordFiveMinutesAfterTheLastLook)
{
    const QString path = bvtest::testPath(QStringLiteral("logs/kiosk.log"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    qint64 now = 1000000;
    RotatingFileOutput output(path, 1000, [&now] { return now; });
    const auto record = [](const char* text) {
        return makeLogRecord(LogLevel::info, QString::fromLatin1(text), QStringLiteral("Kiosk"));
    };
    output.write(record("first"));
    makeSparseFile(path, 1000); // past the limit from now on

    now += RotatingFileOutput::kCheckIntervalMs - 1;
    output.write(record("not yet"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".1")));

    now += 1;
    output.write(record("rotated before this one"));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".1")));
    QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(afterTime(lines[0]), QStringLiteral("INFO _ - Rotated log."));
    EXPECT_EQ(afterTime(lines[1]), QStringLiteral("INFO Kiosk - rotated before this one"));

    // Grown past the limit again: the next look is five minutes after this one.
    makeSparseFile(path, 5000);
    now += RotatingFileOutput::kCheckIntervalMs - 1;
    output.write(record("still no look"));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".2")));
    now += 1;
    output.write(record("second rotation"));
    // ".1" is the grown file with the line written before the look, ".2" the first one.
    const qint64 grown = QFileInfo(path + QStringLiteral(".1")).size();
    EXPECT_GT(grown, 5000);
    EXPECT_LT(grown, 5200);
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".2")));
    lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(afterTime(lines[1]), QStringLiteral("INFO Kiosk - second rotation"));
}

TEST_F(KioskLogTest, TheFileClosesWhenIdleAndOpensAgainForTheNextRecord)
{
    const QString path = bvtest::testPath(QStringLiteral("logs/kiosk.log"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    RotatingFileOutput output(path, kKioskLogRotationSize, {}, 50);
    output.write(makeLogRecord(LogLevel::info, QStringLiteral("one"), QStringLiteral("Kiosk")));
    EXPECT_TRUE(output.isOpen());
    EXPECT_TRUE(bvtest::runEventLoopUntil([&] { return !output.isOpen(); }));
    output.write(makeLogRecord(LogLevel::info, QStringLiteral("two"), QStringLiteral("Kiosk")));
    EXPECT_TRUE(output.isOpen());
    EXPECT_EQ(fileLines(path).size(), 2);
}

TEST_F(KioskLogTest, AFolderThatCannotBeMadeGoesToStandardErrorAndTheConsoleStillWorks)
{
    // HOME is a regular file, so no folder can be made below it.
    const QString blocked = bvtest::testPath(QStringLiteral("not-a-folder"));
    ASSERT_TRUE(bvtest::writeFile(blocked, "x"));
    setenv("HOME", QFile::encodeName(blocked).constData(), 1);

    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    setupLoggingToFile(10, false);
    getPrefixLogger(QStringLiteral("[main] ")).i(QStringLiteral("console only"));
    const QString console = QString::fromStdString(testing::internal::GetCapturedStdout());
    const QString errors = QString::fromStdString(testing::internal::GetCapturedStderr());

    EXPECT_TRUE(errors.startsWith(QStringLiteral("Cannot create directory: "))) << errors.toStdString();
    EXPECT_TRUE(errors.contains(QStringLiteral("Not a directory"))) << errors.toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("INFO Kiosk - [main] console only"))) << console.toStdString();
}

TEST_F(KioskLogTest, WithoutHomeThereIsNoFileAndNoComplaint)
{
    unsetenv("HOME");
    EXPECT_EQ(getLogPath(), QString());
    testing::internal::CaptureStderr();
    setupLoggingToFile(10, true);
    getPrefixLogger(QStringLiteral("[main] ")).e(QStringLiteral("nowhere"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(QFileInfo::exists(kioskLogFile(home)));
}

TEST_F(KioskLogTest, RecordsBeforeTheSetUpAndAfterTheQuitReachNoFile)
{
    getPrefixLogger(QStringLiteral("[config] ")).e(QStringLiteral("before"));
    setupLoggingToFile(10, true);
    getPrefixLogger(QStringLiteral("[config] ")).e(QStringLiteral("during"));
    quitLogging().waitForFinished();
    getPrefixLogger(QStringLiteral("[config] ")).e(QStringLiteral("after"));

    const QStringList lines = fileLines(kioskLogFile(home));
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(afterTime(lines[0]), QStringLiteral("SEVERE Kiosk - [config] during"));
    EXPECT_EQ(QFileInfo(QFileInfo(kioskLogFile(home)).absolutePath()).permissions() & QFileDevice::WriteOther,
              QFileDevice::Permissions());
}

TEST_F(KioskLogTest, TheFileAndTheFoldersMadeForItAreTheUsersOnly)
{
    ::umask(022);
    setupLoggingToFile(10, true);
    getPrefixLogger(QStringLiteral("[main] ")).e(QStringLiteral("private"));
    quitLogging().waitForFinished();

    const auto modeOf = [](const QString& path) {
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        return info.st_mode & 07777;
    };
    const QString file = kioskLogFile(home);
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_EQ(modeOf(file), 0600u);
    for (QString folder = QFileInfo(file).absolutePath(); folder != home; folder = QFileInfo(folder).absolutePath())
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
}

} // namespace
