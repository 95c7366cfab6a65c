#include "QtClient/Mac/AutopkgPackageManager.h"

#include "QtClient/Mac/InstallerSupport.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "core/bus/KeyValue.h"
#include "core/bus/MessagingControllerBase.h"
#include "core/bus/Subjects.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/http/JsonHelpers.h"
#include "core/http/NetworkManager.h"
#include "core/software/InstallerInfo.h"
#include "core/transport/DataPaths.h"
#include "platform/PlatformRoot.h"

#include <QNetworkRequest>
#include <QSaveFile>
#include <QUrl>

#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

const std::string autopkgLatestVersion = "latest";

namespace {

constexpr FilesetStatusValue kDownloading = 2;
constexpr FilesetStatusValue kDownloaded = 3;
constexpr FilesetStatusValue kError = 11;
constexpr FilesetStatusValue kDownloadError = 13;
constexpr int kDownloadAttempts = 3;

// A member of the wanted JSON type, else the empty value.
std::string textMember(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

bool boolMember(const QVariantMap& map, const char* key)
{
    const QVariant value = map.value(QLatin1String(key));
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QVariantMap mapOf(const QVariant& value)
{
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

// The download folder, made root's and 0700 so that nobody else can swap the package before it
// is installed; false (logged) when it cannot be made or is a link or someone else's.
bool prepareDownloadFolder(const QDir& folder)
{
    const QString path = folder.absolutePath();
    if (!QDir().mkpath(path)) {
        DLOG(FATAL, "Could not create temporary folder for download of autopkg package.");
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || ::chmod(native.constData(), 0700) != 0) {
        DLOG(FATAL, "The download folder %1 of an autopkg package is a link or not root's; nothing is downloaded", path);
        return false;
    }
    return true;
}

} // namespace

AutopkgReader::~AutopkgReader() = default;

std::pair<std::string, std::string> AutopkgReader::getAutopkgUrlByName(const msg::MessagingControllerBase* controller,
                                                                       const std::string& name,
                                                                       const std::string& version, bool latestWanted)
{
    for (const AutopkgInfo& entry : parseJsonData(fetchData(controller))) {
        if (entry.name != name)
            continue;
        if (latestWanted ? entry.latest : entry.version == version)
            return { entry.url, entry.version };
    }
    return {};
}

QByteArray AutopkgReader::fetchData(const std::unique_ptr<msg::KeyValueReaderBase>& reader)
{
    try {
        if (!reader)
            throw std::logic_error("no key-value reader");
        const QByteArray value = reader->readKey(msg::kServerAutopkgDataKey).value;
        if (value.size() > kMaxCatalogueSize) {
            DLOG(FATAL, "The autopkg catalogue of %1 bytes is larger than %2 bytes; it is not read", value.size(),
                 kMaxCatalogueSize);
            return QByteArray();
        }
        return value;
    } catch (const std::out_of_range& missing) {
        DLOG(FATAL, "Autopkg catalogue key %1 does not exist: %2", QString::fromLatin1(msg::kServerAutopkgDataKey),
             QString::fromUtf8(missing.what()));
    } catch (const std::exception& error) {
        DLOG(FATAL, "An unexpected error occurred during autopkg the fetch process: %1", QString::fromUtf8(error.what()));
    }
    return QByteArray();
}

QByteArray AutopkgReader::fetchData(const msg::MessagingControllerBase* controller)
{
    std::unique_ptr<msg::KeyValueReaderBase> reader;
    try {
        if (!controller)
            throw std::logic_error("no bus connection");
        reader = controller->createKeyValueReader(msg::kServerBucketName);
    } catch (const std::exception& error) {
        DLOG(FATAL, "An unexpected error occurred during autopkg the fetch process: %1", QString::fromUtf8(error.what()));
        return QByteArray();
    }
    return fetchData(reader);
}

std::vector<AutopkgInfo> AutopkgReader::parseJsonData(const QByteArray& json)
{
    std::vector<AutopkgInfo> entries;
    const QVariantMap packages = mapOf(jsonParse(json));
    for (const QVariant& packageValue : packages) {
        const QVariantMap package = mapOf(packageValue);
        const QVariant versions = package.value(QStringLiteral("versions"));
        if (versions.typeId() != QMetaType::QVariantList)
            continue;
        for (const QVariant& versionValue : versions.toList()) {
            const QVariantMap element = mapOf(versionValue);
            AutopkgInfo info;
            info.name = textMember(element, "name");
            info.url = textMember(element, "url");
            info.version = textMember(element, "version");
            info.latest = boolMember(element, "latest");
            info.created_at = textMember(element, "created_at");
            info.publisher = textMember(package, "publisher");
            info.description = textMember(package, "description");
            info.revision = textMember(element, "revision");
            info.recipe_url = textMember(element, "recipe_url");
            entries.push_back(std::move(info));
        }
    }
    return entries;
}

AutopkgPackageManager::AutopkgPackageManager(BV::FilesetContainer* container,
                                             const msg::MessagingControllerBase* controller)
    : ThirdPartyPackageManager(container)
    , m_controller(controller)
    , m_packageName(FilesetPropertyTools::getAutopkgPackageName(container->properties()).toStdString())
    , m_packageVersion(FilesetPropertyTools::getAutopkgPackageVersion(container->properties()).toStdString())
{
}

int AutopkgPackageManager::installPackage()
{
    const QString name = QString::fromStdString(m_packageName);
    const auto [url, version]
        = autopkgReader()->getAutopkgUrlByName(m_controller, m_packageName, m_packageVersion, autoUpgradeEnabled());
    // The package is installed as root without a hash to check it by: it comes over verified
    // TLS or not at all.
    const QString link = QString::fromStdString(url);
    if (link.isEmpty() || QUrl(link).scheme() != QLatin1String("https")) {
        DLOG(FATAL, "Could not fetch a URL for autopkg package %1", name);
        m_container->setStatus(kError, 0);
        return -1;
    }

    QString path;
    bool downloaded = false;
    for (int attempt = 1; attempt <= kDownloadAttempts; ++attempt) {
        downloaded = downloadFromURL(link, path);
        if (downloaded)
            break;
        DLOG(FATAL, "Error trying to fetch URL for package %1, retrying - %2", name, attempt);
        if (attempt < kDownloadAttempts)
            BV::Sleeper::current().sleep(std::chrono::seconds(1));
    }
    if (!downloaded) {
        DLOG(FATAL, "Error trying to fetch URL for package %1.", name);
        m_container->setStatus(kError, 0);
        return -1;
    }

    gpb_installer::InstallerInfo info;
    info.set_unique_identifier(m_packageName);
    info.set_version(version);
    return InstallerSupport::installPackage(*m_container, path, name, {}, info);
}

bool AutopkgPackageManager::uninstallPackage()
{
    return false;
}

bool AutopkgPackageManager::isUpgradeAvailable() const
{
    const auto found
        = autopkgReader()->getAutopkgUrlByName(m_controller, m_packageName, m_packageVersion, autoUpgradeEnabled());
    gpb_installer::InstallerInfo info;
    info.set_unique_identifier(m_packageName);
    info.set_version(found.second);
    return !isPkgInstalledOnSystem(info, true);
}

bool AutopkgPackageManager::isPackageInstalled() const
{
    gpb_installer::InstallerInfo info;
    info.set_unique_identifier(m_packageName);
    return isPkgInstalledOnSystem(info, false);
}

bool AutopkgPackageManager::autoUpgradeEnabled() const
{
    return m_packageVersion == autopkgLatestVersion;
}

std::unique_ptr<AutopkgReader> AutopkgPackageManager::autopkgReader() const
{
    return std::make_unique<AutopkgReader>();
}

bool AutopkgPackageManager::isPkgInstalledOnSystem(const gpb_installer::InstallerInfo& info, bool checkVersion) const
{
    return InstallerInfo::isInstallerIDInstalled(info, checkVersion);
}

QString AutopkgPackageManager::packageFileName(const QString& url)
{
    const QString name = url.section(QLatin1Char('/'), -1).section(QLatin1Char('?'), 0, 0);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("package.pkg");
    return name;
}

QDir AutopkgPackageManager::tempDownloadDirectory(const QString& filesetId)
{
    return QDir(BV::Platform::path(AppleClientInstallersPath()) + QStringLiteral("/autopkg_") + filesetId);
}

bool AutopkgPackageManager::downloadFromURL(const QString& url, QString& path)
{
    const QDir folder = tempDownloadDirectory(QString::number(m_container->filesetId()));
    path = QDir::toNativeSeparators(folder.filePath(packageFileName(url)));
    DLOG(INFO, "Downloading autopkg pkg from %2 to %1", path, url);
    if (!prepareDownloadFolder(folder)) {
        m_container->setStatus(kError, 0);
        return false;
    }
    m_container->setStatus(kDownloading, 0);

    const auto file = std::make_shared<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        DLOG(FATAL, "Failed to open file %1 for writing", path);
        m_container->setStatus(kError, 0);
        return false;
    }
    const NetworkReply reply = NetworkManager::blockingGet(QNetworkRequest(QUrl(url)), file);
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Failed to download autopkg package: %1 %2", reply.statusCode, reply.errorDetails);
        // The commit of a cancelled file removes its temporary file here and now, whichever
        // thread lets go of the file object last.
        file->cancelWriting();
        file->commit();
        m_container->setStatus(kDownloadError, 0);
        return false;
    }
    if (!file->commit()) {
        DLOG(FATAL, "Failed to write autopkg package file to %1", path);
        m_container->setStatus(kError, 0);
        return false;
    }
    m_container->setStatus(kDownloaded, 0);
    DLOG(INFO, "The autopkg package was successfully downloaded. Running %1", path);
    return true;
}
