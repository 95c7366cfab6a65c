#include "core/inventory/AppUsageStorage.h"

#include "core/foundation/DLog.h"
#include "core/sql/DatabaseQuery.h"
#include "core/sql/DatabaseTransaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <exception>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kDriver = QStringLiteral("QSQLITE");
const QString kConnectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000");
const QString kReaderOptions = QStringLiteral("QSQLITE_OPEN_READONLY");
constexpr int kBusyTimeoutMs = 5000;
// SQLite's shared-lock bytes: held, no writer can commit while the file is copied.
constexpr off_t kSharedFirst = 0x40000002;
constexpr off_t kSharedSize = 510;
// The columns the reader reads.
const QString kApplications = QStringLiteral("applications");
const QStringList kReadColumns = { QStringLiteral("app_id"),     QStringLiteral("app_name"),
                                   QStringLiteral("first_launch"), QStringLiteral("last_launch"),
                                   QStringLiteral("last_quit"),  QStringLiteral("launch_count"),
                                   QStringLiteral("total_usage") };
// The tables and columns the writer reads and writes.
const QList<std::pair<QString, QStringList>> kWrittenTables = {
    { QStringLiteral("users"), { QStringLiteral("user_id"), QStringLiteral("user_name") } },
    { kApplications, kReadColumns + QStringList { QStringLiteral("app_launch") } },
    { QStringLiteral("running_applications"),
      { QStringLiteral("app_id"), QStringLiteral("launch_time"), QStringLiteral("user_id") } },
};

std::atomic<int> g_timeBoundForTests { -1 };

std::function<void()>& beforeOpenHook()
{
    static std::function<void()> hook;
    return hook;
}

int boundOf(int ms)
{
    const int forTests = g_timeBoundForTests.load();
    return forTests >= 0 ? forTests : ms;
}

const char* const kSchema[] = {
    "CREATE TABLE 'users' ( user_id       INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,  user_name     TEXT NOT NULL)",
    "CREATE TABLE 'applications' (  app_id       INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,  app_name     TEXT NOT "
    "NULL,  first_launch DATETIME NOT NULL,  last_launch       DATETIME NULL DEFAULT NULL,  app_launch        DATETIME "
    "NULL DEFAULT NULL,  last_quit         DATETIME NULL DEFAULT NULL,  launch_count      INTEGER NOT NULL DEFAULT 0,  "
    "total_usage       INTEGER NOT NULL DEFAULT 0   )",
    "CREATE TABLE 'running_applications' ( app_id            INTEGER NOT NULL,  launch_time       DATETIME NOT NULL "
    "DEFAULT CURRENT_TIMESTAMP , user_id           INTEGER NOT NULL,  FOREIGN KEY(app_id) REFERENCES "
    "applications(app_id),  FOREIGN KEY(user_id) REFERENCES users(user_id) )",
    "CREATE INDEX 'appIdIndex' ON 'applications' (app_id)",
    "CREATE INDEX 'userIndex' ON 'users' (user_id)",
};

AppUsageWriter::SchemaStatementHook& schemaHook()
{
    static AppUsageWriter::SchemaStatementHook hook;
    return hook;
}

// Distinguishes connections of objects that reuse a freed object's address.
std::atomic<quint64> g_connectionCounter { 0 };

QString errorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

bool missingOrEmpty(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    return S_ISREG(info.st_mode) && info.st_size == 0;
}

// A descriptor of the regular file at the path, opened without following a link and without
// blocking on a FIFO; -1 otherwise.
int openRegularNoFollow(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

AppUsageStatistics::AppUsageStatistics(const QDateTime& firstLaunch, const QDateTime& lastLaunch,
                                       const QDateTime& lastQuit, quint32 timesLaunched, quint32 totalSecondsUsed)
    : m_valid(true)
    , m_firstLaunch(firstLaunch)
    , m_lastLaunch(lastLaunch)
    , m_lastQuit(lastQuit)
    , m_timesLaunched(timesLaunched)
    , m_totalSecondsUsed(totalSecondsUsed)
    , m_averageUsageTime(timesLaunched == 0 ? 0 : totalSecondsUsed / timesLaunched)
{
}

AppUsageStorage::AppUsageStorage()
    : m_connectionName(QStringLiteral("app_usage_storage-%1-%2")
                           .arg(reinterpret_cast<quintptr>(this))
                           .arg(g_connectionCounter.fetch_add(1)))
{
}

AppUsageStorage::~AppUsageStorage()
{
    closeConnectionToDB();
}

void AppUsageStorage::setTimeBoundForTests(int ms)
{
    g_timeBoundForTests = ms;
}

void AppUsageStorage::setBeforeOpenHookForTests(std::function<void()> hook)
{
    beforeOpenHook() = std::move(hook);
}

QString AppUsageStorage::snapshotOf(const QString& path)
{
    if (beforeOpenHook())
        beforeOpenHook()();
    const int fd = openRegularNoFollow(path, O_RDONLY);
    if (fd < 0) {
        DLOG(FATAL, "refusing application usage database %1: not a regular file", path);
        return QString();
    }
    QString copy;
    struct stat info {};
    struct flock shared {};
    shared.l_type = F_RDLCK;
    shared.l_whence = SEEK_SET;
    shared.l_start = kSharedFirst;
    shared.l_len = kSharedSize;
    const QDeadlineTimer lockDeadline(kBusyTimeoutMs);
    bool locked = false;
    if (::fstat(fd, &info) != 0 || info.st_size > kMaxDatabaseBytes) {
        DLOG(WARN, "ignoring application usage database %1: larger than %2 bytes", path, kMaxDatabaseBytes);
    } else {
        // A writer's lock ends within its own busy time; one held longer is not waited for.
        for (;;) {
            locked = ::fcntl(fd, F_OFD_SETLK, &shared) == 0;
            if (locked || (errno != EAGAIN && errno != EACCES) || lockDeadline.hasExpired())
                break;
            QThread::msleep(10);
        }
        if (!locked)
            DLOG(WARN, "ignoring application usage database %1: it stays locked", path);
    }
    auto folder = locked ? std::make_unique<QTemporaryDir>() : nullptr;
    const int to = folder && folder->isValid()
        ? ::open(QFile::encodeName(folder->filePath(QStringLiteral("appusage.db"))).constData(),
                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
        : -1;
    if (to >= 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        char buffer[65536];
        qint64 total = 0;
        bool copied = true;
        for (;;) {
            const ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0) {
                copied = count == 0;
                break;
            }
            total += count;
            if (total > kMaxDatabaseBytes || ::write(to, buffer, static_cast<size_t>(count)) != count) {
                copied = false;
                break;
            }
        }
        if (::close(to) == 0 && copied) {
            copy = folder->filePath(QStringLiteral("appusage.db"));
            m_snapshot = std::move(folder);
        } else {
            DLOG(WARN, "ignoring application usage database %1: it could not be copied", path);
        }
    } else if (locked) {
        DLOG(WARN, "ignoring application usage database %1: it could not be copied", path);
    }
    if (locked) {
        shared.l_type = F_UNLCK;
        ::fcntl(fd, F_OFD_SETLK, &shared);
    }
    ::close(fd);
    return copy;
}

int AppUsageStorage::progress(void* storage)
{
    auto* self = static_cast<AppUsageStorage*>(storage);
    if (!self->m_queryDeadline.hasExpired() && !self->m_connectionDeadline.hasExpired())
        return 0;
    self->m_overTime = true;
    return 1;
}

void AppUsageStorage::startQuery() const
{
    m_queryDeadline = QDeadlineTimer(boundOf(kQueryTimeMs));
}

bool AppUsageStorage::guardConnection(const QString& path)
{
    const QVariant handle = m_connection->database().driver()->handle();
    sqlite3* db = handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0
        ? *static_cast<sqlite3* const*>(handle.constData())
        : nullptr;
    if (!db) {
        DLOG(WARN, "ignoring application usage database %1: no SQLite handle", path);
        return false;
    }
    // Nothing the file holds runs as code: no functions with side effects from its schema, no
    // changes to the schema by statements, and every statement stops at its time. The reader's
    // connection also has a time in all; the writer's lives as long as its agent.
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    m_overTime = false;
    m_connectionDeadline = m_writable ? QDeadlineTimer(QDeadlineTimer::Forever)
                                      : QDeadlineTimer(boundOf(kConnectionTimeMs));
    sqlite3_progress_handler(db, 1000, &AppUsageStorage::progress, this);
    return true;
}

bool AppUsageStorage::hasPlainTables(const QString& path, const QList<std::pair<QString, QStringList>>& tables)
{
    try {
        for (const auto& [table, wanted] : tables) {
            startQuery();
            BV::DatabaseQuery objects(m_connection,
                                      QStringLiteral("SELECT type, sql FROM sqlite_master WHERE name = ? COLLATE NOCASE"));
            objects.bindValue(0, table);
            int plainTables = 0;
            int others = 0;
            while (objects.next_or_throw()) {
                const bool plain = objects.getstring(0) == QLatin1String("table")
                    && objects.getstring(1).simplified().startsWith(QLatin1String("CREATE TABLE"), Qt::CaseInsensitive);
                ++(plain ? plainTables : others);
            }
            startQuery();
            BV::DatabaseQuery columns(m_connection, QStringLiteral("SELECT name, hidden FROM pragma_table_xinfo(?)"));
            columns.bindValue(0, table);
            QStringList found;
            while (columns.next_or_throw()) {
                if (columns.getint(1) == 0)
                    found.append(columns.getstring(0).toLower());
            }
            bool complete = true;
            for (const QString& column : wanted)
                complete = complete && found.contains(column);
            if (plainTables != 1 || others != 0 || !complete) {
                DLOG(WARN,
                     "ignoring application usage database %1: its %2 table is not a plain table with the expected "
                     "columns",
                     path, table);
                return false;
            }
        }
        return true;
    } catch (const std::exception& error) {
        DLOG(WARN, "ignoring application usage database %1: %2", path, errorText(error));
    }
    return false;
}

BV::DatabaseQuery AppUsageStorage::statement(const QString& sql) const
{
    // After one statement ran over its time, the rest of the call ends at once.
    if (m_overTime)
        throw std::runtime_error("the application usage database ran over its time");
    startQuery();
    return BV::DatabaseQuery(m_connection, sql);
}

void AppUsageStorage::leaveIfOverTime()
{
    if (!m_overTime || !m_connection)
        return;
    DLOG(WARN, "ignoring application usage database %1: a query ran longer than its time", m_path);
    closeConnectionToDB();
}

bool AppUsageStorage::isSafeDatabasePath(const QString& path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT;
    if (S_ISREG(info.st_mode)) {
        const int fd = openRegularNoFollow(path, O_RDONLY);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
    }
    DLOG(FATAL, "refusing application usage database %1: not a regular file", path);
    return false;
}

bool AppUsageStorage::connectToDB(const QString& path)
{
    closeConnectionToDB();
    if (missingOrEmpty(path)) {
        DLOG(TRACE, "AppUsageStorage : db not found or empty ; create it now here: %1", path);
        AppUsageWriter creator { QString() };
        if (!creator.createDB(path)) {
            DLOG(FATAL, "AppUsageStorage : could not create db file here: %1", path);
            return false;
        }
    }
    openDbConnection(path);
    return true;
}

void AppUsageStorage::openDbConnection(const QString& path)
{
    if (isConnected())
        return;
    closeConnectionToDB();
    if (!isSafeDatabasePath(path))
        return;
    m_path = path;
    const QString file = m_writable ? path : snapshotOf(path);
    if (file.isEmpty())
        return;
    {
        QSqlDatabase database = QSqlDatabase::database(m_connectionName, false);
        if (!database.isValid()) {
            database = QSqlDatabase::addDatabase(kDriver, m_connectionName);
            database.setConnectOptions(m_writable ? kConnectOptions : kReaderOptions);
            database.setDatabaseName(file);
        }
        if (!database.isOpen() && !database.open())
            DLOG(FATAL, "openDbConnection fails: %1", database.lastError().text());
        m_connection = std::make_shared<BV::DatabaseConnection>(database, false);
    }
    if (m_writable ? isConnected() && !guardConnection(path)
                   : !isConnected() || !guardConnection(path) || !hasPlainTables(path, { { kApplications, kReadColumns } }))
        closeConnectionToDB();
}

void AppUsageStorage::closeConnectionToDB()
{
    m_appIdLookup.reset();
    m_statisticsLookup.reset();
    m_connection.reset();
    m_snapshot.reset();
}

bool AppUsageStorage::isConnected() const
{
    return m_connection && m_connection->isOpen();
}

bool AppUsageStorage::getAppID(const QString& name, int* id)
{
    if (!isConnected() || !id || name.isEmpty())
        return false;
    startQuery();
    BV::DatabaseQuery& query
        = lookup(m_appIdLookup, QStringLiteral("SELECT app_id from applications where app_name = ?"));
    query.bindValue(0, name);
    *id = query.next_or_throw() ? query.getint(0) : 0;
    query.finish();
    return true;
}

BV::DatabaseQuery& AppUsageStorage::lookup(std::unique_ptr<BV::DatabaseQuery>& kept, const QString& sql)
{
    if (!kept)
        kept = std::make_unique<BV::DatabaseQuery>(m_connection, sql);
    else
        kept->finish();
    return *kept;
}

AppUsageStatistics AppUsageStorage::getApplicationUsageStatistics(const QString& name)
{
    try {
        int id = 0;
        if (!getAppID(name, &id) || id == 0)
            return {};
        BV::DatabaseQuery& query
            = lookup(m_statisticsLookup, QStringLiteral("SELECT first_launch, last_launch, last_quit, launch_count, "
                                                        "total_usage FROM applications WHERE app_id = ?"));
        query.bindValue(0, id);
        startQuery();
        QDateTime dates[3];
        quint32 launches = 0;
        quint32 seconds = 0;
        if (query.next_or_throw()) {
            for (int column = 0; column < 3; ++column) {
                if (!query.isnull(column))
                    dates[column] = query.getdatetime(column);
            }
            if (!query.isnull(3))
                launches = query.getuint(3);
            if (!query.isnull(4))
                seconds = query.getuint(4);
        }
        query.finish();
        return AppUsageStatistics(dates[0], dates[1], dates[2], launches, seconds);
    } catch (const std::exception& error) {
        DLOG(INFO, "%1: could not read application usage statistics from the DB, reason: %2",
             "getApplicationUsageStatistics", errorText(error));
        leaveIfOverTime();
    }
    return {};
}

AppUsageWriter::AppUsageWriter(const QString& userName)
    : m_userName(userName)
{
    m_writable = true;
}

AppUsageWriter::~AppUsageWriter() = default;

void AppUsageWriter::setSchemaStatementHookForTests(SchemaStatementHook hook)
{
    schemaHook() = std::move(hook);
}

bool AppUsageWriter::connectToDB(const QString& path)
{
    DLOG(TRACE, "AppUsageWriter::connectToDB : %1", path);
    closeConnectionToDB();
    m_dbPath = path;
    if (missingOrEmpty(path) && !createDB(path))
        return false;
    openDbConnection(path);
    if (isConnected() && !hasPlainTables(path, kWrittenTables))
        closeConnectionToDB();
    if (!registerCurrentUser()) {
        closeConnectionToDB();
        return false;
    }
    return true;
}

bool AppUsageWriter::createDBFolder(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    DLOG(TRACE, "Create db directory : %1", folder);
    int fd = -1;
    if (QDir().mkpath(folder))
        fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        DLOG(FATAL, "createDB: can't create directory for software usage db in %1", folder);
        return false;
    }
    DLOG(TRACE, "Set correct permissions to %1", folder);
    // Everyone may add the file, nobody may swap another's; only the folder's owner (the
    // daemon) can set that.
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 07777) != 01777)
        ::fchmod(fd, 01777);
    ::close(fd);
    return true;
}

bool AppUsageWriter::shareRightsToDBFile(const QString& path)
{
    DLOG(TRACE, "Set correct permissions to %1", path);
    const int fd = openRegularNoFollow(path, O_RDONLY);
    if (fd < 0)
        return false;
    struct stat info {};
    // A second name of the file could be anyone's file: its mode stays.
    bool done = ::fstat(fd, &info) == 0 && info.st_nlink == 1 && ::fchmod(fd, 0666) == 0;
    ::close(fd);
    return done;
}

bool AppUsageWriter::createDB(const QString& path)
{
    DLOG(DEBUG, "creating application usage database %1", path);
    if (!createDBFolder(path))
        return false;

    bool created = false;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        created = true;
        DLOG(TRACE, "Set correct permissions to %1", path);
        ::fchmod(fd, 0666);
        ::close(fd);
    } else if (errno == EEXIST && isSafeDatabasePath(path)) {
        shareRightsToDBFile(path);
    } else {
        DLOG(FATAL, "createDB: error while creating db for software usage : %1", QString::fromLocal8Bit(strerror(errno)));
        return false;
    }

    m_dbPath = path;
    openDbConnection(path);
    try {
        if (!isConnected())
            throw std::runtime_error("the database did not open");
        BV::DatabaseTransaction transaction(m_connection, false);
        int index = 0;
        for (const char* statement : kSchema) {
            QString sql = QString::fromLatin1(statement);
            if (schemaHook())
                sql = schemaHook()(index, sql);
            BV::DatabaseQuery query(m_connection, sql);
            query.exec_or_throw();
            ++index;
        }
        transaction.commit();
    } catch (const std::exception& error) {
        DLOG(FATAL, "createDB: error while creating db for software usage : %1", errorText(error));
        closeConnectionToDB();
        if (created)
            QFile::remove(path);
        return false;
    }
    closeConnectionToDB();
    return true;
}

void AppUsageWriter::clear()
{
    DLOG(DEBUG, "removing application usage database %1", m_dbPath);
    closeConnectionToDB();
    if (!m_dbPath.isEmpty())
        QFile::remove(m_dbPath);
}

bool AppUsageWriter::registerCurrentUser()
{
    m_currentUserId = getCurrentUserId();
    if (m_currentUserId != 0)
        return true;
    // Without a connection a query would run on the application's default database.
    if (!isConnected())
        return false;
    try {
        BV::DatabaseQuery query = statement(QStringLiteral("insert into users (user_name) values (?)"));
        query.addBindValue(m_userName);
        query.exec_or_throw();
        m_currentUserId = getCurrentUserId();
    } catch (const std::exception& error) {
        DLOG(FATAL, "registerCurrentUser: error registering userId value %1, returning 0, error: %2", m_currentUserId,
             errorText(error));
    }
    return m_currentUserId != 0;
}

quint32 AppUsageWriter::getCurrentUserId() const
{
    if (m_currentUserId != 0)
        return m_currentUserId;
    if (!isConnected())
        return 0;
    try {
        BV::DatabaseQuery query = statement(QStringLiteral("SELECT user_id from users where user_name = ?"));
        query.addBindValue(m_userName);
        return query.next_or_throw() ? query.getuint(0) : 0;
    } catch (const std::exception& error) {
        DLOG(FATAL, "getCurrentUserId: error getting current userId, returning 0, error: %1", errorText(error));
    }
    return 0;
}

bool AppUsageWriter::recordAppLaunch(const QString& name)
{
    DLOG(TRACE, "AppUsageWriter::recordAppLaunch : %1", name);
    try {
        int id = 0;
        if (!getAppID(name, &id))
            return false;
        const QDateTime now = QDateTime::currentDateTime();
        if (id == 0 && (!addApplication(name, now) || !getAppID(name, &id)))
            return false;
        recordAppLaunch(id, now);
        const bool recorded = !overTime();
        leaveIfOverTime();
        return recorded;
    } catch (const std::exception& error) {
        DLOG(FATAL, "recordAppLaunch: error recording app launch for app name %1, error: %2", name, errorText(error));
    }
    leaveIfOverTime();
    return false;
}

bool AppUsageWriter::addApplication(const QString& name, const QDateTime& time)
{
    if (!isConnected() || name.isEmpty())
        return false;
    try {
        BV::DatabaseQuery query
            = statement(QStringLiteral("insert into applications (app_name, first_launch) values (?, ?)"));
        query.addBindValue(name);
        query.addBindValue(time);
        query.exec_or_throw();
        return true;
    } catch (const std::exception& error) {
        DLOG(FATAL, "addApplication: error adding application '%1', error: %2", name, errorText(error));
    }
    return false;
}

void AppUsageWriter::recordAppLaunch(int appId, const QDateTime& time)
{
    DLOG(TRACE, "AppUsageWriter::recordAppLaunch : %1 - %2", appId, time.toString());
    if (!isConnected())
        return;
    try {
        if (isAppRunningForCurrentUser(appId))
            return;
        addRunningApplication(appId, time);
        updateLaunchStatistics(appId, time);
    } catch (const std::exception& error) {
        DLOG(FATAL, "recordAppLaunch: error recording app launch for appId %1, error: %2", appId, errorText(error));
    }
    leaveIfOverTime();
}

bool AppUsageWriter::isAppRunningForCurrentUser(int appId) const
{
    try {
        BV::DatabaseQuery query = statement(
            QStringLiteral("select count(app_id) from running_applications where app_id = ? and user_id = ?"));
        query.addBindValue(appId);
        query.addBindValue(getCurrentUserId());
        return query.exec_int_or_throw() != 0;
    } catch (const std::exception& error) {
        DLOG(FATAL, "isAppRunningForCurrentUser: error calling with appId: %1, error: %2", appId, errorText(error));
    }
    return false;
}

bool AppUsageWriter::isAppRunningForOtherUsers(int appId) const
{
    try {
        BV::DatabaseQuery query = statement(
            QStringLiteral("select count(app_id) from running_applications where app_id = ? and user_id != ?"));
        query.addBindValue(appId);
        query.addBindValue(getCurrentUserId());
        return query.exec_int_or_throw() != 0;
    } catch (const std::exception& error) {
        DLOG(FATAL, "isAppRunningForOtherUsers: error calling with appId: %1, error: %2", appId, errorText(error));
    }
    return false;
}

void AppUsageWriter::addRunningApplication(int appId, const QDateTime& time)
{
    try {
        BV::DatabaseQuery query = statement(
            QStringLiteral("insert into running_applications (app_id, launch_time, user_id) values ( ?, ?, ?)"));
        query.addBindValue(appId);
        query.addBindValue(time);
        query.addBindValue(getCurrentUserId());
        query.exec_or_throw();
    } catch (const std::exception& error) {
        DLOG(FATAL, "addRunningApplication: error adding app with appId: %1, error: %2", appId, errorText(error));
    }
}

void AppUsageWriter::updateLaunchStatistics(int appId, const QDateTime& time)
{
    DLOG(TRACE, "AppUsageWriter::updateLaunchStatistics : %1", appId);
    try {
        if (isAppRunningForOtherUsers(appId)) {
            BV::DatabaseQuery query = statement(QStringLiteral(
                "update applications set last_launch = ?, launch_count = launch_count + 1 where app_id = ?"));
            query.addBindValue(time);
            query.addBindValue(appId);
            query.exec_or_throw();
        } else {
            BV::DatabaseQuery query
                = statement(QStringLiteral("update applications set  last_launch = ?,  launch_count = "
                                           "launch_count + 1,  app_launch = ?  where app_id = ?"));
            query.addBindValue(time);
            query.addBindValue(time);
            query.addBindValue(appId);
            query.exec_or_throw();
        }
    } catch (const std::exception& error) {
        DLOG(FATAL, "updateLaunchStatistics: error updating stats for appId %1, error: %2", appId, errorText(error));
    }
}

bool AppUsageWriter::recordAppQuit(const QString& name)
{
    try {
        int id = 0;
        if (getAppID(name, &id) && id != 0)
            return recordAppQuit(id, QDateTime::currentDateTime());
    } catch (const std::exception& error) {
        DLOG(FATAL, "recordAppQuit: error recording quit for app name %1, error: %2", name, errorText(error));
    }
    leaveIfOverTime();
    return false;
}

bool AppUsageWriter::recordAppQuit(int appId, const QDateTime& time)
{
    if (!isConnected())
        return false;
    try {
        const QDateTime start = getAppStartTime(appId);
        if (!start.isValid())
            return false;
        // Only a quit that ends one of this user's launches ends a period of use: a quit
        // without one (a second instance, a repeated quit) must not count the period again.
        const bool wasRunning = deleteRunningApplication(appId) > 0;
        updateQuitStatistics(appId, time);
        if (wasRunning && !isAppRunningForOtherUsers(appId))
            updateTotalUsageStatistics(appId, static_cast<int>(start.secsTo(time)));
        const bool recorded = !overTime();
        leaveIfOverTime();
        return recorded;
    } catch (const std::exception& error) {
        DLOG(FATAL, "recordAppQuit: error recording quit time for app id %1, error: %2", appId, errorText(error));
    }
    leaveIfOverTime();
    return false;
}

void AppUsageWriter::recordQuitForActiveUserApps(const QDateTime& time)
{
    if (!isConnected())
        return;
    try {
        QList<int> ids;
        {
            BV::DatabaseQuery query
                = statement(QStringLiteral("select app_id from running_applications where user_id = ?"));
            query.addBindValue(getCurrentUserId());
            while (query.next_or_throw())
                ids.append(query.getint(0));
        }
        for (int id : std::as_const(ids))
            recordAppQuit(id, time);
    } catch (const std::exception& error) {
        DLOG(FATAL, "recordQuitForActiveUserApps: error recording quit for active user apps, error: %1",
             errorText(error));
    }
    leaveIfOverTime();
}

QDateTime AppUsageWriter::getAppStartTime(int appId) const
{
    try {
        BV::DatabaseQuery query = statement(QStringLiteral("SELECT app_launch FROM applications WHERE app_id = ? "));
        query.addBindValue(appId);
        if (query.next_or_throw() && !query.isnull(0))
            return query.getdatetime(0);
    } catch (const std::exception& error) {
        DLOG(FATAL, "getAppStartTime: error getting app start time for appId: %1, error: %2", appId, errorText(error));
    }
    return {};
}

int AppUsageWriter::deleteRunningApplication(int appId)
{
    try {
        BV::DatabaseQuery query
            = statement(QStringLiteral("delete from running_applications where app_id = ? and user_id = ?"));
        query.addBindValue(appId);
        query.addBindValue(getCurrentUserId());
        query.exec_or_throw();
        return query.numRowsAffected();
    } catch (const std::exception& error) {
        DLOG(FATAL, "deleteRunningApplication: error calling with appId: %1, error: %2", appId, errorText(error));
    }
    return 0;
}

void AppUsageWriter::updateQuitStatistics(int appId, const QDateTime& time)
{
    DLOG(TRACE, "AppUsageWriter::updateQuitStatistics : %1", appId);
    try {
        BV::DatabaseQuery query = statement(QStringLiteral("update applications set last_quit = ? where app_id = ?"));
        query.addBindValue(time);
        query.addBindValue(appId);
        query.exec_or_throw();
    } catch (const std::exception& error) {
        DLOG(FATAL, "updateQuitStatistics: error updating for appId %1, error: %2", appId, errorText(error));
    }
}

void AppUsageWriter::updateTotalUsageStatistics(int appId, int secondsUsed)
{
    try {
        BV::DatabaseQuery query
            = statement(QStringLiteral("update applications set total_usage = total_usage + ? where app_id = ?"));
        query.addBindValue(secondsUsed);
        query.addBindValue(appId);
        query.exec_or_throw();
    } catch (const std::exception& error) {
        DLOG(FATAL, "updateTotalUsageStatistics: error updating total usage stats for appId %1, secondsUsed: %2, "
                    "error: %3",
             appId, secondsUsed, errorText(error));
    }
}
