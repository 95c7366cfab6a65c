#pragma once

// Small static helpers: root test, sleep, running outside programs, SHA-1 text, system error
// text, user, group and login look-ups, date parsing and settings objects.

#include <QByteArray>
#include <QIODevice>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QProcessEnvironment>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <sys/stat.h>

// The organisation name of the daemon's settings stores: "Brevane".
extern const QString DEFAULT_ORGANIZATION_NAME;

namespace BV {

// What a finished or abandoned program run gives back.
struct ProcessResult {
    bool started = false;   // the program could be started
    bool finished = false;  // it ended within the time-out
    bool crashed = false;   // it ended by a signal
    int exitCode = -1;      // its exit code when it finished without crashing
    QByteArray output;      // what it wrote to standard output
    QByteArray errorOutput; // what it wrote to standard error, when that was kept apart
};

// A program run with its surroundings set by the caller.
struct ProcessRequest {
    QString program;
    QStringList arguments;
    // The child's working folder; empty: the daemon's.
    QString workingFolder;
    // The child's whole environment, nothing of the daemon's added; unset: the daemon's own,
    // with the stand-in folder first on PATH.
    std::optional<QProcessEnvironment> environment;
    // An open file that receives both standard output and standard error; -1: both are
    // captured together into ProcessResult::output. The caller keeps it open and closes it.
    int outputFile = -1;
    // -1: no limit.
    int timeoutMs = -1;
    // Standard error goes to ProcessResult::errorOutput, not into output.
    bool separateErrorOutput = false;
    // At most this many bytes are kept of each captured channel; the rest is read and dropped.
    // -1: all.
    qint64 outputLimit = -1;
    // The child is killed once the daemon's shutdown is requested; the run then counts as not
    // finished. For long runs that the next start can redo.
    bool endAtShutdown = false;
    // The child leads a process group of its own, which its children join.
    bool ownProcessGroup = false;
    // Called with the child's process id once it has started.
    std::function<void(qint64)> started;
};

// Runs outside programs. The default executor runs macOS tools from the stand-in folder only;
// tests install their own.
class ProcessExecutorInterface {
public:
    // Runs the program and waits at most timeoutMs (-1: no limit). True when it finished in
    // time; the exit code is not reported.
    virtual bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                QByteArray& output) const = 0;
    // The same with the input written to the program's standard input, which is then closed.
    virtual bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                const QByteArray& input, QByteArray& output) const = 0;
    virtual ~ProcessExecutorInterface();

    // A run that also reports whether the program started and how it ended. Without input the
    // program's standard input is closed at once.
    virtual ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                     const std::optional<QByteArray>& input) const = 0;
    // A run as the request describes it; the child's standard input is closed at once.
    virtual ProcessResult runProcess(const ProcessRequest& request) const = 0;
};

class ProcessExecutor : public ProcessExecutorInterface {
public:
    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                        QByteArray& output) const override;
    bool executeProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                        const QByteArray& input, QByteArray& output) const override;
    ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                             const std::optional<QByteArray>& input) const override;
    ProcessResult runProcess(const ProcessRequest& request) const override;
};

// Serialises the enumerations of the password, group and login databases, whose system
// interfaces keep one cursor per process.
extern std::mutex s_systemDbMutex;

class Utilities {
public:
    struct UserEntry {
        QString name;
        quint32 uid = 0;
        QString fullName;
    };
    struct GroupEntry {
        QString name;
        quint32 gid = 0;
    };
    struct LoginEntry {
        QByteArray user;
        QByteArray line;
    };

    static bool isUnixRoot();
    static void msleep(qint64 milliseconds);

    static bool readProcessOutput(const QString& program, const QStringList& arguments, int timeoutMs,
                                  QByteArray& output);
    static bool readProcessOutput(const QString& program, const QStringList& arguments, int timeoutMs,
                                  const QByteArray& input, QByteArray& output);
    // The run with its exit status; input, when given, goes to the program's standard input.
    static ProcessResult runProcess(const QString& program, const QStringList& arguments, int timeoutMs,
                                    const std::optional<QByteArray>& input = std::nullopt);
    static ProcessResult runProcess(const ProcessRequest& request);
    // The daemon's environment for its children: its own, with the stand-in folder first on
    // PATH, so a tool a child names resolves to its stand-in.
    static QProcessEnvironment childProcessEnvironment();

    // The caller keeps the executor alive until removeProcessExecutorMock.
    static void setProcessExecutorMock(ProcessExecutorInterface& executor);
    static void removeProcessExecutorMock();

    static QString sha1(const QByteArray& data);
    static QString getCurrentErrorString();

    static QList<UserEntry> getUsers();
    static QList<GroupEntry> getUserGroups();
    static QList<LoginEntry> getLoginsAndTty();
    // getUser, unixUserId and hasUser ask the passwd database first, then the platform's own
    // account table (platform/LocalAccounts.h).
    static QPair<QString, quint32> getUser(quint32 uid);
    static QPair<QString, quint32> getUserGroup(quint32 gid);
    static quint32 unixUserId(const QString& name);
    // Whether an account of that name exists.
    static bool hasUser(const QString& name);

    // The login-accounting file that getLoginsAndTty reads; empty for the system's own.
    static void setLoginRecordsFile(const QString& path);
    static QString loginRecordsFile();

    static QDateTime dateTimeFromString(const QString& text, Qt::DateFormat format);

    // The name of a legacy request code or one-character request kind; null for any other code.
    static QString getRequestRawText(quint32 code);
    // The name, or for a code without one a "not defined" text, which is also logged at INFO.
    static QString getRequestText(quint32 code);

    // A settings object in the native format for the scope; empty names stand for the
    // application's organisation and name. Native stores live under the platform root.
    static std::unique_ptr<QSettings> localSettings(QSettings::Scope scope, const QString& organization,
                                                    const QString& application);

    // Calls a re-entrant look-up with a scratch buffer of 1024 bytes, doubled for as long as
    // the call answers ERANGE. Returns the call's last answer.
    static int callWithGrowingBuffer(const std::function<int(char* buffer, size_t size)>& call);

private:
    static const ProcessExecutorInterface& executor();
};

// At most maxSize bytes from the device, without reserving maxSize first: a device with a known
// size gives what is left of it, a sequential one is read in blocks.
QByteArray readAtMost(QIODevice* device, qint64 maxSize);

// Opens path read-only without waiting on a FIFO or device, and keeps it only when it is a
// regular file (without followFinalLink a link at path is refused), its status in info. The
// descriptor, -1 when nothing opens, -2 when something else than a regular file is there.
int openRegularFile(const QString& path, struct stat& info, bool followFinalLink = true);

// Reads the descriptor from its position to its end with plain reads, the first sizeHint + 1
// bytes long (the size the file's status gives, say). False on a read error or when more than
// maxSize bytes come; bytes holds what was read.
bool readToEnd(int fd, qint64 maxSize, QByteArray& bytes, qint64 sizeHint = 0);

} // namespace BV
