#include "core/software/ApplicationBundleQuery.h"

#include "core/filesystem/BVFileMetadata.h"
#include "core/plist/PListDocument.h"
#include "core/software/MachOArchitectures.h"
#include "platform/PlatformRoot.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <mutex>
#include <optional>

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

// Depth first, in name order; false when cancelled.
bool collectBundles(const QString& folder, QStringList& bundles, const ApplicationBundleQuery::CancelCheck& cancelled)
{
    if (isCancelled(cancelled))
        return false;
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink())
            continue;
        if (isBundleName(entry.fileName()))
            bundles.append(entry.absoluteFilePath());
        else if (!collectBundles(entry.absoluteFilePath(), bundles, cancelled))
            return false;
    }
    return true;
}

// The sum of the sizes of the files below the folder, links not followed; empty when cancelled.
std::optional<qint64> folderSize(const QString& folder, const ApplicationBundleQuery::CancelCheck& cancelled)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (isCancelled(cancelled))
            return std::nullopt;
        it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isSymLink())
            total += info.size();
    }
    return total;
}

void insertText(QVariantMap& attributes, const QString& name, const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        attributes.insert(name, value);
}

} // namespace

ApplicationBundleQuery::~ApplicationBundleQuery() = default;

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
    m_bundles.clear();
    for (const QString& folder : std::as_const(m_folders)) {
        const QFileInfo info(folder);
        if (!info.isDir())
            continue;
        if (isBundleName(info.fileName()))
            m_bundles.append(info.absoluteFilePath());
        else if (!collectBundles(info.absoluteFilePath(), m_bundles, cancelled))
            break;
    }
    return true;
}

qsizetype ApplicationBundleFinder::resultCount() const
{
    return m_bundles.size();
}

QVariantMap ApplicationBundleFinder::resultAttributes(qsizetype index, const CancelCheck& cancelled) const
{
    QVariantMap attributes;
    if (index < 0 || index >= m_bundles.size())
        return attributes;
    const QString path = m_bundles.at(index);
    attributes.insert(kMDItemFSName, QFileInfo(path).fileName());
    attributes.insert(kMDItemPath, path);

    const PListDocument info = PListDocument::fromPath(path + QStringLiteral("/Contents/Info.plist"), false);
    insertText(attributes, kMDItemVersion, info.value(QStringLiteral("CFBundleShortVersionString")));
    insertText(attributes, kMDItemCopyright, info.value(QStringLiteral("NSHumanReadableCopyright")));
    insertText(attributes, kMDItemCFBundleIdentifier, info.value(QStringLiteral("CFBundleIdentifier")));

    const QString executable = info.value(QStringLiteral("CFBundleExecutable")).toString();
    // The name must stay inside the bundle's executable folder.
    if (!executable.isEmpty() && !executable.contains(QLatin1Char('/')) && executable != QLatin1String("..")) {
        const QString executablePath = path + QStringLiteral("/Contents/MacOS/") + executable;
        if (QFileInfo(executablePath).isFile())
            attributes.insert(kMDItemExecutableArchitectures, machOArchitectures(executablePath));
    }

    if (const std::optional<qint64> size = folderSize(path, cancelled))
        attributes.insert(kMDItemFSSize, *size);

    BVFileMetadata metadata(path);
    metadata.readBasicData();
    if (metadata.creationDate != 0)
        attributes.insert(kMDItemFSCreationDate, QDateTime::fromSecsSinceEpoch(metadata.creationDate));
    return attributes;
}

} // namespace BV
