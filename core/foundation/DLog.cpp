#include "core/foundation/DLog.h"

#include "core/foundation/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace dlog_detail {
std::atomic<int> g_currentLevel { DEBUG };
std::atomic<bool> g_stopped { false };
} // namespace dlog_detail

using dlog_detail::g_currentLevel;
using dlog_detail::g_stopped;

namespace {

std::atomic<bool> g_enableConsole { false };
std::atomic<const std::string*> g_loggerName { nullptr };
std::mutex g_loggerNamesMutex;

// Every logger name given, kept for the process's life and reachable from here: another thread
// may still be reading an earlier one.
std::vector<std::unique_ptr<const std::string>>& loggerNames()
{
    static auto* names = new std::vector<std::unique_ptr<const std::string>>;
    return *names;
}
std::atomic<long long> gMaxLogFileSize { 52428800 };
std::atomic<int> gMaxNumLogFiles { 10 };
std::atomic<bool> _shutdownRequested { false };
// Lines being formatted or written; the footer waits until none is.
std::atomic<int> g_linesInFlight { 0 };

constexpr const char* kHeader = "============= HEADER =============\n";
constexpr const char* kFooter = "============= FOOTER =============\n\n";

class LogFile : public QFile {
public:
    void start(const QString& path);
    void writeMessage(const QByteArray& bytes);
    // True when the file rolled over and a new one was started.
    bool checkRollOver();
    void writeFooter();
    bool isWriting();

private:
    void open(const QString& path);

    std::recursive_mutex m_mutex;
    bool m_rollingOver = false;
};

// The file object is never destroyed, so that a thread still logging while the process exits
// finds a live mutex and the stopped flag; the footer is written by LogFileCloser, a
// function-local static created together with it and therefore destroyed in its place.
struct LogFileCloser {
    explicit LogFileCloser(LogFile* file)
        : file(file)
    {
    }
    ~LogFileCloser() { file->writeFooter(); }
    LogFile* file;
};

// rename(2) alone: QFile::rename falls back to copying the whole file and deleting it.
bool renameFile(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

// The same, only when nothing has the new name: an older file is never overwritten.
bool renameFileToFreeName(const QString& from, const QString& to)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(to).constData(), &info) == 0 || errno != ENOENT)
        return false;
    return renameFile(from, to);
}

// "yyyy-MM-dd h:mm:ss.zzz", without the locale's formatter: its data may already be gone
// when a thread logs while the process exits.
QString timestampText(const QDateTime& time)
{
    const QDate date = time.date();
    const QTime clock = time.time();
    char text[40];
    const int length = std::snprintf(text, sizeof text, "%04d-%02d-%02d %d:%02d:%02d.%03d", date.year(), date.month(),
                                     date.day(), clock.hour(), clock.minute(), clock.second(), clock.msec());
    return QString::fromLatin1(text, length > 0 ? std::min<int>(length, sizeof text - 1) : 0);
}

LogFile* logFile()
{
    static LogFile* const file = new LogFile;
    static const LogFileCloser closer(file);
    return file;
}

void LogFile::open(const QString& path)
{
    if (isOpen())
        close();
    setFileName(path);
    if (QFile::open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (QFile::open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    const QByteArray message = QByteArrayLiteral("Could not open log file ") + path.toLocal8Bit();
    std::fwrite(message.constData(), 1, static_cast<size_t>(message.size()), stderr);
    std::fflush(stderr);
}

void LogFile::start(const QString& path)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!path.isEmpty()) {
        open(path);
        // A file already over the limit rolls over; the new file has its header then.
        if (checkRollOver())
            return;
    }
    writeMessage(QByteArray(kHeader));
}

bool LogFile::isWriting()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return isOpen() && !g_stopped.load(std::memory_order_relaxed);
}

void LogFile::writeMessage(const QByteArray& bytes)
{
    if (g_stopped.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A writer that waited for the lock while the footer was written stops here.
    if (g_stopped.load(std::memory_order_relaxed))
        return;
    if (!isOpen())
        return;
    write(bytes);
    flush();
    checkRollOver();
}

bool LogFile::checkRollOver()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The header written into the new file comes back here; one roll-over per line at most.
    if (m_rollingOver)
        return false;
    if (size() <= gMaxLogFileSize.load(std::memory_order_relaxed))
        return false;
    m_rollingOver = true;

    const QString name = fileName();
    // The current file goes aside first, by a plain rename: a file that cannot be renamed
    // (append-only, immutable) stays as it is, the older files are not touched, nothing is
    // copied, and the next line tries again.
    const QString aside = qstr("%1.rolling", name);
    if (!renameFile(name, aside)) {
        m_rollingOver = false;
        return false;
    }

    const int count = gMaxNumLogFiles.load(std::memory_order_relaxed);
    for (int i = count; i >= 1; --i) {
        const QString older = qstr("%1.%2", name, i);
        if (i == count)
            QFile::remove(older);
        else
            renameFileToFreeName(older, qstr("%1.%2", name, i + 1));
    }
    // While ".1" is still taken the file goes back to its name, open as it was.
    if (!renameFileToFreeName(aside, qstr("%1.%2", name, 1))) {
        renameFile(aside, name);
        m_rollingOver = false;
        return false;
    }
    close();
    start(name);
    m_rollingOver = false;
    return true;
}

void LogFile::writeFooter()
{
    // This runs among the static destructors: threads still logging must be out of the
    // formatting before the library data it uses goes, and their lines go before the footer.
    g_stopped.store(true);
    for (int waited = 0; g_linesInFlight.load() != 0 && waited < 2000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (isOpen()) {
        write(kFooter);
        flush();
        close();
    }
}

int snapThreshold(int value)
{
    if (value < FATAL)
        return 0;
    if (value < WARN)
        return FATAL;
    if (value < INFO)
        return WARN;
    if (value < DEBUG)
        return INFO;
    if (value < TRACE)
        return DEBUG;
    return TRACE;
}

QString levelWord(int level)
{
    switch (level) {
    case FATAL:
        return QStringLiteral("FATAL");
    case WARN:
        return QStringLiteral("WARN");
    case INFO:
        return QStringLiteral("INFO");
    case DEBUG:
        return QStringLiteral("DEBUG");
    case TRACE:
        return QStringLiteral("TRACE");
    default:
        return QString();
    }
}

QString loggerName()
{
    const std::string* name = g_loggerName.load(std::memory_order_acquire);
    return name ? QString::fromStdString(*name) : QString();
}

void qtMsgHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.contains(QLatin1String("qt.network.ssl: Error receiving trust for a CA certificate")))
        return;

    QString text = message;
    if (type == QtWarningMsg && context.category
        && QString::fromUtf8(context.category).contains(QLatin1String("psql"), Qt::CaseInsensitive)
        && message.contains(QLatin1String("This version of PostgreSQL is not supported and may not work."))) {
        text = QStringLiteral(
            "Qt QPSQL warning while connecting to PostgreSQL. This may indicate pgbouncer accepted the "
            "connection while the actual PostgreSQL db connection is unavailable.");
    }

    int level = TRACE;
    switch (type) {
    case QtDebugMsg:
        level = DEBUG;
        break;
    case QtWarningMsg:
        level = WARN;
        break;
    case QtCriticalMsg:
    case QtFatalMsg:
        level = FATAL;
        break;
    case QtInfoMsg:
        level = INFO;
        break;
    }

    if (dlog_level_enabled(level))
        dlog_impl(static_cast<LogLevel>(level), qstr("Qt: %1", text));

    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

void dlog_init(const QString& path, int threshold, bool consoleEcho, std::string loggerName)
{
    auto* name = new std::string(std::move(loggerName));
    {
        const std::lock_guard lock(g_loggerNamesMutex);
        loggerNames().emplace_back(name);
    }
    g_loggerName.store(name, std::memory_order_release);
    g_enableConsole.store(consoleEcho, std::memory_order_relaxed);
    dlog_set_threshold(threshold);
    if (!path.isEmpty())
        logFile()->start(path);
}

void dlog_impl(LogLevel level, const QString& text)
{
    g_linesInFlight.fetch_add(1);
    struct LeaveFlight {
        ~LeaveFlight() { g_linesInFlight.fetch_sub(1); }
    } leave;
    // Checked after entering, so that the footer, which stops first and then waits for the
    // lines in flight, never misses this one.
    if (!dlog_level_enabled(level))
        return;

    const QString line = qstr("%1|%2|%3|%4|%5\n", timestampText(BV::Clock::current().now()),
                              QThread::currentThread()->objectName(), levelWord(level), loggerName(), text);
    const QByteArray bytes = line.toUtf8();

    if (g_enableConsole.load(std::memory_order_relaxed)) {
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
        std::fflush(stdout);
    }
    logFile()->writeMessage(bytes);
}

bool dlog_has_destination()
{
    return g_enableConsole.load(std::memory_order_relaxed) || logFile()->isWriting();
}

void dlog_set_threshold(int value)
{
    g_currentLevel.store(snapThreshold(value), std::memory_order_relaxed);
}

int dlog_get_threshold()
{
    return g_currentLevel.load(std::memory_order_relaxed);
}

void setMaxLogFileSize(long long bytes)
{
    gMaxLogFileSize.store(bytes, std::memory_order_relaxed);
}

long long maxLogFileSize()
{
    return gMaxLogFileSize.load(std::memory_order_relaxed);
}

void setMaxNumLogFiles(int count)
{
    gMaxNumLogFiles.store(count, std::memory_order_relaxed);
}

int maxNumLogFiles()
{
    return gMaxNumLogFiles.load(std::memory_order_relaxed);
}

void dlog_install_qt_message_handler()
{
    qInstallMessageHandler(qtMsgHandler);
}

bool isShutdownRequested()
{
    return _shutdownRequested.load(std::memory_order_relaxed);
}

void setShutdownRequested()
{
    _shutdownRequested.store(true, std::memory_order_relaxed);
}
