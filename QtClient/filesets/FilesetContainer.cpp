#include "QtClient/filesets/FilesetContainer.h"

#include "QtClient/filesets/File.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "QtClient/filesets/Folder.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Qstr.h"
#include "core/system/SystemProbes.h"
#include "core/transport/DataPaths.h"
#include "core/transport/FilesetContainerReader.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QThread>

#include <QMetaType>

#include <algorithm>
#include <functional>
#include <limits>
#include <mutex>

namespace BV {

namespace {

constexpr uint kRootFolderId = 99;
constexpr uint kFirstRecordFolderId = 100;
// Parent chains longer than this are taken as a loop.
constexpr int kMaxFolderDepth = 201;
const QString kRebootMarker = QStringLiteral("usr/local/etc/brevaneReboot.txt");
const QString kFlatPackagePrefix = QStringLiteral("FlatPackage-");

std::mutex& rootMutex()
{
    static std::mutex mutex;
    return mutex;
}

QString& qaRootPath()
{
    static QString path;
    return path;
}

bool isInstalledStatus(FilesetStatusValue status)
{
    switch (status) {
    case 0: case 4: case 7: case 10: case 102: case 109: case 110:
        return true;
    default:
        return false;
    }
}

// Emits a signal of the catalog where a connection from the container's signal, made first,
// would: at once in the catalog's thread, else queued to it.
template <typename Emit>
void repeatOnCatalog(FilesetNeighbours* catalog, const QPointer<QObject>& target, const QObject& container,
                     Emit emitOnCatalog)
{
    QObject* object = target.data();
    if (!object || !catalog || container.signalsBlocked())
        return;
    if (object->thread() == QThread::currentThread())
        emitOnCatalog(catalog);
    else
        QMetaObject::invokeMethod(object, [catalog, emitOnCatalog] { emitOnCatalog(catalog); }, Qt::QueuedConnection);
}

// PathTool::makeFullPath of the item in the folder, without its work when the folder path is
// absolute and clean and the name a plain one: the joined path is then absolute and clean too.
QString itemPathInFolder(const QString& folder, const QString& name)
{
    const QString path = folder + QLatin1Char('/') + name;
    const bool plainName = !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
    const bool cleanFolder = folder.startsWith(QLatin1Char('/')) && !folder.endsWith(QLatin1Char('/'))
        && !folder.endsWith(QLatin1String("/.")) && !folder.endsWith(QLatin1String("/.."))
        && !folder.contains(QLatin1String("//")) && !folder.contains(QLatin1String("/./"))
        && !folder.contains(QLatin1String("/../"));
    return plainName && cleanFolder ? path : PathTool::makeFullPath(path);
}

bool endsWithPackage(const QString& path)
{
    return path.endsWith(QLatin1String("pkg")) || path.endsWith(QLatin1String("mpkg"));
}

} // namespace

FilesetContainer::FilesetContainer(FilesetNeighbours* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                                   QString revisionName, FilesetStatusValue status, long statusTime)
    : m_catalog(catalog)
    , m_signalCatalog(catalog ? catalog->signalTarget() : nullptr)
    , m_catalogKey(catalogKey)
    , m_version(version)
    , m_name(std::move(name))
    , m_revisionName(std::move(revisionName))
    , m_status(status)
    , m_statusTime(statusTime)
    , m_filesetId(filesetId)
{
    static std::once_flag registered;
    std::call_once(registered, [] { qRegisterMetaType<FilesetStatusValue>("FilesetStatusValue"); });
    // The catalog repeats statusUpdated and rebootMessageChanged as its filesetStatusChanged and
    // rebootMessageChanged (see repeatOnCatalog): a catalog of many revisions would spend most
    // of its loading and unloading on two connections per container.
}

FilesetContainer::~FilesetContainer() = default;

FilesetContainer::PathSets& FilesetContainer::pathSets()
{
    if (!m_pathSets)
        m_pathSets = std::make_unique<PathSets>();
    return *m_pathSets;
}

std::unordered_set<quint32>& FilesetContainer::dependents()
{
    if (!m_dependents)
        m_dependents = std::make_unique<std::unordered_set<quint32>>();
    return *m_dependents;
}

bool FilesetContainer::ensureLoaded()
{
    if (!m_processed)
        processFilesetContainer();
    return m_processed;
}

void FilesetContainer::dropContents()
{
    m_files.clear();
    m_folders.clear();
    // Cleared, not dropped: a caller may hold one of the sets.
    if (m_pathSets)
        *m_pathSets = PathSets();
}

QString FilesetContainer::containerPath() const
{
    return PathTool::getFilesetContainerPathFor(m_catalogKey, m_version);
}

QString FilesetContainer::getLogDescription(const QString& name, uint filesetId, const QString& revisionName,
                                            uint revisionId, bool both)
{
    QString text = tr("Fileset ") + name;
    if (name.isEmpty() || both)
        text += (name.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("ID ") + QString::number(filesetId);
    text += QStringLiteral(", ") + tr("revision ") + revisionName;
    if (revisionName.isEmpty() || both)
        text += (revisionName.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("ID ")
            + QString::number(revisionId);
    return text;
}

QString FilesetContainer::getLogDescription(const gpb_client::UserManifestFileset& entry, bool both)
{
    return getLogDescription(QString::fromStdString(entry.fileset_name()), entry.id(),
                             QString::fromStdString(entry.fileset_revision_name()), entry.revision_id(), both);
}

QString FilesetContainer::getNameOrIdOrBoth(bool both) const
{
    return getLogDescription(m_name, m_filesetId, m_revisionName, m_catalogKey, both);
}

void FilesetContainer::setStatus(FilesetStatusValue status, float progress)
{
    if (progress == 0 && status == m_status)
        return;
    DLOG(DEBUG, "%1 changing status to %2", getNameOrIdOrBoth(true), status);
    m_status = status;
    m_statusTime = static_cast<long>(unitTestCurrentTime());
    const uint key = m_catalogKey;
    const uint time = static_cast<uint>(m_statusTime);
    repeatOnCatalog(m_catalog, m_signalCatalog, *this, [key, status, time, progress](FilesetNeighbours* catalog) {
        catalog->repeatFilesetStatusChanged(key, status, time, progress);
    });
    emit statusUpdated(key, status, time, progress);
}

QString FilesetContainer::statusString(uint installType) const
{
    return convertStatusToString(m_status, installType, true);
}

bool FilesetContainer::isActive() const
{
    return isInstalledStatus(m_status) || m_active;
}

bool FilesetContainer::isActiveOrSkipped() const
{
    return m_status == 210 || isActive();
}

bool FilesetContainer::isStatusVPPError() const
{
    return isVppError(m_status);
}

bool FilesetContainer::isVppError(FilesetStatusValue status)
{
    switch (status) {
    case 101: case 103: case 104: case 105: case 106: case 108: case 111:
        return true;
    default:
        return false;
    }
}

PListDocument& FilesetContainer::properties()
{
    ensureLoaded();
    return m_properties;
}

bool FilesetContainer::isCritical()
{
    return FilesetPropertyTools::isCritical(properties());
}

bool FilesetContainer::needsReboot()
{
    if (FilesetPropertyTools::readBool(properties(), rebootKey))
        return true;
    const QString marker = getRootPath() + kRebootMarker;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (file->targetPath == marker)
            return true;
    }
    return false;
}

bool FilesetContainer::needsAuthRestart()
{
    return FilesetPropertyTools::readBool(properties(), authenticatedRestartKey);
}

void FilesetContainer::setGuiText()
{
    if (!FilesetPropertyTools::readBool(properties(), rebootKey))
        return;
    QString message = FilesetPropertyTools::readText(m_properties, guiMessageKey);
    if (message.isEmpty())
        message = kDefaultStatusMessage();
    const QString detail = kDefaultStatusMessageDetail();
    repeatOnCatalog(m_catalog, m_signalCatalog, *this,
                    [message, detail](FilesetNeighbours* catalog) { catalog->repeatRebootMessageChanged(message, detail); });
    emit rebootMessageChanged(message, detail);
}

qint64 FilesetContainer::totalSizeBytes()
{
    if (!ensureLoaded())
        return 0;
    // A sum that would overflow stands as the largest size: no free space is ever enough for it.
    qint64 total = 0;
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (__builtin_add_overflow(total, file->dataSize, &total)
            || __builtin_add_overflow(total, file->resourceSize, &total))
            return std::numeric_limits<qint64>::max();
    }
    return total;
}

QString FilesetContainer::getSoftwareUpdateID() const
{
    return FilesetPropertyTools::getSoftwareUpdateID(m_properties);
}

int FilesetContainer::checkRequirements()
{
    return checkRequirements(m_catalogKey, properties());
}

int FilesetContainer::checkRequirements(uint catalogKey, const PListDocument& properties)
{
    const uint subType = FilesetPropertyTools::filesetSubType(properties);
    if (!getIsVPPCapable() && subType == 25)
        return 97;
    const QVariantList requirements = FilesetPropertyTools::readList(properties, requirementsKey);
    const qint64 memory = getMemoryInMegabytes();
    const auto has = [&requirements](const char* word) {
        return requirements.contains(QVariant(QString::fromLatin1(word)));
    };
    if (has("platformCheck") && !has("osxKey")) {
        DLOG(DEBUG, "macOS incompatible with the fileset");
        return 97;
    }
    if (has("archCheck") && !has("intel")) {
        DLOG(DEBUG, "Intel architecture incompatible with the fileset");
        return 98;
    }
    if (has("archCheck") && has("32Bit") && !has("64Bit"))
        return 98;
    if (has("systemCheck") && !checkOSRequirements(requirements))
        return 97;
    if (memory != 0 && has("minimumMemory")) {
        for (const QVariant& element : requirements) {
            if (element.typeId() != QMetaType::QString && element.toLongLong() > memory)
                return 96;
        }
    }
    if (subType == 44)
        return 94;
    const int scripts = executeEmbeddedScripts(catalogKey, properties, ActivationState::Requirements);
    return scripts == 0 || scripts == 210 || scripts == 220 ? scripts : 95;
}

bool FilesetContainer::checkOSRequirements(const QList<QVariant>& requirements)
{
    const auto has = [&requirements](const char* word) {
        return requirements.contains(QVariant(QString::fromLatin1(word)));
    };
    const bool futureCompat = has("futureCompat");
    if (futureCompat) {
        for (const char* word : { "panther", "tiger", "leopard", "snowLeopard", "lion", "mountainLion", "mavericks",
                                  "yosemite", "elCapitan", "sierra", "highSierra", "mojave", "catalina", "bigSur",
                                  "monterey" }) {
            if (has(word))
                return true;
        }
    }
    const std::pair<const char*, bool (*)(bool)> releases[] = {
        { "ventura", getIsVentura }, { "sonoma", getIsSonoma }, { "sequoia", getIsSequoia },
        { "tahoe", getIsTahoe },     { "goldenGate", getIsGoldenGate },
    };
    for (const auto& [word, test] : releases) {
        if (has(word) && test(futureCompat))
            return true;
    }
    DLOG(DEBUG, "OS version is not supported");
    return false;
}

bool FilesetContainer::isProfileFileset() const { return isProfileFileset(m_properties); }
bool FilesetContainer::isProfileFileset(const PListDocument& p) { return FilesetPropertyTools::filesetIsProfile(p); }
bool FilesetContainer::isImagingFileset() const { return FilesetPropertyTools::isImagingFileset(m_properties); }
bool FilesetContainer::isWingetFileset() const { return isWingetFileset(m_properties); }
bool FilesetContainer::isWingetFileset(const PListDocument& p) { return FilesetPropertyTools::isWingetFileset(p); }
bool FilesetContainer::isAutoPkgFileset() const { return isAutoPkgFileset(m_properties); }
bool FilesetContainer::isAutoPkgFileset(const PListDocument& p) { return FilesetPropertyTools::isAutopkgFileset(p); }
bool FilesetContainer::isWindowsSoftwareUpdateFileset() const { return isWindowsSoftwareUpdateFileset(m_properties); }
bool FilesetContainer::isWindowsSoftwareUpdateFileset(const PListDocument& p)
{
    return FilesetPropertyTools::isWindowsSoftwareUpdateFileset(p);
}
bool FilesetContainer::isWindowsDriverFileset() const { return FilesetPropertyTools::isWindowsDriverFileset(m_properties); }
bool FilesetContainer::isWindowsImageFileset() const { return FilesetPropertyTools::isWindowsImageFileset(m_properties); }
bool FilesetContainer::isWin64BitReady() const { return isWin64BitReady(m_properties); }
bool FilesetContainer::isWin64BitReady(const PListDocument& p) { return FilesetPropertyTools::isWin64BitReady(p); }
bool FilesetContainer::isWinProfileFileset() const
{
    return FilesetPropertyTools::filesetTypeIsWindowsMDM(
        static_cast<BVObjectType>(FilesetPropertyTools::filesetSubType(m_properties)));
}
bool FilesetContainer::isBrevanePolicy() const { return FilesetPropertyTools::isBrevanePolicy(m_properties); }
bool FilesetContainer::isDDMConfiguration() const { return FilesetPropertyTools::isDDMConfiguration(m_properties); }
bool FilesetContainer::isDDMAsset() const { return FilesetPropertyTools::isDDMAsset(m_properties); }
bool FilesetContainer::getIsLegacySoftwareUpdateFileset() const
{
    return FilesetPropertyTools::isLegacySoftwareUpdate(m_properties);
}
bool FilesetContainer::isMacMDMOSUpdate() const { return FilesetPropertyTools::filesetSubType(m_properties) == 40; }
bool FilesetContainer::isMacITunesAppFileset() const
{
    const qint32 linkType = FilesetPropertyTools::getIOSAppLinkType(m_properties);
    return FilesetPropertyTools::filesetSubType(m_properties) == 25 && (linkType == bv_rest_server::IOSAppLink_Type_OSX_APP || linkType == bv_rest_server::IOSAppLink_Type_UNIVERSAL_APP);
}

bool FilesetContainer::uninstallWhenMadePassiveAutopkg()
{
    if (!isAutoPkgFileset())
        return true;
    return FilesetPropertyTools::isAutopkgUninstallWhenPassive(properties());
}

QSharedPointer<File> FilesetContainer::findFileByID(uint fileId) const
{
    return m_files.value(fileId);
}

QSharedPointer<Folder> FilesetContainer::findFolderByID(uint folderId) const
{
    if (folderId == kRootFolderId) {
        auto root = QSharedPointer<Folder>::create(kRootFolderId, 0, QString(), 0, 0, 0, accessRecord {}, 0,
                                                   QByteArray(), false);
        root->path = getRootPath();
        return root;
    }
    return m_folders.value(folderId);
}

QString FilesetContainer::findFolderPathByID(uint folderId) const
{
    const QSharedPointer<Folder> folder = findFolderByID(folderId);
    return folder ? folder->path : QString();
}

QSharedPointer<File> FilesetContainer::findFileByName(const QString& name) const
{
    for (const QSharedPointer<File>& file : m_files) {
        if (file->name == name)
            return file;
    }
    return {};
}

uint FilesetContainer::findWinMDMFile() const
{
    return findSpecialFile(QStringLiteral(".xml"));
}

uint FilesetContainer::findSpecialFile(const QString& suffix) const
{
    uint found = 0;
    for (const QSharedPointer<File>& file : m_files) {
        if (file->name.endsWith(suffix))
            found = qMax(found, file->fileId);
    }
    return found;
}

bool FilesetContainer::processFilesetProperties(QFile& file, qint64 length)
{
    // A length past the end of the file is a short read: nothing is allocated for it.
    if (length < 0 || length > file.size() - file.pos())
        return false;
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return false;
    m_properties = PListDocument(bytes);
    m_patchInstaller = FilesetPropertyTools::readBool(m_properties, isPatchInstaller);
    return true;
}

int FilesetContainer::processFilesetContainer()
{
    if (m_processed)
        return 0;
    const QString description = getNameOrIdOrBoth(true);
    DLOG(TRACE, "Start processing Fileset Container %1", description);

    StatusServer* statusServer = BVSingleton<StatusServer>::instance();
    const QString savedStatusText = statusServer->getCurrentStatusText();
    statusServer->setStatusText(qstr(tr("Processing %1"), description));
    const auto restoreStatus = [statusServer, savedStatusText] {
        statusServer->progressCurrent = 0;
        statusServer->setProgressMaximum(0);
        statusServer->setStatusText(savedStatusText);
    };
    auto restoreOnFailure = qScopeGuard(restoreStatus);

    const QString path = containerPath();
    QFile file;
    QString error;
    if (!FilesetContainerFormat::openForReading(file, path, error)) {
        DLOG(FATAL, "Cannot open fileset container for reading: %1  (%2)", error, path);
        return -1;
    }
    const auto removeFile = [&file, &path] {
        file.close();
        QFile::remove(path);
    };

    BVFilesetContainerHeader header = createDefaultHeader();
    const qint64 headerBytes = FilesetContainerFormat::readHeader(file, header);
    if (headerBytes != static_cast<qint64>(sizeof(header))) {
        DLOG(FATAL, "Wrong Fileset Container, %1, version:%2 header size read!", description, m_version);
        DLOG(FATAL, "expected: %1 read: %2", static_cast<int>(sizeof(header)), headerBytes);
        removeFile();
        return -1;
    }
    if (header.revisionId != m_catalogKey) {
        DLOG(FATAL, "Wrong Fileset Container RevisionID downloaded!");
        DLOG(FATAL, "expected: %1 downloaded: %2", m_catalogKey, header.revisionId);
        removeFile();
        return -1;
    }
    if (header.version != m_version) {
        DLOG(FATAL, "Wrong Fileset Container version downloaded: %1", description);
        DLOG(FATAL, "expected: %1 downloaded: %2", m_version, header.version);
        removeFile();
        return -1;
    }

    DLOG(INFO, "Fileset Container ID %1, revision ID %2 has version %3. It contains %4 files and %5 folders",
         header.filesetId, header.revisionId, header.version, header.fileCount, header.folderCount);
    statusServer->progressCurrent = 0;
    statusServer->setProgressMaximum(
        static_cast<int>(qMin<qint64>(qint64(header.fileCount) + header.folderCount, std::numeric_limits<int>::max())));

    if (header.propertiesLength != 0)
        processFilesetProperties(file, header.propertiesLength);

    if (!file.seek(header.fileRecordsOffset)) {
        if (file.error() != QFileDevice::NoError)
            DLOG(INFO, "Error seeking in fileset ID %1, revision ID %2 - %3 (%4)", header.filesetId, header.revisionId,
                 file.errorString(), path);
        else
            DLOG(INFO, "Unknown error seeking fileset ID %1, revision ID %2 (%3)", header.filesetId,
                 header.revisionId, path);
    }

    const auto damaged = [&](int step) {
        removeFile();
        DLOG(FATAL,
             "(Step %1) Damaged Fileset Container!  The container will be deleted.  (Fileset ID: %2, path: %3)",
             step, m_filesetId, path);
        dropContents();
    };

    qint64 position = header.fileRecordsOffset;
    QSet<quint32> placeholderFolders;
    for (quint32 i = 0; i < header.fileCount; ++i) {
        statusServer->stepCurrentProgressValue();
        BVFilesetContainerFileRecord record;
        QString name;
        QByteArray descriptor;
        if (!FilesetContainerFormat::readFileRecord(file, record, name, &descriptor)) {
            damaged(1);
            return -1;
        }
        if (FilesetContainerFormat::isPlaceholderName(name)) {
            const bool keepFolder = (record.deploymentFlags & 7) != 0;
            DLOG(TRACE, "There is a .bvplaceholderfile (fileId = %1, folderId = %2) - %3", record.fileId,
                 record.parentFolderId,
                 keepFolder ? "not selfHealing, set flag for the folder" : "selfHealing, so don't care");
            if (keepFolder)
                placeholderFolders.insert(record.parentFolderId);
        } else if (!m_files.contains(record.fileId)) {
            const accessRecord access { record.owner, record.group, record.mode, record.accessReserved };
            m_files.insert(record.fileId,
                           QSharedPointer<File>::create(m_catalogKey, record.fileId, record.parentFolderId, name,
                                                        record.fileType, record.creator, record.creationDate,
                                                        record.modificationDate, record.dataForkSize,
                                                        record.resourceForkSize, record.dataForkCRC,
                                                        record.resourceForkCRC, record.fileSystemFlags, access,
                                                        record.deploymentFlags, descriptor));
        }
        position += record.recordLength;
        file.seek(position);
    }

    for (quint32 i = 0; i < header.folderCount; ++i) {
        statusServer->stepCurrentProgressValue();
        BVFilesetContainerFolderRecord record;
        QString name;
        QByteArray descriptor;
        if (!FilesetContainerFormat::readFolderRecord(file, record, name, &descriptor)) {
            damaged(2);
            return -1;
        }
        const bool placeholder = placeholderFolders.contains(record.folderId);
        const accessRecord access { record.owner, record.group, record.mode, record.accessReserved };
        auto folder = QSharedPointer<Folder>::create(record.folderId, record.parentFolderId, name, record.creationDate,
                                                     record.modificationDate, record.fileSystemFlags, access,
                                                     record.deploymentFlags, descriptor, placeholder);
        if (placeholder) {
            DLOG(TRACE, "Current folder contains .bvplaceholder, propagate the flag to each parent directory");
            // Each ancestor once: a loop of parents ends the walk.
            QSet<quint32> visited;
            for (quint32 id = record.parentFolderId; !visited.contains(id);) {
                visited.insert(id);
                const QSharedPointer<Folder> ancestor = m_folders.value(id);
                if (!ancestor)
                    break;
                ancestor->hasPlaceholder = true;
                id = ancestor->parentFolderId;
            }
        }
        if (!m_folders.contains(record.folderId))
            m_folders.insert(record.folderId, folder);
        position += record.recordLength;
        file.seek(position);
    }

    file.close();
    m_processed = true;
    DLOG(DEBUG, "Prepare data structures for %1 folders", static_cast<qlonglong>(m_folders.size()));
    restoreOnFailure.dismiss();
    restoreStatus();

    buildPathsForAllFilesAndFolders();
    DLOG(INFO, "Done processing Container %1", description);
    m_name = FilesetPropertyTools::getFilesetName(m_properties);
    return 0;
}

QString FilesetContainer::sharedTargetPath() const
{
    QSet<QString> seen;
    seen.reserve(m_files.size());
    for (const QSharedPointer<File>& file : std::as_const(m_files)) {
        if (file->targetPath.isEmpty())
            continue;
        // One look-up a path: the set does not grow for a path it holds.
        const qsizetype before = seen.size();
        seen.insert(file->targetPath);
        if (seen.size() == before)
            return file->targetPath;
    }
    return QString();
}

void FilesetContainer::buildPathsForAllFilesAndFolders()
{
    const QString root = getRootPath();
    const QString key = QString::number(m_catalogKey);
    QSet<quint32> protectedFolders;
    const QStringList protectedPaths = PathTool::getProtectedPaths();
    const QStringList exceptions = PathTool::getProtectedPathsExceptions();
    const auto startsWithAny = [](const QString& path, const QStringList& prefixes) {
        return std::any_of(prefixes.cbegin(), prefixes.cend(),
                           [&path](const QString& prefix) { return path.startsWith(prefix); });
    };

    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        QStringList parts;
        QString prefix = root;
        quint32 id = folder->folderId;
        QSharedPointer<Folder> current = folder;
        bool ended = false;
        for (int round = 0; round < kMaxFolderDepth && !ended; ++round) {
            ended = true;
            switch (id) {
            case kRootFolderId:
                break;
            case 106:
                parts = QStringList { QStringLiteral("Users"), QStringLiteral("All Users") } + parts;
                break;
            case 141:
                parts = QStringList { QStringLiteral("imaging"), QStringLiteral("drivers") } + parts;
                break;
            case 142:
            case 143:
                parts = QStringList { QStringLiteral("imaging"), QStringLiteral("images"),
                                      id == 142 ? QStringLiteral("osx") : QStringLiteral("windows"),
                                      QStringLiteral("FS_") + key }
                    + parts;
                break;
            case 144:
            case 145:
                parts = (id == 144 ? PathTool::getBasePath().absolutePath() : PathTool::trustStoreLocation())
                            .split(QLatin1Char('/'))
                    + parts;
                prefix.clear();
                break;
            default:
                if (!current)
                    break;
                parts.prepend(current->name);
                id = current->parentFolderId;
                current = m_folders.value(id);
                ended = false;
            }
        }
        if (!ended)
            DLOG(FATAL, "Error, endless loop of paths in buildPathsForAllFolders for %1, version %2",
                 getNameOrIdOrBoth(true), m_version);
        folder->path = QFileInfo(prefix + parts.join(QLatin1Char('/'))).absoluteFilePath();

        if (startsWithAny(folder->path, exceptions))
            pathSets().activeFolders.insert(folder->path);
        else if (startsWithAny(folder->path, protectedPaths))
            protectedFolders.insert(folder->folderId);
        else
            pathSets().activeFolders.insert(folder->path);
    }
    pathSets().activeFolders.erase(QFileInfo(root + QStringLiteral("var/empty")).absoluteFilePath());

    for (auto it = m_files.begin(); it != m_files.end();) {
        const QSharedPointer<File>& file = it.value();
        if (protectedFolders.contains(file->folderId)) {
            DLOG(TRACE, "File %1 (%2, version %3) in a protected folder, ignoring it",
                 findFolderPathByID(file->folderId) + QLatin1Char('/') + file->name, getNameOrIdOrBoth(true),
                 m_version);
            it = m_files.erase(it);
            continue;
        }
        if (file->folderId >= kFirstRecordFolderId && !m_folders.contains(file->folderId)) {
            // Without its folder the file would land at the volume root.
            DLOG(WARN, "File ID %1 lies in folder ID %2, which %3 does not describe: it has no target path",
                 file->fileId, file->folderId, getNameOrIdOrBoth(true));
            file->targetPath.clear();
            ++it;
            continue;
        }
        file->targetPath = itemPathInFolder(findFolderPathByID(file->folderId), file->name);
        pathSets().activeFiles.insert(file->targetPath);
        if (file->onlyOverwriteIfOlder())
            pathSets().onlyIfOlder.insert(file->targetPath);
        else if (file->neverOverwrite())
            pathSets().neverOverwrite.insert(file->targetPath);
        ++it;
    }
}

QString FilesetContainer::getRootPath()
{
    std::lock_guard<std::mutex> lock(rootMutex());
    // Made again only when the root it stands for changes.
    static QString base;
    static QString root;
    const QString current = qaRootPath().isEmpty() ? Platform::root() : qaRootPath();
    if (root.isEmpty() || current != base) {
        base = current;
        root = current.endsWith(QLatin1Char('/')) ? current : current + QLatin1Char('/');
    }
    return root;
}

void FilesetContainer::setQAGlobalRootPath(const QString& path)
{
    std::lock_guard<std::mutex> lock(rootMutex());
    qaRootPath() = path;
}

void FilesetContainer::getActiveFilePathSet(std::unordered_set<QString>& set)
{
    ensureLoaded();
    const size_t before = set.size();
    const std::unordered_set<QString>& files = pathSets().activeFiles;
    set.insert(files.begin(), files.end());
    DLOG(DEBUG, "FilesetContainer::getActiveFilePathSet for Fileset %1 added %2 files, pathSet.size() now: %3", m_name,
         static_cast<qulonglong>(set.size() - before), static_cast<qulonglong>(set.size()));
}

void FilesetContainer::getActiveFolderPathSet(std::unordered_set<QString>& set)
{
    ensureLoaded();
    const size_t before = set.size();
    const std::unordered_set<QString>& folders = pathSets().activeFolders;
    set.insert(folders.begin(), folders.end());
    DLOG(DEBUG, "FilesetContainer::getActiveFolderPathSet for Fileset %1 added %2 folders, pathSet.size() now: %3",
         m_name, static_cast<qulonglong>(set.size() - before), static_cast<qulonglong>(set.size()));
}

bool FilesetContainer::isPatchInstall()
{
    if (m_patchInstaller || FilesetPropertyTools::readBool(m_properties, isPatchInstaller)) {
        m_patchInstaller = true;
        return true;
    }
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        if (folder->path.contains(InstallersFolderName())
            && (endsWithPackage(folder->path) || folder->path.endsWith(QLatin1String("msi")))) {
            m_patchInstaller = true;
            return true;
        }
    }
    return false;
}

void FilesetContainer::getPatchInstallerNameAndPath(QString& name, QString& path)
{
    if (!isPatchInstall())
        return;
    const QString propertyName = FilesetPropertyTools::readText(m_properties, patchInstallerName);
    bool nameSet = false;
    if (!propertyName.isEmpty()) {
        name = propertyName;
        nameSet = true;
    }
    const QString installers = PathTool::getInstallersFolder();
    for (const QSharedPointer<Folder>& folder : std::as_const(m_folders)) {
        const QString folderPath = QDir::toNativeSeparators(folder->path);
        const bool package = endsWithPackage(folderPath) && folderPath.startsWith(installers);
        // The older Windows installers folders are this one or empty here.
        const bool msi = folderPath.endsWith(QLatin1String("msi")) && folderPath.startsWith(installers);
        if (!package && !msi)
            continue;
        if (!nameSet) {
            name = folder->name;
            if (package && name.startsWith(kFlatPackagePrefix))
                name = name.mid(kFlatPackagePrefix.size());
        }
        path = folderPath;
        if (msi || folder->name.startsWith(kFlatPackagePrefix))
            path += QLatin1Char('/') + name;
        return;
    }
}

void FilesetContainer::activateRegistry(QSharedPointer<File> file)
{
    Q_UNUSED(file);
}

} // namespace BV
