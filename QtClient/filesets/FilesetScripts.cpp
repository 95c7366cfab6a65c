// The executables and embedded scripts of a fileset revision.

#include "QtClient/filesets/FilesetContainer.h"

#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/ScriptException.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/filesets/TargetItem.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/CRC32.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/FourCharCode.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Qstr.h"
#include "platform/Folders.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

constexpr FilesetStatusValue kScriptFailure = 22;
constexpr FilesetStatusValue kError = 11;
constexpr int kSkipped = 210;
constexpr int kWillNotRetry = 220;
constexpr int kFewestEmbeddedWaitMinutes = 5;
constexpr int kMostEmbeddedWaitMinutes = 15;
constexpr mode_t kScriptsFolderMode = 0700;
constexpr quint16 kScriptMode = 0755;
constexpr quint32 kExecutableFlag = 8;

quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

gpb_client::FilesetScriptStatus scriptStatus(quint32 fileId, const QString& path, ActivationState state, int exitCode)
{
    gpb_client::FilesetScriptStatus record;
    record.set_file_id(fileId);
    record.set_script_path(path.toStdString());
    record.set_activation_state(static_cast<quint32>(state));
    record.set_execution_date(nowSeconds());
    record.set_exit_code(exitCode);
    return record;
}

// A name a file in the scripts folder can have.
bool usableFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QChar(u'\0'));
}

// Opens the daemon's scripts folder, made 0700 when missing; only a real folder of the
// daemon's own user counts, and its mode is brought back to 0700. -1 when it cannot be had.
int openScriptsFolder(const QString& folder)
{
    const QByteArray native = QFile::encodeName(folder);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && !S_ISDIR(info.st_mode))
        ::unlink(native.constData());
    if (::mkdir(native.constData(), kScriptsFolderMode) != 0 && errno != EEXIST)
        return -1;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &info) != 0 || info.st_uid != ::geteuid()
        || ((info.st_mode & 07777) != kScriptsFolderMode && ::fchmod(fd, kScriptsFolderMode) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A new file of the scripts folder, made afresh (never through a link); -2 when the folder
// cannot be had, -1 when the file cannot be made.
int createInScriptsFolder(const QString& folder, const QString& name, mode_t mode)
{
    const int folderFd = openScriptsFolder(folder);
    if (folderFd < 0)
        return -2;
    const QByteArray nativeName = QFile::encodeName(name);
    struct stat stale {};
    if (::fstatat(folderFd, nativeName.constData(), &stale, AT_SYMLINK_NOFOLLOW) == 0)
        FileSystem::deletePathRecursively(folder + QLatin1Char('/') + name, false, false, false);
    const int fd = ::openat(folderFd, nativeName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    ::close(folderFd);
    return fd;
}

// Copies the executable at the item into the scripts folder, checking size and CRC against
// the file's record on the bytes written; the copy's path, or empty when it does not match or
// cannot be made (nothing is left behind then).
QString privateCopyOfExecutable(const File& file, const TargetItem& item)
{
    if (item.refused() || !item.below().isOpen())
        return QString();
    const int from = ::openat(item.fd(), item.name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (from < 0)
        return QString();
    const QString folder = PathTool::getScriptsFolder();
    const QString name = QStringLiteral("BV%1-%2").arg(file.fileId).arg(file.name);
    struct stat info {};
    const int to = ::fstat(from, &info) == 0 && S_ISREG(info.st_mode) && usableFileName(name)
        ? qMax(createInScriptsFolder(folder, name, 0700), -1)
        : -1;
    const QString path = folder + QLatin1Char('/') + name;
    CRC32 crc;
    qint64 size = 0;
    bool copied = to >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        size += got;
        // Never more than the record says: a file that grows is not the fileset's.
        if (size > file.dataSize) {
            copied = false;
            break;
        }
        crc.accumulateDataToCRC32(reinterpret_cast<const unsigned char*>(buffer), got);
        copied = Platform::writeAll(to, QByteArray::fromRawData(buffer, got));
    }
    ::close(from);
    if (to >= 0)
        copied = ::close(to) == 0 && copied;
    const bool matches = copied && size == file.dataSize && crc.value() == file.dataCrc;
    if (!matches) {
        if (to >= 0)
            ::unlink(QFile::encodeName(path).constData());
        if (copied || size > file.dataSize)
            DLOG(FATAL, "The executable %1 (File ID: %2) does not match its record and is not run", file.targetPath,
                 file.fileId);
        return QString();
    }
    return path;
}

// Runs a fileset executable. One in a user's home, which that user may swap at any time, runs
// from a private copy checked against its record; a copy that cannot be had counts as a
// failed run.
int runExecutable(const File& file, const gpb_client::FileToExecute& data)
{
    const TargetItem item(file.targetPath);
    if (!item.inHome() || !file.isExecutable() || data.id() == 0)
        return file.executeScript(data, nullptr, nullptr);
    struct stat info {};
    if (!item.stat(info))
        return file.executeScript(data, nullptr, nullptr);
    const QString copy = privateCopyOfExecutable(file, item);
    if (copy.isEmpty())
        return -1;
    File run(file);
    run.targetPath = copy;
    run.scriptWorkingFolder = file.targetPath.left(file.targetPath.lastIndexOf(QLatin1Char('/')) + 1);
    const int result = run.executeScript(data, nullptr, nullptr);
    ::unlink(QFile::encodeName(copy).constData());
    return result;
}

// The status server's and the kiosk's status text.
void showStatusText(FilesetNeighbours* catalog, const QString& text)
{
    BVSingleton<StatusServer>::instance()->setStatusText(text);
    if (catalog)
        catalog->setGuiText(text);
}

// Keeps a script result in the registered catalog, when there is one.
void storeScriptStatus(quint32 catalogKey, const gpb_client::FilesetScriptStatus& record)
{
    if (FilesetNeighbours* catalog = FilesetNeighbours::registered())
        catalog->setScriptStatus(catalogKey, record);
}

// The kiosk clients' progress back to 0 (changes inside one percent are not passed on).
void resetGuiProgress(FilesetNeighbours* catalog)
{
    if (!catalog)
        return;
    catalog->resetGuiProgress();
}

} // namespace

int FilesetContainer::executeAllFilesetExecutables(ActivationState state)
{
    const QString stateName = activationStateName(state);
    DLOG(DEBUG, "Running all executables in %1, state=%2", getNameOrIdOrBoth(true), stateName);
    // The reader's own result once it reports one; until then a failed read is -1.
    if (state == ActivationState::Activation && !m_processed && !ensureLoaded())
        return -1;
    if ((state == ActivationState::PreUninstallation || state == ActivationState::PostUninstallation)
        && !uninstallWhenMadePassiveAutopkg())
        return 0;
    ensureLoaded();
    const bool perPhase = FilesetPropertyTools::containsActivationStates(m_properties);
    if (!perPhase && state != ActivationState::Activation)
        return 0;

    gpb_client::FileToExecuteArray executables;
    FilesetPropertyTools::parseExecuteFileData(m_properties, executables, state);
    FilesetNeighbours* catalog = m_catalog ? m_catalog : FilesetNeighbours::registered();
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->setProgressMaximum(executables.filestoexecute_size());
    status->progressCurrent = 0;
    showStatusText(catalog, perPhase ? qstr(tr("Executing %1..."), stateName) : tr("Executing Files..."));
    resetGuiProgress(catalog);

    bool failed = false;
    for (int index = 0; index < executables.filestoexecute_size(); ++index) {
        status->progressCurrent = index;
        const quint32 fileId = executables.filestoexecute(index).id();
        const QSharedPointer<File> file = findFileByID(fileId);
        if (!file)
            continue;
        gpb_client::FileToExecute data;
        data.set_id(fileId);
        FilesetPropertyTools::getExecuteDataForFile(fileId, m_properties, data, state);
        // A post-uninstallation executable waits up to a day unless wait_seconds says otherwise.
        if (state == ActivationState::PostUninstallation) {
            data.set_wait(true);
            data.set_wait_minutes(0);
        }
        gpb_client::FilesetScriptStatus record = scriptStatus(fileId, file->targetPath, state, 0);
        file->win64Bit = isWin64BitReady();
        const int result = runExecutable(*file, data);
        record.set_exit_code(result);
        if (catalog)
            catalog->setScriptStatus(m_catalogKey, record);
        if (result != 0)
            failed = true;
    }

    status->progressCurrent = 0;
    status->setProgressMaximum(0);
    status->setStatusText(ControllerServices::runningStatusString());
    if (perPhase)
        DLOG(DEBUG, "Done executing all %1 of %2...", stateName, getNameOrIdOrBoth(true));
    else
        DLOG(DEBUG, "Done executing all executable files of %1...", getNameOrIdOrBoth(true));
    return failed ? -1 : 0;
}

bool FilesetContainer::runExecutablesAfterUpdate(const QList<uint>& fileIds)
{
    FilesetNeighbours* catalog = m_catalog ? m_catalog : FilesetNeighbours::registered();
    bool failed = false;
    for (const uint fileId : fileIds) {
        const QSharedPointer<File> file = findFileByID(fileId);
        if (!file)
            continue;
        gpb_client::FileToExecute data;
        data.set_id(fileId);
        FilesetPropertyTools::getExecuteDataForFile(fileId, m_properties, data);
        file->win64Bit = isWin64BitReady();
        const int result = runExecutable(*file, data);
        if (catalog)
            catalog->setScriptStatus(m_catalogKey, scriptStatus(fileId, file->targetPath, ActivationState::Activation,
                                                                result));
        failed = failed || result != 0;
    }
    return failed;
}

int FilesetContainer::executeEmbeddedScripts(ActivationState state)
{
    FilesetNeighbours* catalog = m_catalog ? m_catalog : FilesetNeighbours::registered();
    BVSingleton<StatusServer>::instance()->progressCurrent = 0;
    showStatusText(catalog, qstr(tr("Executing %1..."), activationStateName(state)));
    resetGuiProgress(catalog);
    ensureLoaded();
    const int result = executeEmbeddedScripts(m_catalogKey, m_properties, state);
    showStatusText(catalog, ControllerServices::runningStatusString());
    return result;
}

int FilesetContainer::executeEmbeddedScripts(uint catalogKey, const PListDocument& properties, ActivationState state)
{
    if (state != ActivationState::Requirements && state != ActivationState::Preflight)
        return kError;
    const QString stateName = activationStateName(state);
    DLOG(DEBUG, "Executing %1...", stateName);
    gpb_client::FileToExecuteArray executables;
    if (!FilesetPropertyTools::getExecuteFilesForActivationState(state, properties, executables)
        || executables.filestoexecute_size() == 0) {
        DLOG(DEBUG, "No %1 found in the fileset properties", stateName);
        return 0;
    }
    FilesetPropertyTools::EmbeddedScriptsMap scripts;
    if (!FilesetPropertyTools::getEmbeddedScripts(properties, scripts)) {
        DLOG(FATAL, "The contents of %1 were not found in the properties", stateName);
        return kError;
    }

    QString root = getRootPath();
    root.chop(1);
    int overall = 0;
    for (const gpb_client::FileToExecute& executable : executables.filestoexecute()) {
        gpb_client::FilesetScriptStatus record
            = scriptStatus(executable.id(), QStringLiteral("?"), state, -1);
        try {
            const auto script = scripts.constFind(executable.id());
            if (script == scripts.cend())
                throw ScriptException(kScriptFailure, qstr("Could not get the contents of a %1", stateName));
            const QString declared = QString::fromStdString(script->path());
            record.set_script_path(script->path());
            if (!declared.startsWith(QLatin1Char('/')))
                throw ScriptException(kScriptFailure, qstr("The path to a script is not valid: %1", declared));
            const QString path = root + declared;

            gpb_client::FileToExecute data = executable;
            if (!data.wait()) {
                DLOG(DEBUG, "Warning: The script \"%1\" does not have the wait flag enabled. Enforcing it.", path);
                data.set_wait(true);
            }
            data.set_wait_minutes(qBound(kFewestEmbeddedWaitMinutes, data.wait_minutes(), kMostEmbeddedWaitMinutes));

            const std::string& contents = script->contents();
            const int result = executeScriptFromTemp(path, catalogKey, data, contents.data(),
                                                     static_cast<long long>(contents.size()), properties, nullptr,
                                                     nullptr);
            record.set_exit_code(result);
            if (result == 0) {
                storeScriptStatus(catalogKey, record);
                continue;
            }
            if (result == kSkipped) {
                DLOG(DEBUG, "Script %1 returned exit code %2. The fileset will not be installed.", path, result);
                storeScriptStatus(catalogKey, record);
                overall = kSkipped;
                continue;
            }
            if (result == kWillNotRetry)
                throw ScriptException(kWillNotRetry, qstr("Script %1 returned exit code %2. Requirements failed, will "
                                                          "stop trying to install the fileset.",
                                                          path, result));
            throw ScriptException(kScriptFailure, qstr("Script %1 returned exit code %2", path, result));
        } catch (const ScriptException& failure) {
            DLOG(FATAL, "%1", failure.what());
            overall = failure.status();
            storeScriptStatus(catalogKey, record);
            break;
        }
    }
    if (overall != 0 && overall != kSkipped)
        return overall;
    DLOG(DEBUG, "Done executing %1.", stateName);
    return overall;
}

int FilesetContainer::executeScriptFromTemp(const QString& path, uint catalogKey, const gpb_client::FileToExecute& data,
                                            const char* contents, long long length, const PListDocument& properties,
                                            QByteArray* outputBuffer, QByteArray* errorBuffer)
{
    // Never written at the path the caller names, where a link or a file of someone else may
    // wait: a new file in the daemon's own folder, which only root can enter.
    const QString name = path.section(QLatin1Char('/'), -1);
    if (!usableFileName(name))
        throw ScriptException(kScriptFailure, qstr("Failed to open requirements script %1 for writing.", path));
    const QString folder = PathTool::getScriptsFolder();
    const QString privatePath = folder + QLatin1Char('/') + name;
    const int fd = createInScriptsFolder(folder, name, kScriptMode);
    if (fd == -2)
        throw ScriptException(kScriptFailure, qstr("Could not create the path \"%1\".", folder));
    if (fd < 0)
        throw ScriptException(kScriptFailure, qstr("Failed to open requirements script %1 for writing.", path));

    const bool written = length >= 0 && (length == 0 || contents)
        && Platform::writeAll(fd, QByteArray::fromRawData(contents, static_cast<qsizetype>(length)));
    ::close(fd);
    if (!written) {
        ::unlink(QFile::encodeName(privatePath).constData());
        throw ScriptException(kScriptFailure, qstr("Failed to write script %1.", path));
    }

    const quint32 now = nowSeconds();
    File script(catalogKey, data.id(), 0, name, fourCharCode("TEXT"), fourCharCode("ttxt"), now, now, length, 0, 0, 0,
                0, accessRecord { 0, 0, kScriptMode, 0 }, kExecutableFlag, QByteArray());
    script.targetPath = privatePath;
    script.setFileAccess();
    script.win64Bit = isWin64BitReady(properties);

    const int result = script.executeScript(data, outputBuffer, errorBuffer);
    ::unlink(QFile::encodeName(privatePath).constData());
    return result;
}

bool FilesetContainer::shouldExecuteFileID(uint fileId)
{
    ensureLoaded();
    return FilesetPropertyTools::parseExecuteFileData(m_properties).contains(fileId);
}

ThirdPartyPackageManager* FilesetContainer::thirdPartyPackageManager()
{
    return isAutoPkgFileset() && m_catalog ? m_catalog->autopkgPackageManager(this) : nullptr;
}

} // namespace BV
