#include "QtClient/FilesetContainer.h"

#include "QtClient/Catalog.h"
#include "QtClient/File.h"
#include "QtClient/Folder.h"
#include "QtClient/PathTool.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesets/BVObjectType.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/MachineHelpers.h"
#include "core/foundation/Qstr.h"
#include "core/system/SystemProbes.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <QMetaType>

#include <functional>
#include <mutex>

namespace BV {

namespace {

constexpr uint kRootFolderId = 99;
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

bool endsWithPackage(const QString& path)
{
    return path.endsWith(QLatin1String("pkg")) || path.endsWith(QLatin1String("mpkg"));
}

} // namespace

FilesetContainer::FilesetContainer(Catalog* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                                   QString revisionName, FilesetStatusValue status, long statusTime)
    : m_catalog(catalog)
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
    if (m_catalog) {
        connect(this, &FilesetContainer::statusUpdated, m_catalog, &Catalog::filesetStatusChanged);
        connect(this, &FilesetContainer::rebootMessageChanged, m_catalog, &Catalog::rebootMessageChanged);
    }
}

FilesetContainer::~FilesetContainer() = default;

bool FilesetContainer::ensureLoaded()
{
    // The container-file reader fills the files, folders and properties and sets the flag.
    return m_processed;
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
    emit statusUpdated(m_catalogKey, m_status, static_cast<uint>(m_statusTime), progress);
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
    emit rebootMessageChanged(message, kDefaultStatusMessageDetail());
}

qint64 FilesetContainer::totalSizeBytes()
{
    if (!ensureLoaded())
        return 0;
    qint64 total = 0;
    for (const QSharedPointer<File>& file : std::as_const(m_files))
        total += file->dataSize + file->resourceSize;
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
    return FilesetPropertyTools::filesetSubType(m_properties) == 25 && (linkType == 3 || linkType == 4);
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
    uint found = 0;
    for (const QSharedPointer<File>& file : m_files) {
        if (file->name.endsWith(QLatin1String(".xml")))
            found = qMax(found, file->fileId);
    }
    return found;
}

bool FilesetContainer::processFilesetProperties(QFile& file, qint64 length)
{
    const QByteArray bytes = file.read(length);
    if (bytes.size() != length)
        return false;
    m_properties = PListDocument(bytes);
    m_patchInstaller = FilesetPropertyTools::readBool(m_properties, isPatchInstaller);
    return true;
}

QString FilesetContainer::getRootPath()
{
    std::lock_guard<std::mutex> lock(rootMutex());
    QString root = qaRootPath().isEmpty() ? Platform::root() : qaRootPath();
    if (!root.endsWith(QLatin1Char('/')))
        root += QLatin1Char('/');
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
    set.insert(m_activeFilePaths.begin(), m_activeFilePaths.end());
    DLOG(DEBUG, "FilesetContainer::getActiveFilePathSet for Fileset %1 added %2 files, pathSet.size() now: %3", m_name,
         static_cast<qulonglong>(set.size() - before), static_cast<qulonglong>(set.size()));
}

void FilesetContainer::getActiveFolderPathSet(std::unordered_set<QString>& set)
{
    ensureLoaded();
    const size_t before = set.size();
    set.insert(m_activeFolderPaths.begin(), m_activeFolderPaths.end());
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
