#include "core/software/InstallerInfo.h"

#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/plist/PListDocument.h"
#include "core/software/ApplicationBundleQuery.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcherBase>
#include <QSet>
#include <QXmlStreamReader>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <memory>

namespace {

constexpr int kPkgutilTimeoutMs = 30000;
constexpr int kInstallerTimeoutMs = 20000;
constexpr size_t kArchiveBlockSize = 4096;

PListDocument bundleInfoPlist(const QString& bundlePath)
{
    return PListDocument::fromPath(bundlePath + QStringLiteral("/Contents/Info.plist"), false);
}

// The packages inside a distribution bundle, in the order its property list or its
// component folder gives them.
QStringList subPKGPaths(const QString& bundlePath)
{
    const PListDocument info = bundleInfoPlist(bundlePath);
    QString componentFolder = info.value(QStringLiteral("IFPkgFlagComponentDirectory")).toString();
    if (componentFolder.isEmpty() || !QFileInfo::exists(bundlePath + QLatin1Char('/') + componentFolder))
        componentFolder = QStringLiteral("Contents/Packages");
    const QDir folder(bundlePath + QLatin1Char('/') + componentFolder);

    QStringList paths;
    const QVariant packageList = info.value(QStringLiteral("IFPkgFlagPackageList"));
    if (packageList.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : packageList.toList()) {
            const QString location = element.toMap().value(QStringLiteral("IFPkgFlagPackageLocation")).toString();
            if (!location.isEmpty())
                paths.append(folder.filePath(location));
        }
        return paths;
    }
    const QStringList names = folder.entryList({ QStringLiteral("*.pkg") }, QDir::AllEntries | QDir::NoDotAndDotDot,
                                               QDir::Name | QDir::IgnoreCase);
    for (const QString& name : names)
        paths.append(folder.filePath(name));
    return paths;
}

struct ArchiveDeleter {
    void operator()(archive* handle) const
    {
        archive_read_close(handle);
        archive_read_free(handle);
    }
};

enum class MemberRead {
    Kept,
    Skipped,
    Stop, // the members kept reach the limit for all of them together
};

// Reads the current entry block by block, each placed at the offset the archive gives it, into
// content; skipped when it fails, ends early, stops making progress (a package cut short can
// answer every read with no bytes) or grows past the limit of one member, and Stop when it
// would take the members kept past totalLeft. (The end-of-entry offset is not used: the XAR
// reader reports a running total over all entries there.)
MemberRead readMember(archive* handle, archive_entry* entry, const QString& packagePath, const QString& memberName,
                      qint64 totalLeft, QByteArray& content)
{
    const auto reachesTotal = [&] {
        DLOG(WARN, "Not reading member \"%1\" of package \"%2\" and those after it: the members read reach the limit "
                   "of %3 bytes for all members",
             memberName, packagePath, kMaxPackageInfoTotalSize);
        return MemberRead::Stop;
    };
    const bool sizeKnown = archive_entry_size_is_set(entry) != 0;
    const la_int64_t declaredSize = archive_entry_size(entry);
    if (sizeKnown && declaredSize > kMaxPackageInfoMemberSize) {
        DLOG(WARN, "Skipping member \"%1\" of package \"%2\": its size of %3 bytes is above the limit of %4",
             memberName, packagePath, static_cast<qint64>(declaredSize), kMaxPackageInfoMemberSize);
        return MemberRead::Skipped;
    }
    if (sizeKnown && declaredSize > totalLeft)
        return reachesTotal();

    content.clear();
    if (sizeKnown && declaredSize > 0)
        content.reserve(static_cast<qsizetype>(declaredSize));
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(handle, &block, &size, &offset);
        if (status == ARCHIVE_EOF)
            break;
        if (status != ARCHIVE_OK || offset < content.size())
            return MemberRead::Skipped;
        if (size == 0 && offset == content.size()) {
            DLOG(WARN, "Skipping member \"%1\" of package \"%2\": its data stops before its end", memberName,
                 packagePath);
            return MemberRead::Skipped;
        }
        if (offset > kMaxPackageInfoMemberSize || size > static_cast<size_t>(kMaxPackageInfoMemberSize - offset)) {
            DLOG(WARN, "Skipping member \"%1\" of package \"%2\": its content is larger than the limit of %3 bytes",
                 memberName, packagePath, kMaxPackageInfoMemberSize);
            return MemberRead::Skipped;
        }
        if (offset + static_cast<qint64>(size) > totalLeft)
            return reachesTotal();
        // A gap before the block is a hole of zero bytes.
        content.resize(static_cast<qsizetype>(offset), '\0');
        content.append(static_cast<const char*>(block), static_cast<qsizetype>(size));
    }
    if (sizeKnown && content.size() != declaredSize)
        return MemberRead::Skipped;
    return MemberRead::Kept;
}

// Nested distribution bundles: each is read once, and no deeper than kMaxBundleDepth.
constexpr int kMaxBundleDepth = 16;

struct BundleWalk {
    QSet<QString> entered; // canonical paths
    int depth = 0;
};

// Enters the bundle at path; false, with a WARN line, when it was entered before (a bundle
// that names itself or one of the bundles around it) or lies too deep.
bool enterBundle(BundleWalk& walk, const QString& path)
{
    if (walk.depth >= kMaxBundleDepth) {
        DLOG(WARN, "Distribution bundle \"%1\" lies deeper than %2 bundles: its packages are not read", path,
             kMaxBundleDepth);
        return false;
    }
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath().isEmpty() ? info.absoluteFilePath() : info.canonicalFilePath();
    if (walk.entered.contains(canonical)) {
        DLOG(WARN, "Distribution bundle \"%1\" was read already: its packages are not read again", path);
        return false;
    }
    walk.entered.insert(canonical);
    ++walk.depth;
    return true;
}

void appendInfoList(const InstallerInfo& item, BundleWalk& walk, gpb_installer::InstallerInfoList& list)
{
    switch (item.installerType()) {
    case InstallerInfo::kFolderPkg: {
        const PListDocument info = bundleInfoPlist(item.path());
        gpb_installer::InstallerInfo* entry = list.add_installer_info_list();
        entry->set_unique_identifier(info.value(QStringLiteral("CFBundleIdentifier")).toString().toStdString());
        entry->set_version(info.value(QStringLiteral("CFBundleShortVersionString")).toString().toStdString());
        break;
    }
    case InstallerInfo::kPkg:
        list.MergeFrom(getInfoListFromPKG(item.path()));
        break;
    case InstallerInfo::kFolderMpkg:
        if (!enterBundle(walk, item.path()))
            break;
        for (const QString& subPackage : subPKGPaths(item.path()))
            appendInfoList(InstallerInfo(subPackage), walk, list);
        --walk.depth;
        break;
    default:
        break;
    }
}

bool requiresRestart(const InstallerInfo& item, BundleWalk& walk)
{
    if (!item.isInstallerPackage())
        return false;
    switch (item.installerType()) {
    case InstallerInfo::kFolderMpkg: {
        if (!enterBundle(walk, item.path()))
            return false;
        bool required = false;
        for (const QString& subPackage : subPKGPaths(item.path())) {
            required = requiresRestart(InstallerInfo(subPackage), walk);
            if (required)
                break;
        }
        --walk.depth;
        return required;
    }
    case InstallerInfo::kPkg: {
        QByteArray output;
        BV::Utilities::readProcessOutput(QStringLiteral("/usr/sbin/installer"),
                                         { QStringLiteral("-pkg"), item.path(), QStringLiteral("-query"),
                                           QStringLiteral("RestartAction") },
                                         kInstallerTimeoutMs, output);
        const QString answer = QString::fromLocal8Bit(output);
        if (answer.startsWith(QLatin1String("No"), Qt::CaseInsensitive))
            return false;
        return !answer.isEmpty();
    }
    case InstallerInfo::kFolderPkg: {
        const QString action = bundleInfoPlist(item.path()).value(QStringLiteral("IFPkgFlagRestartAction")).toString();
        return !action.isEmpty() && !action.startsWith(QLatin1String("No"));
    }
    default:
        return false;
    }
}

} // namespace

InstallerInfo::InstallerInfo(QString path)
    : m_path(std::move(path))
{
    // "Tool.pkg/" is the package "Tool.pkg".
    while (m_path.size() > 1 && m_path.endsWith(QLatin1Char('/')))
        m_path.chop(1);
    m_isInstallerPackage = _isInstallerPackage();
}

InstallerInfo::~InstallerInfo() = default;

bool InstallerInfo::_isInstallerPackage()
{
    const QFileInfo info(m_path);
    m_fileName = info.fileName();
    const QString suffix = info.suffix();
    if (suffix == QLatin1String("pkg")) {
        m_installerType = info.isDir() ? kFolderPkg : kPkg;
        return true;
    }
    if (suffix == QLatin1String("mpkg")) {
        if (info.isDir())
            m_installerType = kFolderMpkg;
        return true;
    }
    if (suffix == QLatin1String("msi")) {
        m_installerType = kMsi;
        return true;
    }
    return false;
}

QString InstallerInfo::installerTypeStr(InstallerType type)
{
    switch (type) {
    case kFolderPkg:
        return QStringLiteral("folder_pkg");
    case kPkg:
        return QStringLiteral("pkg");
    case kFolderMpkg:
        return QStringLiteral("folder_mpkg");
    case kMsi:
        return QStringLiteral("msi");
    case kFolder:
        return QStringLiteral("folder");
    default:
        return QStringLiteral("unknown");
    }
}

gpb_installer::InstallerInfoList InstallerInfo::getInstallerInfoList() const
{
    gpb_installer::InstallerInfoList list;
    BundleWalk walk;
    appendInfoList(*this, walk, list);
    return list;
}

bool InstallerInfo::requiresReboot() const
{
    BundleWalk walk;
    return requiresRestart(*this, walk);
}

bool InstallerInfo::isInstallerIDInstalled(const gpb_installer::InstallerInfo& info, bool checkVersion)
{
    const QString identifier = QString::fromStdString(info.unique_identifier());
    if (identifier.isEmpty()) {
        DLOG(DEBUG, "Could not check installer because it has no unique identifier");
        return false;
    }
    const QString version = QString::fromStdString(info.version());
    DLOG(TRACE, "Checking installer%1. uid %2%3", checkVersion ? QStringLiteral(" (and version)") : QString(),
         identifier, checkVersion ? QStringLiteral(", and version ") + version : QString());

    QByteArray output;
    BV::Utilities::readProcessOutput(QStringLiteral("/usr/sbin/pkgutil"),
                                     { QStringLiteral("--pkg-info-plist"), identifier }, kPkgutilTimeoutMs, output);
    DLOG(TRACE, "pkgutil returned:\n------%1\n-----\n", QString::fromUtf8(output));

    const PListDocument receipt(output);
    const QVariant pkgid = receipt.value(QStringLiteral("pkgid"));
    const bool installed = pkgid.typeId() == QMetaType::QString && !pkgid.toString().isEmpty();
    if (installed && checkVersion)
        return _isInstalledNewerOrEqualVersion(receipt.value(QStringLiteral("pkg-version")).toString(), version);
    return installed;
}

bool InstallerInfo::_isInstalledNewerOrEqualVersion(const QString& installed, const QString& wanted)
{
    const QStringList installedParts = installed.split(QLatin1Char('.'));
    const QStringList wantedParts = wanted.split(QLatin1Char('.'));
    const qsizetype count = std::max(installedParts.size(), wantedParts.size());
    // A missing part counts as 0, as does a part that is not a number.
    const auto part = [](const QStringList& parts, qsizetype index) -> qulonglong {
        return index < parts.size() ? parts.at(index).toULongLong() : 0;
    };
    for (qsizetype i = 0; i < count; ++i) {
        const qulonglong have = part(installedParts, i);
        const qulonglong want = part(wantedParts, i);
        if (have != want)
            return have > want;
    }
    return true;
}

bool InstallerInfo::isAppInstalled(const QString& productId)
{
    for (const BVIApplication& application : enumerateInstalledProducts(nullptr)) {
        if (application.getProduct_id() == productId)
            return true;
    }
    return false;
}

namespace {

bool isIOSApplication(const QVariantMap& info)
{
    if (info.value(QStringLiteral("LSRequiresIPhoneOS")).toBool())
        return true;
    if (info.value(QStringLiteral("DTPlatformName")).toString() == QLatin1String("iphoneos"))
        return true;
    const QVariant platforms = info.value(QStringLiteral("CFBundleSupportedPlatforms"));
    return platforms.typeId() == QMetaType::QVariantList
        && platforms.toStringList().contains(QStringLiteral("iPhoneOS"));
}

// info: the bundle's "Contents/Info.plist" when the query has read it already.
BVIApplication::EBinary_kind binaryKind(const QString& path, const QVariant& info, const QVariant& architectures)
{
    if (isIOSApplication(info.typeId() == QMetaType::QVariantMap ? info.toMap() : bundleInfoPlist(path)))
        return BVIApplication::EBinary_kind::iOS_iPadOS;
    const int type = architectures.typeId();
    if (type != QMetaType::QStringList && type != QMetaType::QVariantList)
        return BVIApplication::EBinary_kind::Unknown;
    bool intel = false;
    bool appleSilicon = false;
    for (const QString& name : architectures.toStringList()) {
        if (name == QLatin1String("x86_64"))
            intel = true;
        else if (name == QLatin1String("arm64") || name == QLatin1String("arm64e"))
            appleSilicon = true;
    }
    if (intel && appleSilicon)
        return BVIApplication::EBinary_kind::macOS_Universal;
    if (appleSilicon)
        return BVIApplication::EBinary_kind::macOS_Apple_Silicon;
    if (intel)
        return BVIApplication::EBinary_kind::macOS_Intel;
    return BVIApplication::EBinary_kind::Unknown;
}

bool isNumber(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

BVIApplication applicationFromAttributes(const QVariantMap& attributes)
{
    BVIApplication application;
    application.setName(attributes.value(BV::kMDItemFSName).toString());
    application.setVersion(attributes.value(BV::kMDItemVersion).toString());
    const QString path = attributes.value(BV::kMDItemPath).toString();
    application.setPath(path);
    application.setBinary_kind(binaryKind(path, attributes.value(BV::kBundleInfoDictionary),
                                          attributes.value(BV::kMDItemExecutableArchitectures)));
    application.setVendor(attributes.value(BV::kMDItemCopyright).toString());
    application.setProduct_id(attributes.value(BV::kMDItemCFBundleIdentifier).toString());
    if (attributes.contains(BV::kMDItemFSSize)) {
        const QVariant size = attributes.value(BV::kMDItemFSSize);
        if (isNumber(size))
            application.setInstall_size(size.toLongLong());
        else
            DLOG(WARN, "Total logical file size of applicaton \"%1\" is not of type CFNumber", application.getName());
    }
    const QDateTime created = attributes.value(BV::kMDItemFSCreationDate).toDateTime();
    if (created.isValid())
        application.setInstall_date(QDateTime::fromSecsSinceEpoch(created.toSecsSinceEpoch()).date());
    return application;
}

} // namespace

std::vector<BVIApplication> InstallerInfo::enumerateInstalledProducts(const QFutureWatcherBase* watcher)
{
    std::vector<BVIApplication> applications;
    const std::unique_ptr<BV::ApplicationBundleQuery> query = BV::ApplicationBundleQuery::create();
    if (!query) {
        DLOG(FATAL, "Could not create query for searching application bundles");
        return applications;
    }
    if (!query->setSearchScope({ BV::kMDQueryScopeComputer })) {
        DLOG(FATAL, "Error creating the search query scope");
        return applications;
    }
    const BV::ApplicationBundleQuery::CancelCheck cancelled = [watcher] {
        return watcher && watcher->isCanceled();
    };
    if (!query->execute(cancelled)) {
        DLOG(FATAL, "Could not execute query for searching application bundles");
        return applications;
    }
    const qsizetype count = query->resultCount();
    for (qsizetype index = 0; index < count; ++index) {
        if (cancelled())
            break;
        const QVariantMap attributes = query->resultAttributes(index, cancelled);
        // A result whose reading was cut short is left out.
        if (cancelled())
            break;
        applications.push_back(applicationFromAttributes(attributes));
    }
    return applications;
}

QList<QByteArray> extractPackageInfoFromXARFile(const QString& path)
{
    QList<QByteArray> members;
    std::unique_ptr<archive, ArchiveDeleter> handle(archive_read_new());
    if (!handle)
        return members;
    archive_read_support_filter_all(handle.get());
    archive_read_support_format_all(handle.get());
    const QByteArray nativePath = path.toUtf8();
    if (archive_read_open_filename(handle.get(), nativePath.constData(), kArchiveBlockSize) != ARCHIVE_OK)
        return members;

    archive_entry* entry = nullptr;
    qint64 totalLeft = kMaxPackageInfoTotalSize;
    while (archive_read_next_header(handle.get(), &entry) == ARCHIVE_OK) {
        const char* name = archive_entry_pathname(entry);
        if (!name || !std::strstr(name, "PackageInfo"))
            continue;
        QByteArray content;
        const MemberRead read = readMember(handle.get(), entry, path, QString::fromUtf8(name), totalLeft, content);
        if (read == MemberRead::Stop)
            break;
        if (read == MemberRead::Kept) {
            totalLeft -= content.size();
            members.append(std::move(content));
        }
    }
    return members;
}

gpb_installer::InstallerInfoList getInfoListFromPKG(const QString& path)
{
    gpb_installer::InstallerInfoList list;
    for (const QByteArray& member : extractPackageInfoFromXARFile(path)) {
        QXmlStreamReader reader(member);
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement || reader.name() != QLatin1String("pkg-info"))
                continue;
            const QXmlStreamAttributes attributes = reader.attributes();
            gpb_installer::InstallerInfo* entry = list.add_installer_info_list();
            entry->set_unique_identifier(attributes.value(QLatin1String("identifier")).toString().toStdString());
            entry->set_version(attributes.value(QLatin1String("version")).toString().toStdString());
        }
    }
    return list;
}
