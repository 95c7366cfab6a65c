// Script runs of fileset files and their logs.

#include "QtClient/filesets/File.h"

#include "QtClient/filesets/ControllerServices.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPaths.h"
#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <mutex>
#include <stdexcept>
#include <sys/stat.h>

namespace BV {

namespace {

// The text with its inventory references replaced, where a main controller can do it.
QString replaceCacheValues(const QString& text)
{
    const ControllerServices* controller = ControllerServices::registered();
    return controller ? controller->replaceCacheValues(text) : text;
}

constexpr qint64 kOneDaySeconds = 86400;
constexpr qint64 kSecondsPerWaitMinute = 300;
// The longest limit whose milliseconds fit a signed 32-bit wait.
constexpr qint64 kLongestLimitSeconds = 2147483;
// How long a child may take to start (exec or fail).
constexpr int kStartWaitMs = 30000;
constexpr mode_t kLogFolderMode = 0755;
const QString kScriptLogFolder = QStringLiteral("bvcld");

std::mutex& qaRootMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& qaRoot()
{
    static QString path;
    return path;
}

// The daemon's log folder, under the platform root.
QString logRoot()
{
    return Platform::path(logRootPath().path());
}

QString lastComponent(const QString& path)
{
    return path.section(QLatin1Char('/'), -1);
}

bool existsAt(const QString& path)
{
    struct stat info {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

// Appends one block (header, output, footer) to the script's log. A log that cannot be made
// costs the log, never the run.
void appendLogBlock(quint32 revisionId, const QString& name, const QDateTime& start, const QDateTime& end,
                    const QByteArray& content, const QString& exitText)
{
    QString path;
    try {
        path = createLogFilePath(revisionId, name);
    } catch (const std::runtime_error& failure) {
        DLOG(FATAL, "%1", failure.what());
        return;
    }
    DLOG(TRACE, "Log file path: %1", path);
    QFile log(path);
    if (!log.open(QIODevice::Append | QIODevice::Text)) {
        DLOG(FATAL, "Error opening the log file: %1", log.errorString());
        return;
    }
    log.write(qstr("\n----------------------- HEADER - Date: (%1) - Time: (%2) -----------------------\n",
                   start.date().toString(), start.time().toString())
                  .toLocal8Bit());
    log.write(content);
    log.write(qstr("\n----------------------- FOOTER - Date: (%1) - Time: (%2) - Exit code: (%3) "
                   "-----------------------\n",
                   end.date().toString(), end.time().toString(), exitText)
                  .toLocal8Bit());
}

} // namespace

QString File::getQARootPath()
{
    std::lock_guard<std::mutex> lock(qaRootMutex());
    return qaRoot();
}

void File::setQARootPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(qaRootMutex());
    qaRoot() = path;
}

QString File::getLogFilePath(quint32 revisionId, const QString& name)
{
    return QDir(logRoot()).absolutePath() + QLatin1Char('/') + kScriptLogFolder + QLatin1Char('/')
        + QString::number(revisionId) + QLatin1Char('/') + name + QStringLiteral(".log");
}

QString createLogFilePath(quint32 revisionId, const QString& scriptPath)
{
    const QString override = File::getQARootPath();
    const QDir start(override.isEmpty() ? logRoot() : override);
    const QString logFolder = start.absoluteFilePath(kScriptLogFolder);
    if (Platform::makeFolderPath(logFolder, kLogFolderMode) != 0)
        throw std::runtime_error(qstr("Could not create bvcld under %1", start.absolutePath()).toStdString());
    const QString revisionFolder = QDir(logFolder).absoluteFilePath(QString::number(revisionId));
    if (Platform::makeFolderPath(revisionFolder, kLogFolderMode) != 0)
        throw std::runtime_error(qstr("Could not create %1 under %2", revisionId, logFolder).toStdString());
    return QDir(revisionFolder).absoluteFilePath(lastComponent(scriptPath) + QStringLiteral(".log"));
}

bool alterExecutablePathAndParameters(QString&, QStringList&)
{
    return false;
}

bool isSessionActive()
{
    return false;
}

bool startDetached(const QString& program, const QStringList& arguments, const QString& workingFolder,
                   const QStringList&, qint64* pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(workingFolder);
    // Tools it names still resolve to their stand-ins.
    process.setProcessEnvironment(Utilities::childProcessEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    return process.startDetached(pid);
}

qint64 File::scriptTimeLimitSeconds(const gpb_client::FileToExecute& data)
{
    qint64 seconds = 0;
    if (data.has_wait_seconds()) {
        seconds = data.wait_seconds();
    } else {
        seconds = qMax<qint64>(data.wait_minutes(), 0) * kSecondsPerWaitMinute;
        if (seconds == 0)
            seconds = kOneDaySeconds;
        seconds = qMax(seconds, kSecondsPerWaitMinute);
    }
    return qMin(seconds, kLongestLimitSeconds);
}

int File::executeScript(const gpb_client::FileToExecute& data, QByteArray* output, QByteArray* error) const
{
    if (data.id() == 0 || !existsAt(targetPath))
        return 2;
    if (!isExecutable())
        return 0;

    // Arguments go to the program as they are: no shell reads them.
    QStringList arguments;
    for (const std::string& argument : data.arguments())
        arguments.append(replaceCacheValues(QString::fromStdString(argument)));
    const QString workingFolder = scriptWorkingFolder.isEmpty()
        ? targetPath.left(targetPath.lastIndexOf(QLatin1Char('/')) + 1)
        : scriptWorkingFolder;

    if (!data.wait()) {
        qint64 pid = 0;
        if (!startDetached(targetPath, arguments, workingFolder, QStringList(), &pid)) {
            DLOG(FATAL, "FAILED to execute (asynchronous) %1: %2 at working path: %3", "(non-interactive)",
                 targetPath, workingFolder);
            return -1003;
        }
        DLOG(INFO, "Launched (asynchronous) %1: %2 at working path: %3, PID: %4", "(non-interactive)", targetPath,
             workingFolder, pid);
        return 0;
    }

    QProcessEnvironment environment = Utilities::childProcessEnvironment();
    for (const gpb_client::EnvironmentVariable& variable : data.env_variables())
        environment.insert(QString::fromStdString(variable.name()),
                           replaceCacheValues(QString::fromStdString(variable.value())));
    const qint64 limit = scriptTimeLimitSeconds(data);
    DLOG(TRACE, "Time limit of %1: %2 s", targetPath, limit);

    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    const bool merged = !output && !error;
    if (merged)
        process.setProcessChannelMode(QProcess::MergedChannels);

    const QDateTime start = QDateTime::currentDateTime();
    process.start(targetPath, arguments, QIODevice::ReadOnly);
    const bool started = process.waitForStarted(kStartWaitMs);
    const bool finished = started && process.waitForFinished(static_cast<int>(limit * 1000));
    const QDateTime end = QDateTime::currentDateTime();

    if (started) {
        QByteArray content;
        if (error)
            *error = process.readAllStandardError();
        if (output)
            *output = process.readAllStandardOutput();
        else
            content = process.readAllStandardOutput();
        if (!merged && !error)
            content += process.readAllStandardError();
        appendLogBlock(revisionId, name, start, end, content,
                       finished ? QString::number(process.exitCode()) : QStringLiteral("still running"));
    }

    if (!finished) {
        if (!started || process.state() == QProcess::NotRunning) {
            DLOG(FATAL, "Failed to start process: %1 Error: %2", targetPath, process.errorString());
            return -1003;
        }
        DLOG(FATAL, "The process %1 was executed but has not finished yet", targetPath);
        process.kill();
        process.waitForFinished(-1);
        return -1001;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        DLOG(FATAL, "Execution Failure: %1 Return Code %2", targetPath, process.exitCode());
        return -1000;
    }
    DLOG(INFO, "Executed %1 Return Code: %2", targetPath, process.exitCode());
    return process.exitCode();
}

} // namespace BV
