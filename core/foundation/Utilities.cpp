#include "core/foundation/Utilities.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "platform/LocalAccounts.h"
#include "platform/PlatformRoot.h"
#include "platform/StandInTools.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utmp.h>
#include <utmpx.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

const QString DEFAULT_ORGANIZATION_NAME = QStringLiteral("Brevane");

namespace BV {

std::mutex s_systemDbMutex;

namespace {

std::atomic<ProcessExecutorInterface*> processExecutorMock_ { nullptr };

std::mutex& loginRecordsFileMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& loginRecordsFileOverride()
{
    static QString path;
    return path;
}

// Copies a fixed-size record field up to its first zero byte.
template <std::size_t N>
QByteArray fixedField(const char (&field)[N])
{
    return QByteArray(field, static_cast<qsizetype>(strnlen(field, N)));
}

// Appends what the channel holds to into, keeping at most limit bytes (-1: all).
void drainChannel(QProcess& process, QProcess::ProcessChannel channel, QByteArray& into, qint64 limit)
{
    process.setReadChannel(channel);
    const QByteArray chunk = process.readAll();
    if (limit < 0)
        into += chunk;
    else if (into.size() < limit)
        into += chunk.left(limit - into.size());
}

// Reads both channels while the process runs, so a bounded capture never holds more than one
// read's worth beyond its limit.
void captureWhileRunning(QProcess& process, ProcessResult& result, qint64 limit)
{
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [&process, &result, limit] {
        drainChannel(process, QProcess::StandardOutput, result.output, limit);
    });
    QObject::connect(&process, &QProcess::readyReadStandardError, [&process, &result, limit] {
        drainChannel(process, QProcess::StandardError, result.errorOutput, limit);
    });
}

// Waits for the process; with endAtShutdown in slices, giving up once shutdown is requested.
bool waitForEnd(QProcess& process, int timeoutMs, bool endAtShutdown)
{
    if (!endAtShutdown)
        return process.waitForFinished(timeoutMs);
    constexpr int kSliceMs = 200;
    const QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer::Forever : QDeadlineTimer(timeoutMs));
    while (!isShutdownRequested()) {
        const qint64 left = deadline.remainingTime();
        if (process.waitForFinished(left < 0 ? kSliceMs : int(std::min<qint64>(left, kSliceMs))))
            return true;
        if (process.state() == QProcess::NotRunning || deadline.hasExpired())
            return false;
    }
    return false;
}

// Waits for the started process and fills in how it ended; a process still running at the
// time-out (or at shutdown, when asked) is killed.
void finishRun(QProcess& process, int timeoutMs, ProcessResult& result, qint64 limit = -1, bool endAtShutdown = false)
{
    result.finished = waitForEnd(process, timeoutMs, endAtShutdown);
    // Nothing to read when the output went to a file.
    if (process.isReadable()) {
        drainChannel(process, QProcess::StandardOutput, result.output, limit);
        if (process.processChannelMode() == QProcess::SeparateChannels)
            drainChannel(process, QProcess::StandardError, result.errorOutput, limit);
    }
    if (result.finished) {
        result.crashed = process.exitStatus() == QProcess::CrashExit;
        result.exitCode = result.crashed ? -1 : process.exitCode();
    } else {
        process.kill();
        process.waitForFinished(-1);
    }
}

} // namespace

ProcessExecutorInterface::~ProcessExecutorInterface() = default;

QProcessEnvironment Utilities::childProcessEnvironment()
{
    // Tools named inside shell command lines resolve to their stand-ins or refusals first.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"),
                       Platform::childSearchPath(
                           environment.value(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"))));
    return environment;
}

ProcessResult ProcessExecutor::runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                          const std::optional<QByteArray>& input) const
{
    ProcessResult result;
    QProcess process;
    const QString resolved = Platform::resolveProgram(program);
    process.setProcessEnvironment(Utilities::childProcessEnvironment());
    if (input) {
        process.start(resolved, arguments, QIODevice::ReadWrite | QIODevice::Text);
    } else {
        process.setStandardInputFile(QProcess::nullDevice());
        process.start(resolved, arguments, QIODevice::ReadOnly);
    }
    result.started = process.waitForStarted(timeoutMs);
    if (!result.started)
        return result;

    if (input) {
        if (!input->isEmpty())
            process.write(*input);
        // Closed also for empty input, or a program that reads its input waits for ever.
        process.closeWriteChannel();
    }

    finishRun(process, timeoutMs, result);
    return result;
}

ProcessResult ProcessExecutor::runProcess(const ProcessRequest& request) const
{
    ProcessResult result;
    QProcess process;
    process.setProcessEnvironment(request.environment ? *request.environment : Utilities::childProcessEnvironment());
    if (!request.workingFolder.isEmpty())
        process.setWorkingDirectory(request.workingFolder);
    process.setStandardInputFile(QProcess::nullDevice());
    const bool ownGroup = request.ownProcessGroup;
    if (request.outputFile >= 0) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        const int file = request.outputFile;
        // Runs in the child after its channels are set up: both go to the caller's file.
        process.setChildProcessModifier([file, ownGroup] {
            ::dup2(file, STDOUT_FILENO);
            ::dup2(file, STDERR_FILENO);
            if (ownGroup)
                ::setpgid(0, 0);
        });
    } else {
        if (ownGroup)
            process.setChildProcessModifier([] { ::setpgid(0, 0); });
        if (!request.separateErrorOutput)
            process.setProcessChannelMode(QProcess::MergedChannels);
        captureWhileRunning(process, result, request.outputLimit);
    }
    process.start(Platform::resolveProgram(request.program), request.arguments, QIODevice::ReadOnly);
    result.started = process.waitForStarted(request.timeoutMs);
    if (!result.started)
        return result;
    if (request.started)
        request.started(process.processId());
    finishRun(process, request.timeoutMs, result, request.outputLimit, request.endAtShutdown);
    if (request.endAtShutdown && !result.finished && isShutdownRequested())
        DLOG(INFO, "%1 was ended: the daemon is stopping.", request.program);
    return result;
}

bool ProcessExecutor::executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                     QByteArray& output) const
{
    ProcessResult result = runProcess(program, arguments, timeoutMs, std::nullopt);
    output = std::move(result.output);
    return result.finished;
}

bool ProcessExecutor::executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                     const QByteArray& input, QByteArray& output) const
{
    ProcessResult result = runProcess(program, arguments, timeoutMs, input);
    output = std::move(result.output);
    return result.finished;
}

const ProcessExecutorInterface& Utilities::executor()
{
    if (ProcessExecutorInterface* mock = processExecutorMock_.load(std::memory_order_acquire))
        return *mock;
    static const ProcessExecutor defaultExecutor;
    return defaultExecutor;
}

bool Utilities::isUnixRoot()
{
    return geteuid() == 0 || getuid() == 0;
}

void Utilities::msleep(qint64 milliseconds)
{
    if (milliseconds > 0)
        Sleeper::current().sleep(std::chrono::milliseconds(milliseconds));
}

bool Utilities::readProcessOutput(const QString& program, const QStringList& arguments, int timeoutMs,
                                  QByteArray& output)
{
    return executor().executeProcess(program, arguments, timeoutMs, output);
}

bool Utilities::readProcessOutput(const QString& program, const QStringList& arguments, int timeoutMs,
                                  const QByteArray& input, QByteArray& output)
{
    return executor().executeProcess(program, arguments, timeoutMs, input, output);
}

ProcessResult Utilities::runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                    const std::optional<QByteArray>& input)
{
    return executor().runProcess(program, arguments, timeoutMs, input);
}

ProcessResult Utilities::runProcess(const ProcessRequest& request)
{
    return executor().runProcess(request);
}

void Utilities::setProcessExecutorMock(ProcessExecutorInterface& executor)
{
    processExecutorMock_.store(&executor, std::memory_order_release);
}

void Utilities::removeProcessExecutorMock()
{
    processExecutorMock_.store(nullptr, std::memory_order_release);
}

QString Utilities::sha1(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex());
}

QString Utilities::getCurrentErrorString()
{
    const int error = errno;
    char buffer[256];
    std::memset(buffer, 0, sizeof buffer);
    const char* text = strerror_r(error, buffer, sizeof buffer);
    if (!text || !*text)
        return qstr("Unknown error %1", error);
    return QString::fromLocal8Bit(text, static_cast<qsizetype>(strnlen(text, sizeof buffer)));
}

QList<Utilities::UserEntry> Utilities::getUsers()
{
    QList<UserEntry> users;
    std::lock_guard<std::mutex> lock(s_systemDbMutex);
    setpwent();
    while (const passwd* record = getpwent())
        users.append({ QString::fromUtf8(record->pw_name), record->pw_uid, QString::fromUtf8(record->pw_gecos) });
    endpwent();
    return users;
}

QList<Utilities::GroupEntry> Utilities::getUserGroups()
{
    QList<GroupEntry> groups;
    std::lock_guard<std::mutex> lock(s_systemDbMutex);
    setgrent();
    while (const group* record = getgrent())
        groups.append({ QString::fromUtf8(record->gr_name), record->gr_gid });
    endgrent();
    return groups;
}

void Utilities::setLoginRecordsFile(const QString& path)
{
    std::lock_guard<std::mutex> lock(loginRecordsFileMutex());
    loginRecordsFileOverride() = path;
}

QString Utilities::loginRecordsFile()
{
    std::lock_guard<std::mutex> lock(loginRecordsFileMutex());
    return loginRecordsFileOverride();
}

QList<Utilities::LoginEntry> Utilities::getLoginsAndTty()
{
    const QString file = loginRecordsFile();
    QList<LoginEntry> logins;
    std::lock_guard<std::mutex> lock(s_systemDbMutex);
    utmpxname(file.isEmpty() ? _PATH_UTMP : file.toLocal8Bit().constData());
    setutxent();
    while (const utmpx* record = getutxent()) {
        if (record->ut_type == USER_PROCESS)
            logins.append({ fixedField(record->ut_user), fixedField(record->ut_line) });
    }
    endutxent();
    return logins;
}

int Utilities::callWithGrowingBuffer(const std::function<int(char* buffer, size_t size)>& call)
{
    std::vector<char> buffer(1024);
    for (;;) {
        const int answer = call(buffer.data(), buffer.size());
        if (answer != ERANGE)
            return answer;
        buffer.resize(buffer.size() * 2);
    }
}

QPair<QString, quint32> Utilities::getUser(quint32 uid)
{
    QPair<QString, quint32> user { QString(), 0 };
    callWithGrowingBuffer([&](char* buffer, size_t size) {
        passwd record {};
        passwd* found = nullptr;
        const int answer = getpwuid_r(uid, &record, buffer, size, &found);
        if (answer == 0 && found)
            user = { QString::fromUtf8(found->pw_name), found->pw_uid };
        return answer;
    });
    if (user.first.isEmpty()) {
        if (const std::optional<Platform::LocalAccount> account = Platform::localAccountOfUid(uid))
            user = { account->name, account->uid };
    }
    return user;
}

QPair<QString, quint32> Utilities::getUserGroup(quint32 gid)
{
    QPair<QString, quint32> result { QString(), 0 };
    callWithGrowingBuffer([&](char* buffer, size_t size) {
        group record {};
        group* found = nullptr;
        const int answer = getgrgid_r(gid, &record, buffer, size, &found);
        if (answer == 0 && found)
            result = { QString::fromUtf8(found->gr_name), found->gr_gid };
        return answer;
    });
    return result;
}

quint32 Utilities::unixUserId(const QString& name)
{
    const QByteArray localName = name.toLocal8Bit();
    quint32 uid = 0;
    callWithGrowingBuffer([&](char* buffer, size_t size) {
        passwd record {};
        passwd* found = nullptr;
        const int answer = getpwnam_r(localName.constData(), &record, buffer, size, &found);
        if (answer == 0 && found)
            uid = found->pw_uid;
        return answer;
    });
    if (uid == 0) {
        if (const std::optional<Platform::LocalAccount> account = Platform::localAccountNamed(name))
            uid = account->uid;
    }
    return uid;
}

bool Utilities::hasUser(const QString& name)
{
    const QByteArray localName = name.toLocal8Bit();
    bool found = false;
    callWithGrowingBuffer([&](char* buffer, size_t size) {
        passwd record {};
        passwd* entry = nullptr;
        const int answer = getpwnam_r(localName.constData(), &record, buffer, size, &entry);
        found = answer == 0 && entry;
        return answer;
    });
    return found || Platform::localAccountNamed(name).has_value();
}

QDateTime Utilities::dateTimeFromString(const QString& text, Qt::DateFormat format)
{
    return QDateTime::fromString(text.trimmed(), format);
}

std::unique_ptr<QSettings> Utilities::localSettings(QSettings::Scope scope, const QString& organization,
                                                    const QString& application)
{
    static std::once_flag pathsSet;
    std::call_once(pathsSet, [] {
        // Qt's native format here is its INI format, in the folders it uses on this platform.
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope,
                           Platform::path(QStringLiteral("/etc/xdg")));
        // Root's user scope is root's home on the platform; another user (the agent) keeps Qt's
        // own folder in that user's home ($XDG_CONFIG_HOME, else $HOME/.config), which root's
        // folder would not let it write.
        if (::geteuid() == 0)
            QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                               Platform::path(QStringLiteral("/private/var/root/.config")));
    });
    const QString org = organization.isEmpty() ? QCoreApplication::organizationName() : organization;
    const QString app = application.isEmpty() ? QCoreApplication::applicationName() : application;
    return std::make_unique<QSettings>(QSettings::NativeFormat, scope, org, app);
}

QByteArray readAtMost(QIODevice* device, qint64 maxSize)
{
    if (!device->isSequential())
        return device->read(qBound<qint64>(0, device->size() - device->pos(), maxSize));
    constexpr qint64 kBlock = 65536;
    QByteArray bytes;
    while (bytes.size() < maxSize) {
        const QByteArray block = device->read(qMin(kBlock, maxSize - bytes.size()));
        if (block.isEmpty() && !device->waitForReadyRead(0))
            break;
        bytes += block;
    }
    return bytes;
}

int openRegularFile(const QString& path, struct stat& info, bool followFinalLink)
{
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followFinalLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -2;
    }
    return fd;
}

bool readToEnd(int fd, qint64 maxSize, QByteArray& bytes, qint64 sizeHint)
{
    bytes.clear();
    qint64 block = qBound<qint64>(1, sizeHint + 1, maxSize + 1);
    for (;;) {
        const qsizetype used = bytes.size();
        if (used > maxSize)
            return false;
        const qint64 want = qMin(block, maxSize + 1 - used);
        bytes.resize(used + want);
        const ssize_t got = ::read(fd, bytes.data() + used, size_t(want));
        bytes.resize(used + qMax<ssize_t>(got, 0));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return got == 0;
        block = qMin<qint64>(qMax<qint64>(block * 2, 4096), 1 << 20);
    }
}

} // namespace BV
