#pragma once

// The kiosk's own log: one named logger, "Kiosk", with one threshold for the process, writing
// to a rotated "kiosk.log" in the user's application-support folder and, unless silent, to the
// console. Components log through a PrefixLogger that puts their tag ("[main] ") in front.
//
// The threshold follows the daemon's debugLevel, translated by setLogLevel. Records logged
// before setupLoggingToFile reach no output.

#include <QDateTime>
#include <QFuture>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace kiosk {

enum class LogLevel : int {
    all = 0,
    finest = 300,
    fine = 500,
    info = 800,
    warning = 900,
    severe = 1000,
    off = 2000,
};

// "FINEST", "FINE", "INFO", "WARNING", "SEVERE" ("ALL", "OFF").
QString logLevelName(LogLevel level);

// An error attached to a record: its type name, text, the stack trace when one is known, and
// its cause.
struct LoggedError {
    QString typeName;
    QString text;
    QString stackTrace;
    std::shared_ptr<const LoggedError> cause;

    // From a caught exception; the cause from a std::nested_exception.
    static LoggedError fromException(const std::exception_ptr& error, const QString& stackTrace = {});
};

struct LogRecord {
    LogLevel level = LogLevel::info;
    QString message;
    QString loggerName;
    QDateTime time;
    QString threadName;
    std::optional<LoggedError> error;
};

// One record as it is written, without the final line break:
//   "[" thread "] " yyyy-MM-dd hh:mm:ss.zzz " " LEVEL " " logger " - " message
// then, with an error, "\n### " type ": " text, "\n" trace when known, and "\n### Caused by: "
// with the cause in the same form.
QString formatLogRecord(const LogRecord& record);

// A record made now, on the calling thread ("unnamed" when the thread has no name).
LogRecord makeLogRecord(LogLevel level, const QString& message, const QString& loggerName,
                        std::optional<LoggedError> error = std::nullopt);

// Where records go.
class LogOutput {
public:
    virtual ~LogOutput();
    virtual void write(const LogRecord& record) = 0;
    // Flushes and closes; later records are not written.
    virtual void close() = 0;
};

// The app's one named logger, "Kiosk": the threshold and the outputs.
class KioskLogger {
public:
    static KioskLogger& instance();

    QString name() const { return QStringLiteral("Kiosk"); }

    LogLevel threshold() const { return m_threshold; }
    void setThreshold(LogLevel level) { m_threshold = level; }
    bool isLoggable(LogLevel level) const { return level >= m_threshold && !m_outputs.empty(); }

    void addOutput(std::shared_ptr<LogOutput> output);
    void removeOutput(const std::shared_ptr<LogOutput>& output);

    void log(LogLevel level, const QString& message, std::optional<LoggedError> error = std::nullopt);

private:
    LogLevel m_threshold = LogLevel::info;
    std::vector<std::shared_ptr<LogOutput>> m_outputs;
};

// The logging interface.
class LogWriter {
public:
    virtual ~LogWriter();

    virtual void log(LogLevel level, const QString& message, std::optional<LoggedError> error) = 0;
    // Whether a record of this level would be written; callers ask before building costly texts.
    virtual bool isLoggable(LogLevel level) const;

    void v(const QString& message) { log(LogLevel::finest, message, std::nullopt); }
    void d(const QString& message) { log(LogLevel::fine, message, std::nullopt); }
    void i(const QString& message) { log(LogLevel::info, message, std::nullopt); }
    void w(const QString& message, std::optional<LoggedError> error = std::nullopt)
    {
        log(LogLevel::warning, message, std::move(error));
    }
    void e(const QString& message, std::optional<LoggedError> error = std::nullopt)
    {
        log(LogLevel::severe, message, std::move(error));
    }
};

// Hands every record to the "Kiosk" logger.
class LoggingAdapter : public LogWriter {
public:
    void log(LogLevel level, const QString& message, std::optional<LoggedError> error) override;
};

// The process-wide adapter, created on first use.
LoggingAdapter& logger();

// Puts its prefix in front of every message and hands the record to the adapter.
class PrefixLogger : public LogWriter {
public:
    PrefixLogger(LogWriter& adapter, QString prefix);

    const QString& prefix() const { return m_prefix; }

    void log(LogLevel level, const QString& message, std::optional<LoggedError> error) override;
    bool isLoggable(LogLevel level) const override { return m_adapter->isLoggable(level); }

private:
    LogWriter* m_adapter;
    QString m_prefix;
};

PrefixLogger getPrefixLogger(const QString& prefix);

// The threshold for a daemon debug level: 5 or less SEVERE, 6-7 WARNING, 8-10 INFO, 11-99 FINE,
// 100-101 FINEST, above 101 everything.
LogLevel logLevelForDebugLevel(int debugLevel);
void setLogLevel(int debugLevel);

// "$HOME/Library/Application Support/Brevane"; empty when HOME is not set.
QString getLogPath();

// The file's size limit, and the name of the file in the log folder.
inline constexpr qint64 kKioskLogRotationSize = 52428800;
inline constexpr char kKioskLogFileName[] = "kiosk.log";

// Sets the threshold, creates the log folder, attaches the rotated file and, unless silent, the
// console. A folder that cannot be created gives "Cannot create directory: " and the error on
// standard error, and no file.
void setupLoggingToFile(int debugLevel, bool silent);

// Closes the file outputs, each flushing what it holds; wait for it before the process ends.
QFuture<void> quitLogging();

} // namespace kiosk
