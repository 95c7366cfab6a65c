#include "QtClient/Mac/InstallerSupport.h"

#include "QtClient/connection/ConnectionNeighbours.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/FilesetContainer.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/foundation/Utilities.h"
#include "core/software/InstallerInfo.h"
#include "core/system/LoggedOnUsers.h"
#include "platform/Folders.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr FilesetStatusValue kInstallerRunningStatus = 10;
constexpr int kResultFailed = -1;
constexpr int kResultReceiptFailed = -1000;
constexpr quint16 kFileMode = 0644;
constexpr mode_t kFolderMode = 0755;

const QString kSuccessMarker = QStringLiteral(".success");
const QString kFailureMarker = QStringLiteral(".failure");

// The receipt of a package that leaves none; %1 install date, %2 package file name, %3
// identifier, %4 version, each XML-escaped.
const QString& receiptTemplate()
{
    static const QString text = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "        <key>InstallDate</key>\n"
        "        <date>%1</date>\n"
        "        <key>InstallPrefixPath</key>\n"
        "        <string>/</string>\n"
        "        <key>InstallProcessName</key>\n"
        "        <string>installer</string>\n"
        "        <key>PackageFileName</key>\n"
        "        <string>%2</string>\n"
        "        <key>PackageIdentifier</key>\n"
        "        <string>%3</string>\n"
        "        <key>PackageVersion</key>\n"
        "        <string>%4</string>\n"
        "</dict>\n"
        "</plist>\n");
    return text;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

// Writes the package's folder entry to disk, so the installer sees the complete package.
void flushFolder(const QString& folder)
{
    const int fd = ::open(nativePath(folder).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
    BV::Utilities::msleep(50);
}

// Opens the installer log empty for this run. Whatever is at the path and is not a regular
// file of our own with one name (a link, a FIFO, a folder, another user's file, a hard link)
// is removed first, and no link is followed; the file has mode 0644. -1 when it cannot be
// opened.
int openInstallerLog(const QString& path)
{
    const QByteArray native = nativePath(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) == 0 && S_ISDIR(info.st_mode))
        BV::FileSystem::deletePathRecursively(path, false, false, false);

    int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, kFileMode);
    if (fd >= 0 && (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1
                    || info.st_uid != ::geteuid())) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        ::unlink(native.constData());
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            return -1;
        }
    }
    // Emptied only now that it is known to be ours; the mode is 0644 whatever the umask.
    if (::ftruncate(fd, 0) != 0 || ((info.st_mode & 07777) != kFileMode && ::fchmod(fd, kFileMode) != 0)
        || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The user the installer runs for: the first console user, else root.
QPair<QString, quint32> installingUser()
{
    const QStringList users = BV::LoggedOnUsers::loggedOnGUIUsers();
    if (users.isEmpty())
        return { QStringLiteral("root"), 0 };
    return { users.first(), BV::Utilities::unixUserId(users.first()) };
}

// Runs the installer for the package with its output in the log; the exit code, or -1 when
// it could not run to its end.
int runInstaller(const QString& packagePath, const QString& name, const QString& logPath)
{
    const auto [user, uid] = installingUser();
    QStringList arguments { QStringLiteral("asuser"),   QString::number(uid),      QStringLiteral("/usr/sbin/installer"),
                            QStringLiteral("-pkg"),     packagePath,               QStringLiteral("-target"),
                            QStringLiteral("/"),        QStringLiteral("-verboseR"), QStringLiteral("-allowUntrusted") };
    if (dlog_get_threshold() >= DEBUG)
        arguments.append(QStringLiteral("-dumplog"));

    const QList<QPair<QString, QString>> variables { { QStringLiteral("USER"), user },
                                                     { QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin") } };
    QProcessEnvironment environment;
    QStringList shown;
    for (const auto& [variable, value] : variables) {
        environment.insert(variable, value);
        shown.append(variable + QLatin1Char('=') + value);
    }
    DLOG(INFO, "Running Installer: %1 from path %2", name, packagePath);
    DLOG(DEBUG, "installer command %1", arguments.join(QLatin1Char(' ')));
    DLOG(DEBUG, "process environment %1", shown.join(QLatin1Char(' ')));

    const int log = openInstallerLog(logPath);
    if (log < 0) {
        DLOG(FATAL, "Could not open the installer log %1: %2", logPath, BV::Utilities::getCurrentErrorString());
        return kResultFailed;
    }
    BV::ProcessRequest request;
    request.program = QStringLiteral("/bin/launchctl");
    request.arguments = arguments;
    request.environment = environment;
    request.outputFile = log;
    request.timeoutMs = -1;
    const BV::ProcessResult result = BV::Utilities::runProcess(request);
    ::close(log);
    return result.started && result.finished ? result.exitCode : kResultFailed;
}

// Writes the receipt of a package whose installation left none; the result stays 0 or
// becomes -1000.
int writeReceipt(const QString& packagePath, const gpb_installer::InstallerInfo& info)
{
    if (InstallerInfo::isInstallerIDInstalled(info, true)) {
        DLOG(INFO, "The installed PKG has already a receipt");
        return 0;
    }
    const QString identifier = QString::fromStdString(info.unique_identifier());
    if (identifier.isEmpty())
        return 0;
    // The identifier names the receipt's file: it must stay inside the receipts folder.
    if (!BV::FileSystem::isPlainFileName(identifier)) {
        DLOG(FATAL, "The package identifier \"%1\" is not a plain file name: no receipt is written", identifier);
        return 0;
    }

    DLOG(INFO, "No receipt found for the installed PKG. We will create one");
    const QString folder = BV::Platform::path(QStringLiteral("/var/db/receipts"));
    const QString plistPath = folder + QLatin1Char('/') + identifier + QStringLiteral(".plist");
    const QString bomPath = folder + QLatin1Char('/') + identifier + QStringLiteral(".bom");
    const QString packageFileName = QFileInfo(packagePath).fileName();
    if (QFileInfo(plistPath).exists())
        DLOG(INFO, "While creating the receipt %1 the file already exists. Overwritting", packageFileName);

    const QString receipt = qstr(receiptTemplate(),
                                 BV::Clock::current().now().toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")),
                                 packageFileName.toHtmlEscaped(), identifier.toHtmlEscaped(),
                                 QString::fromStdString(info.version()).toHtmlEscaped());
    BV::Platform::makeFolderPath(folder, kFolderMode);
    if (!BV::FileSystem::writeFileAtomically(plistPath, receipt.toUtf8(), kFileMode)) {
        DLOG(FATAL, "Could not create receipt file for payload-free PKG under %1", plistPath);
        return kResultReceiptFailed;
    }
    if (!BV::FileSystem::writeFileAtomically(bomPath, QByteArray(), kFileMode)) {
        DLOG(FATAL, "Could not create bom file for payload-free PKG under %1", bomPath);
        return kResultReceiptFailed;
    }
    return 0;
}

// Leaves exactly the marker of this result in the log folder.
void writeMarkers(const QString& folder, int result)
{
    const bool success = result == 0;
    const QString written = folder + QLatin1Char('/') + (success ? kSuccessMarker : kFailureMarker);
    const QString removed = folder + QLatin1Char('/') + (success ? kFailureMarker : kSuccessMarker);
    if (!BV::FileSystem::writeFileAtomically(written, (success ? kSuccessMarker : kFailureMarker).toUtf8(), kFileMode)
        && success)
        DLOG(FATAL, "%1 failed to write to file %2", "platformSpecific_installPackage", written);
    ::unlink(nativePath(removed).constData());
}

void reportInstallerRunning(const BV::FilesetContainer& fileset, const QString& name)
{
    BV::BVSingleton<BV::StatusServer>::instance()->setFileName(name);
    BV::client::ConnectionNeighbours* neighbours = BV::client::ConnectionNeighbours::registered();
    if (!neighbours)
        return;
    neighbours->setGuiText(qstr(BV::ControllerServices::installingStatusString(), name));
    neighbours->sendFilesetStatus(kInstallerRunningStatus, fileset.catalogKey(), 0, 0, 0, __FILE__, __LINE__);
}

} // namespace

int InstallerSupport::installPackage(const BV::FilesetContainer& fileset, QString& path, const QString& name,
                                     const QList<QString>& parameters, const gpb_installer::InstallerInfo& info)
{
    const int result = platformSpecific_installPackage(fileset, path, name, parameters, info);
    if (BV::FileSystem::deletePathRecursively(path, false, false, false))
        DLOG(DEBUG, "Deleted Installer: %1", path);
    else
        DLOG(FATAL, "An error occurred while deleting %1", path);
    return result;
}

int InstallerSupport::platformSpecific_installPackage(const BV::FilesetContainer& fileset, const QString& path,
                                                      const QString& name, const QList<QString>&,
                                                      const gpb_installer::InstallerInfo& info)
{
    flushFolder(QFileInfo(path).absolutePath());
    if (!QFileInfo::exists(path)) {
        DLOG(FATAL, "InstallerSupport::installPackage: %1 doesn't exist", path);
        return kResultFailed;
    }

    QString packagePath = path;
    QStringList extracted;
    const bool archive = path.endsWith(QLatin1String(".tar"), Qt::CaseInsensitive);
    if (archive) {
        extracted = BV::PathTool::extractArchiveInPlaceRecursive(path);
        if (extracted.isEmpty()) {
            DLOG(FATAL, "InstallerSupport::installPackage: Error in decompression of %1", path);
            return kResultFailed;
        }
        packagePath.clear();
        for (const QString& entry : extracted) {
            if (entry.endsWith(QLatin1String(".pkg")))
                packagePath = entry;
        }
        DLOG(DEBUG, "After extracting, we will install Package at: %1", packagePath);
    }

    const QString logFolder = BV::PathTool::getInstallerLogFolder();
    const QString logPath = qstr("%1/%2.log", logFolder, fileset.catalogKey());
    BV::Platform::makeFolderPath(logFolder, kFolderMode);
    reportInstallerRunning(fileset, name);

    int result = runInstaller(packagePath, name, logPath);

    for (const QString& entry : extracted)
        BV::PathTool::deletePathRecursively(entry, true, false);
    if (result == 0)
        result = writeReceipt(path, info);
    writeMarkers(logFolder, result);

    DLOG(INFO, "Installed software: %1. Result code: %2", name, result);
    BV::StatusServer* status = BV::BVSingleton<BV::StatusServer>::instance();
    status->setStatusText(QStringLiteral("Installer done."));
    status->setFileName(QString());
    return result;
}

int InstallerSupport::installSoftwareUpdatePackages(const BV::FilesetContainer& fileset, const QString& name,
                                                    const QString& updateId, gpb_installer::InstallerInfoList list)
{
    // The id names a folder inside the installers folder, which is deleted afterwards.
    if (!BV::FileSystem::isPlainFileName(updateId)) {
        DLOG(FATAL, "InstallerSupport: the software update id \"%1\" is not a folder name: nothing is installed",
             updateId);
        return kResultFailed;
    }
    const QString folder = BV::PathTool::getInstallersFolder() + QLatin1Char('/') + updateId + QLatin1Char('/');
    const int platformResult = platformSpecific_installSoftwareUpdatePackages(fileset, name, folder, list);

    bool installed = platformResult == 0;
    bool tried = false;
    int lastFailure = kResultFailed;
    for (const gpb_installer::InstallerInfo& info : list.installer_info_list()) {
        if (!info.has_pkg_name()) {
            DLOG(FATAL, "Catalog::runInstallerWithID: package without a name");
            continue;
        }
        const QString packageName = QString::fromStdString(info.pkg_name());
        if (!BV::FileSystem::isPlainFileName(packageName)) {
            DLOG(FATAL, "Catalog::runInstallerWithID: package name \"%1\" is not a plain file name", packageName);
            continue;
        }
        const QStringList parameters
            = parseParameters(QString::fromStdString(info.install_parameters()), kBackslashEscapesNext);
        QString packagePath = folder + packageName;
        const int result = installPackage(fileset, packagePath, name, parameters, info);
        tried = true;
        if (result == 0)
            installed = true;
        else
            lastFailure = result;
    }

    if (BV::FileSystem::deletePathRecursively(QDir::cleanPath(folder), false, false, false))
        DLOG(DEBUG, "InstallerSupport deleted Installer folder %1", folder);
    else
        DLOG(FATAL, "InstallerSupport failed to clean update folder %1", folder);

    if (installed)
        return 0;
    return tried ? lastFailure : kResultFailed;
}

int InstallerSupport::platformSpecific_installSoftwareUpdatePackages(const BV::FilesetContainer&, const QString&,
                                                                     const QString&, gpb_installer::InstallerInfoList&)
{
    DLOG(INFO, "Installing Software Update from the installer packages for mac is disabled. This should be done via "
               "MDM.");
    return 1;
}
