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
