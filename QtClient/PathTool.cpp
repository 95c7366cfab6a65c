#include "QtClient/PathTool.h"

#include "QtClient/PrefManager.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/foundation/Utilities.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QFileInfo>
#include <QSet>

#include <mutex>

#include <sys/stat.h>

namespace BV {

namespace {

constexpr int kTarTimeoutMs = 30000;

QStringList folderEntries(const QString& folder, QDir::Filters filters)
{
    return QDir(folder).entryList(filters | QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

QDir PathTool::getBasePath()
{
    const QDir folder(BVSingleton<PrefManager>::instance()->dataFolder);
    if (!folder.exists())
        folder.mkpath(QStringLiteral("."));
    return folder;
}

QString PathTool::getPassivePathForFile(unsigned int fileId)
{
    return QDir::toNativeSeparators(getBasePath().absoluteFilePath(qstr("BV%1", fileId)));
}

QString PathTool::getFilesetIndexPathFor(unsigned int a, unsigned int b)
{
    return QDir::toNativeSeparators(getBasePath().absoluteFilePath(qstr("BV%1-%2.index", a, b)));
}

QString PathTool::getInstallersFolder()
{
    return Platform::path(AppleClientInstallersPath());
}

QString PathTool::getInstallerLogFolder()
{
    return Platform::path(QStringLiteral("/usr/local/etc/BrevaneInstallerLogfiles"));
}

QString PathTool::getLogfilePathForFileset(unsigned int filesetId)
{
    if (filesetId == 0) {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        return BVSingleton<PrefManager>::instance()->logFilePath;
    }
    return qstr("%1/%2.log", getInstallerLogFolder(), filesetId);
}

bool PathTool::deletePathRecursively(const QString& path, bool internalVolumeOnly, bool unlockFirst)
{
    return FileSystem::deletePathRecursively(path, internalVolumeOnly, true, unlockFirst);
}

void PathTool::extractArchiveInPlace(const QString& archive)
{
    const QFileInfo info(archive);
    ProcessRequest request;
    request.program = QStringLiteral("/usr/bin/tar");
    // "./" keeps a name that starts with "-" from reading as an option.
    request.arguments = QStringList { QStringLiteral("xf"), QStringLiteral("./") + info.fileName() };
    request.workingFolder = info.absolutePath();
    request.timeoutMs = kTarTimeoutMs;
    const ProcessResult result = Utilities::runProcess(request);
    if (!result.finished || result.exitCode != 0)
        DLOG(FATAL, "[%1] tar could not extract %2 (%3): %4", __func__, archive,
             !result.started        ? QStringLiteral("not started")
                 : !result.finished ? QStringLiteral("did not finish")
                                    : qstr("exit code %1", result.exitCode),
             QString::fromLocal8Bit(result.output).trimmed());
}

QStringList PathTool::extractArchiveInPlaceRecursive(const QString& archive)
{
    const QFileInfo info(archive);
    const QString folder = info.absolutePath();
    // What was there before is neither unpacked nor handed back.
    const QStringList before = folderEntries(folder, QDir::Hidden);
    QSet<QString> known(before.cbegin(), before.cend());
    known.insert(info.fileName());

    extractArchiveInPlace(archive);
    QSet<QString> extracted { info.fileName() };
    for (;;) {
        QString next;
        for (const QString& name : folderEntries(folder, QDir::Hidden)) {
            if (!known.contains(name) && !extracted.contains(name)
                && name.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive)
                && QFileInfo(folder + QLatin1Char('/') + name).isFile()
                && !QFileInfo(folder + QLatin1Char('/') + name).isSymLink()) {
                next = name;
                break;
            }
        }
        if (next.isEmpty())
            break;
        extracted.insert(next);
        extractArchiveInPlace(folder + QLatin1Char('/') + next);
    }

    QStringList added;
    for (const QString& name : folderEntries(folder, {})) {
        if (!known.contains(name))
            added.append(folder + QLatin1Char('/') + name);
    }
    return added;
}

} // namespace BV

namespace BV {

bool PathTool::pathCanBeIgnoredForVerification(const QString& path)
{
    return path.startsWith(Platform::path(QStringLiteral("/usr/local/etc")))
        || path.startsWith(getBasePath().absolutePath())
        || path.endsWith(QLatin1String("bvcld.newprefs.plist"));
}

bool PathTool::getUserIDFromPath(const QString& path, uint* uid, uint* gid)
{
    *uid = 0;
    *gid = 0;
    const QString users = Platform::path(QStringLiteral("/Users"));
    if (!path.startsWith(users + QLatin1Char('/')))
        return false;
    const QString inHomes = path.mid(users.size());
    if (inHomes.startsWith(QLatin1String("/Shared/")) || inHomes == QLatin1String("/Shared"))
        return false;
    const QStringList parts = inHomes.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return false;
    struct stat library {};
    const QByteArray native = QFile::encodeName(qstr("%1/%2/Library", users, parts.first()));
    if (::stat(native.constData(), &library) != 0 || library.st_uid == 0 || library.st_gid == 0)
        return false;
    *uid = library.st_uid;
    *gid = library.st_gid;
    return true;
}

const QSet<QString>& PathTool::getNonDeletablePathList()
{
    static const QSet<QString> paths = [] {
        QSet<QString> set;
        for (const char* p :
             { "/Applications", "/Library", "/System", "/System/Library", "/System/Library/LaunchDaemons",
               "/System/Library/LaunchAgents", "/System/Library/Frameworks", "/Library/LaunchDaemons",
               "/Library/LaunchAgents", "/Library/Frameworks", "/Users", "/bin", "/home", "/cores", "/dev", "/etc",
               "/usr", "/sbin", "/var", "/var/empty", "/private", "/private/etc", "/private/var",
               "/private/var/empty", "/private/var/agentx", "/private/var/backups", "/private/var/mail",
               "/private/var/netboot", "/private/var/rwho", "/private/var/spool", "/private/var/spool/cups",
               "/private/var/spool/cups/tmp", "/private/var/spool/fax", "/private/var/spool/mqueue",
               "/private/var/spool/postfix", "/private/var/spool/postfix/active", "/private/var/spool/postfix/bounce",
               "/private/var/spool/postfix/corrupt", "/private/var/spool/postfix/defer",
               "/private/var/spool/postfix/deferred", "/private/var/spool/postfix/flush",
               "/private/var/spool/postfix/hold", "/private/var/spool/postfix/incoming",
               "/private/var/spool/postfix/maildrop", "/private/var/spool/postfix/saved",
               "/private/var/spool/postfix/trace", "/private/var/spool/uucp", "/private/var/virusmails",
               "/private/var/xgrid" })
            set.insert(Platform::path(QString::fromLatin1(p)));
        return set;
    }();
    return paths;
}

bool PathTool::isPathSpecialSystemPath(const QString& path)
{
    return getNonDeletablePathList().contains(path);
}

bool PathTool::moveToTargetPath(const QString& source, const QString& target)
{
    if (FileSystem::moveFileAndOverwrite(source, target))
        return true;
    DLOG(FATAL, "moveToTargetPath() renaming '%1' to '%2', failed", source, target);
    return false;
}

bool PathTool::unlockSourcePathThenMoveToTargetPath(const QString& source, const QString& target)
{
    QStringList unlocked;
    if (!FileSystem::unlockPathRecursively(source, unlocked)) {
        for (const QString& path : unlocked)
            FileSystem::lockFileAtPath(path);
        return false;
    }
    const bool moved = moveToTargetPath(source, target);
    for (const QString& path : unlocked) {
        if (path == source)
            FileSystem::lockFileAtPath(moved ? target : source);
        else
            FileSystem::lockFileAtPath(path);
    }
    return moved;
}

} // namespace BV
