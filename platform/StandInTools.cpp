#include "platform/StandInTools.h"

#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace BV::Platform {

namespace {

const QSet<QString>& toolNameSet()
{
    static const QSet<QString> names = {
        // Tools the system runs.
        QStringLiteral("AssetCacheManagerUtil"),
        QStringLiteral("csrutil"),
        QStringLiteral("defaults"),
        QStringLiteral("fdesetup"),
        QStringLiteral("getconf"),
        QStringLiteral("installer"),
        QStringLiteral("launchctl"),
        QStringLiteral("pkgutil"),
        QStringLiteral("profiles"),
        QStringLiteral("security"),
        QStringLiteral("shutdown"),
        // Other macOS tools, and host programs that must never run in their place.
        QStringLiteral("diskutil"),
        QStringLiteral("dscl"),
        QStringLiteral("halt"),
        QStringLiteral("ioreg"),
        QStringLiteral("networksetup"),
        QStringLiteral("nvram"),
        QStringLiteral("osascript"),
        QStringLiteral("pmset"),
        QStringLiteral("reboot"),
        QStringLiteral("scutil"),
        QStringLiteral("softwareupdate"),
        QStringLiteral("sw_vers"),
        QStringLiteral("sysctl"),
        QStringLiteral("system_profiler"),
        QStringLiteral("systemsetup"),
    };
    return names;
}

QByteArray refusalProgram(const QString& tool)
{
    return QByteArrayLiteral("#!/bin/sh\necho \"") + tool.toUtf8()
        + QByteArrayLiteral(": not available on this platform\" >&2\nexit 127\n");
}

// True when the path is a regular executable file (not a link) with exactly that content.
bool holds(const QString& path, const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool same = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 0777) == 0755
        && info.st_size == content.size();
    if (same) {
        QByteArray existing(content.size(), Qt::Uninitialized);
        same = ::read(fd, existing.data(), static_cast<size_t>(existing.size())) == existing.size()
            && existing == content;
    }
    ::close(fd);
    return same;
}

// Writes the file beside its place and renames it there, so a reader never sees half of it.
bool replaceFile(const QString& path, const QByteArray& content)
{
    QByteArray temporary = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return false;
    const bool written = ::fchmod(fd, 0755) == 0 && writeAll(fd, content);
    const bool closed = ::close(fd) == 0;
    if (written && closed && ::rename(temporary.constData(), QFile::encodeName(path).constData()) == 0)
        return true;
    ::unlink(temporary.constData());
    return false;
}

} // namespace

QString standInToolsFolder()
{
    return path(QStringLiteral("/usr/local/libexec/bvcld-stand-ins"));
}

QString refusalToolsFolder()
{
    return path(QStringLiteral("/usr/local/libexec/bvcld-refusals"));
}

bool ensureRefusalTools()
{
    static std::atomic<bool> ready { false };
    static std::mutex mutex;
    if (ready.load(std::memory_order_acquire))
        return true;
    const std::lock_guard<std::mutex> lock(mutex);
    if (ready.load(std::memory_order_relaxed))
        return true;
    const QString folder = refusalToolsFolder();
    if (makeFolderPath(folder, 0755) != 0)
        return false;
    bool complete = true;
    for (const QString& tool : macOSToolNames()) {
        const QString program = QDir(folder).filePath(tool);
        const QByteArray content = refusalProgram(tool);
        if (!holds(program, content) && !replaceFile(program, content))
            complete = false;
    }
    ready.store(complete, std::memory_order_release);
    return complete;
}

QString childSearchPath(const QString& inheritedPath)
{
    ensureRefusalTools();
    QString searchPath = standInToolsFolder() + QLatin1Char(':') + refusalToolsFolder();
    if (!inheritedPath.isEmpty())
        searchPath += QLatin1Char(':') + inheritedPath;
    return searchPath;
}

QStringList macOSToolNames()
{
    QStringList names(toolNameSet().cbegin(), toolNameSet().cend());
    std::sort(names.begin(), names.end());
    return names;
}

bool isMacOSTool(const QString& program)
{
    return toolNameSet().contains(QFileInfo(program).fileName());
}

QString resolveProgram(const QString& program)
{
    const QString folder = standInToolsFolder();
    // The stand-ins themselves, and programs of ours under the platform root.
    const QString base = root();
    if (program.startsWith(folder + QLatin1Char('/'))
        || (base != QLatin1String("/") && program.startsWith(base + QLatin1Char('/'))))
        return program;
    if (isMacOSTool(program))
        return QDir(folder).filePath(QFileInfo(program).fileName());
    return path(program);
}

} // namespace BV::Platform
