#include "core/software/ApplicationBundleQuery.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/filesystem/FolderHandle.h"
#include "core/plist/PListDocument.h"
#include "core/software/MachOArchitectures.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <mutex>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace BV {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

ApplicationBundleQuery::Factory& installedFactory()
{
    static ApplicationBundleQuery::Factory factory;
    return factory;
}

bool isCancelled(const ApplicationBundleQuery::CancelCheck& cancelled)
{
    return cancelled && cancelled();
}

bool isBundleName(const QString& name)
{
    return name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive) && name.size() > 4;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Folders nested deeper below a search folder or a bundle are not searched; no installed
// application comes near.
constexpr int kMaxFolderDepth = 128;

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// The folders among the entries of the open folder, in name order.
std::vector<std::pair<QString, QByteArray>> subfolders(int folder)
{
    std::vector<std::pair<QString, QByteArray>> found;
    for (FolderEntry& entry : folderEntries(folder)) {
        if (isFolderEntry(folder, entry))
            found.emplace_back(QFile::decodeName(entry.name), std::move(entry.name));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return found;
}

} // namespace

// A bundle found below one of the search folders: its path and its path below that folder.
struct ApplicationBundleFinder::Bundle {
    std::size_t scope = 0;
    QString path;
    QByteArray below;
};

namespace {

using Bundle = ApplicationBundleFinder::Bundle;

// Depth first, in name order, through folder handles; false when cancelled.
bool collectBundles(int folder, const QString& path, const QByteArray& below, std::size_t scope, int depth,
                    std::vector<Bundle>& bundles, const ApplicationBundleQuery::CancelCheck& cancelled)
{
    if (isCancelled(cancelled))
        return false;
    for (const auto& [name, native] : subfolders(folder)) {
        const QString entryPath = joined(path, name);
        const QByteArray entryBelow = below.isEmpty() ? native : below + '/' + native;
        if (isBundleName(name)) {
            bundles.push_back({ scope, entryPath, entryBelow });
            continue;
        }
        if (depth >= kMaxFolderDepth)
            continue;
        const int entry = ::openat(folder, native.constData(), kFolderFlags);
        if (entry < 0)
            continue;
        const bool complete = collectBundles(entry, entryPath, entryBelow, scope, depth + 1, bundles, cancelled);
        ::close(entry);
        if (!complete)
            return false;
    }
    return true;
}

// The sum of the sizes of the regular files below the open folder, links not followed; empty
// when cancelled.
std::optional<qint64> folderSize(int folder, int depth, const ApplicationBundleQuery::CancelCheck& cancelled)
{
    qint64 total = 0;
    for (const FolderEntry& entry : folderEntries(folder)) {
        if (isCancelled(cancelled))
            return std::nullopt;
        if (isFolderEntry(folder, entry)) {
            const int below = depth < kMaxFolderDepth ? ::openat(folder, entry.name.constData(), kFolderFlags) : -1;
            if (below < 0)
                continue;
            const std::optional<qint64> size = folderSize(below, depth + 1, cancelled);
            ::close(below);
            if (!size)
                return std::nullopt;
            total += *size;
        } else if (entry.type == DT_REG || entry.type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(folder, entry.name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
                total += info.st_size;
        }
    }
    return total;
}

// The bundle where the search found it: below its search folder, no link followed on the way.
int openBundle(int scope, const QByteArray& below)
{
    struct open_how how {};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
    const char* path = below.isEmpty() ? "." : below.constData();
    return static_cast<int>(::syscall(SYS_openat2, scope, path, &how, sizeof how));
}

void closeScopes(std::vector<int>& scopes)
{
    for (const int scope : scopes)
        ::close(scope);
    scopes.clear();
}

void insertText(QVariantMap& attributes, const QString& name, const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        attributes.insert(name, value);
}

} // namespace

ApplicationBundleQuery::~ApplicationBundleQuery() = default;

ApplicationBundleFinder::ApplicationBundleFinder() = default;

ApplicationBundleFinder::~ApplicationBundleFinder()
{
    closeScopes(m_scopes);
}

std::unique_ptr<ApplicationBundleQuery> ApplicationBundleQuery::create()
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = installedFactory();
    }
    if (factory)
        return factory();
    return std::make_unique<ApplicationBundleFinder>();
}

void ApplicationBundleQuery::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    installedFactory() = std::move(factory);
}

QStringList ApplicationBundleFinder::computerScopeFolders()
{
    QStringList folders = {
        Platform::path(QStringLiteral("/Applications")),
        Platform::path(QStringLiteral("/System/Applications")),
    };
    const QString users = Platform::path(QStringLiteral("/Users"));
    const QStringList homes = QDir(users).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    for (const QString& home : homes)
        folders.append(QDir(users).filePath(home + QStringLiteral("/Applications")));
    return folders;
}

bool ApplicationBundleFinder::setSearchScope(const QStringList& scopes)
{
    if (scopes.isEmpty())
        return false;
    QStringList folders;
    for (const QString& scope : scopes) {
        if (scope == kMDQueryScopeComputer)
            folders.append(computerScopeFolders());
        else if (QDir::isAbsolutePath(scope))
            folders.append(QDir::cleanPath(scope));
        else
            return false;
    }
    m_folders = folders;
    return true;
}

bool ApplicationBundleFinder::execute(const CancelCheck& cancelled)
{
    closeScopes(m_scopes);
    m_bundles.clear();
    for (const QString& folder : std::as_const(m_folders)) {
        // The search folder itself is taken as it is, a link included.
        const int scope = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (scope < 0)
            continue;
        m_scopes.push_back(scope);
        const std::size_t index = m_scopes.size() - 1;
        if (isBundleName(folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1)))
            m_bundles.push_back({ index, folder, QByteArray() });
        else if (!collectBundles(scope, folder, QByteArray(), index, 1, m_bundles, cancelled))
            break;
    }
    return true;
}

qsizetype ApplicationBundleFinder::resultCount() const
{
    return qsizetype(m_bundles.size());
}

QVariantMap ApplicationBundleFinder::resultAttributes(qsizetype index, const CancelCheck& cancelled) const
{
    QVariantMap attributes;
    if (index < 0 || index >= resultCount())
        return attributes;
    const Bundle& bundle = m_bundles[std::size_t(index)];
    const QString& path = bundle.path;
    attributes.insert(kMDItemFSName, path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
    attributes.insert(kMDItemPath, path);

    const PListDocument info = PListDocument::fromPath(path + QStringLiteral("/Contents/Info.plist"), false);
    insertText(attributes, kMDItemVersion, info.value(QStringLiteral("CFBundleShortVersionString")));
    insertText(attributes, kMDItemCopyright, info.value(QStringLiteral("NSHumanReadableCopyright")));
    insertText(attributes, kMDItemCFBundleIdentifier, info.value(QStringLiteral("CFBundleIdentifier")));
    attributes.insert(kBundleInfoDictionary, QVariantMap(info));

    const QString executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
    // The name must stay inside the bundle's executable folder.
    if (!executable.isEmpty() && !executable.contains(QLatin1Char('/')) && executable != QLatin1String("..")) {
        if (const std::optional<QStringList> architectures
            = machOArchitectures(path + QStringLiteral("/Contents/MacOS/") + executable))
            attributes.insert(kMDItemExecutableArchitectures, *architectures);
    }

    // A bundle that is gone, or no longer where it was found, holds nothing.
    const int folder = openBundle(m_scopes[bundle.scope], bundle.below);
    const std::optional<qint64> size = folder < 0 ? std::optional<qint64>(0) : folderSize(folder, 1, cancelled);
    if (folder >= 0)
        ::close(folder);
    if (size)
        attributes.insert(kMDItemFSSize, *size);

    BVFileMetadata metadata(path);
    metadata.readBasicData();
    if (metadata.creationDate != 0)
        attributes.insert(kMDItemFSCreationDate, QDateTime::fromSecsSinceEpoch(metadata.creationDate, Qt::UTC));
    return attributes;
}

} // namespace BV
