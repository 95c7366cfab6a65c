#include "kiosk/log/KioskLog.h"

#include "kiosk/async/Errors.h"
#include "kiosk/log/RotatingFileOutput.h"

#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kiosk {

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::all:
        return QStringLiteral("ALL");
    case LogLevel::finest:
        return QStringLiteral("FINEST");
    case LogLevel::fine:
        return QStringLiteral("FINE");
    case LogLevel::info:
        return QStringLiteral("INFO");
    case LogLevel::warning:
        return QStringLiteral("WARNING");
    case LogLevel::severe:
        return QStringLiteral("SEVERE");
    case LogLevel::off:
        return QStringLiteral("OFF");
    }
    return QString::number(static_cast<int>(level));
}

LoggedError LoggedError::fromException(const std::exception_ptr& error, const QString& stackTrace)
{
    LoggedError logged { errorTypeName(error), errorText(error), stackTrace, nullptr };
    if (const std::exception_ptr cause = errorCause(error))
        logged.cause = std::make_shared<const LoggedError>(fromException(cause));
    return logged;
}

namespace {

void appendError(QString& text, const LoggedError& error)
{
    text += error.typeName + QStringLiteral(": ") + error.text;
    if (!error.stackTrace.isEmpty())
        text += QLatin1Char('\n') + error.stackTrace;
    if (error.cause) {
        text += QStringLiteral("\n### Caused by: ");
        appendError(text, *error.cause);
    }
}

} // namespace

QString formatLogRecord(const LogRecord& record)
{
    QString text;
    text.reserve(64 + record.message.size());
    text += QLatin1Char('[') + record.threadName + QStringLiteral("] ")
        + record.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) + QLatin1Char(' ')
        + logLevelName(record.level) + QLatin1Char(' ') + record.loggerName + QStringLiteral(" - ") + record.message;
    if (record.error) {
        text += QStringLiteral("\n### ");
        appendError(text, *record.error);
    }
    return text;
}

LogRecord makeLogRecord(LogLevel level, const QString& message, const QString& loggerName,
                        std::optional<LoggedError> error)
{
    QString threadName = QThread::currentThread()->objectName();
    if (threadName.isEmpty())
        threadName = QStringLiteral("unnamed");
    return LogRecord { level, message, loggerName, QDateTime::currentDateTime(), threadName, std::move(error) };
}

LogOutput::~LogOutput() = default;

namespace {

// Standard output, coloured by level on a terminal that takes colours.
class ConsoleOutput : public LogOutput {
public:
    ConsoleOutput()
    {
        const char* term = std::getenv("TERM");
        m_colours = isatty(STDOUT_FILENO) && term && *term && std::strcmp(term, "dumb") != 0;
    }

    void write(const LogRecord& record) override
    {
        if (m_closed)
            return;
        const QByteArray text = formatLogRecord(record).toUtf8();
        const char* colour = m_colours ? colourOf(record.level) : nullptr;
        if (colour)
            std::fputs(colour, stdout);
        std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
        if (colour)
            std::fputs("\x1b[0m", stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

    void close() override
    {
        m_closed = true;
        std::fflush(stdout);
    }

private:
    static const char* colourOf(LogLevel level)
    {
        if (level >= LogLevel::severe)
            return "\x1b[31m";
        if (level >= LogLevel::warning)
            return "\x1b[33m";
        if (level >= LogLevel::info)
            return nullptr;
        return "\x1b[90m";
    }

    bool m_colours = false;
    bool m_closed = false;
};

// The file outputs, kept so that quitLogging can close them.
std::vector<std::shared_ptr<RotatingFileOutput>>& appenders()
{
    static std::vector<std::shared_ptr<RotatingFileOutput>> list;
    return list;
}

// Creates the folder and its missing parents with mode 0700 (the log holds the user's data);
// false with the reason otherwise.
bool makeFolders(const QString& folder, QString* error)
{
    const QByteArray path = QFile::encodeName(folder);
    for (qsizetype end = 1; end <= path.size(); ++end) {
        if (end < path.size() && path.at(end) != '/')
            continue;
        const QByteArray prefix = path.left(end);
        if (::mkdir(prefix.constData(), 0700) == 0)
            continue;
        const int mkdirError = errno;
        struct stat status {};
        if (mkdirError == EEXIST && ::stat(prefix.constData(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        *error = QStringLiteral("%1 (%2)").arg(QFile::decodeName(prefix),
                                                QString::fromLocal8Bit(std::strerror(mkdirError == EEXIST ? ENOTDIR
                                                                                                          : mkdirError)));
        return false;
    }
    return true;
}

} // namespace

KioskLogger& KioskLogger::instance()
{
    static KioskLogger logger;
    return logger;
}

void KioskLogger::addOutput(std::shared_ptr<LogOutput> output)
{
    m_outputs.push_back(std::move(output));
}

void KioskLogger::removeOutput(const std::shared_ptr<LogOutput>& output)
{
    std::erase(m_outputs, output);
}

void KioskLogger::log(LogLevel level, const QString& message, std::optional<LoggedError> error)
{
    if (!isLoggable(level))
        return;
    const LogRecord record = makeLogRecord(level, message, name(), std::move(error));
    // An output may be removed while the record is written.
    const auto outputs = m_outputs;
    for (const auto& output : outputs)
        output->write(record);
}

LogWriter::~LogWriter() = default;

bool LogWriter::isLoggable(LogLevel level) const
{
    return KioskLogger::instance().isLoggable(level);
}

void LoggingAdapter::log(LogLevel level, const QString& message, std::optional<LoggedError> error)
{
    KioskLogger::instance().log(level, message, std::move(error));
}

LoggingAdapter& logger()
{
    static LoggingAdapter adapter;
    return adapter;
}

PrefixLogger::PrefixLogger(LogWriter& adapter, QString prefix)
    : m_adapter(&adapter)
    , m_prefix(std::move(prefix))
{
}

void PrefixLogger::log(LogLevel level, const QString& message, std::optional<LoggedError> error)
{
    if (m_adapter->isLoggable(level))
        m_adapter->log(level, m_prefix + message, std::move(error));
}

PrefixLogger getPrefixLogger(const QString& prefix)
{
    return PrefixLogger(logger(), prefix);
}

LogLevel logLevelForDebugLevel(int debugLevel)
{
    if (debugLevel <= 5)
        return LogLevel::severe;
    if (debugLevel <= 7)
        return LogLevel::warning;
    if (debugLevel <= 10)
        return LogLevel::info;
    if (debugLevel <= 99)
        return LogLevel::fine;
    if (debugLevel <= 101)
        return LogLevel::finest;
    return LogLevel::all;
}

void setLogLevel(int debugLevel)
{
    KioskLogger::instance().setThreshold(logLevelForDebugLevel(debugLevel));
}

QString getLogPath()
{
    const QByteArray home = qgetenv("HOME");
    if (home.isEmpty())
        return {};
    return QFile::decodeName(home) + QStringLiteral("/Library/Application Support/Brevane");
}

void setupLoggingToFile(int debugLevel, bool silent)
{
    setLogLevel(debugLevel);
    const QString folder = getLogPath();
    if (!folder.isEmpty()) {
        QString error;
        if (makeFolders(folder, &error)) {
            auto file = std::make_shared<RotatingFileOutput>(folder + QLatin1Char('/')
                                                             + QLatin1String(kKioskLogFileName));
            KioskLogger::instance().addOutput(file);
            appenders().push_back(std::move(file));
        } else {
            std::fprintf(stderr, "Cannot create directory: %s\n", error.toLocal8Bit().constData());
        }
    }
    if (!silent)
        KioskLogger::instance().addOutput(std::make_shared<ConsoleOutput>());
}

QFuture<void> quitLogging()
{
    auto& files = appenders();
    for (const auto& file : files) {
        file->close();
        KioskLogger::instance().removeOutput(file);
    }
    files.clear();
    return QtFuture::makeReadyFuture();
}

} // namespace kiosk
