#include "platform/MetadataStore.h"

#include "platform/PlatformRoot.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace BV::Platform {

namespace {

std::atomic<MetadataStore*> s_replacement { nullptr };

// Serialises the read-modify-write steps of every store in the process.
std::mutex& storeMutex()
{
    static std::mutex mutex;
    return mutex;
}

QByteArray nativePath(const QString& path)
{
    return QFile::encodeName(path);
}

int lstatPath(const QString& path, struct stat& info)
{
    if (path.isEmpty())
        return ENOENT;
    return ::lstat(nativePath(path).constData(), &info) == 0 ? 0 : errno;
}

// The store's folder of one item. Each item below it has a folder named "+" and the item's
// name (or, for a name too long for that, "#" and the name's SHA-256 in hex); the item's own
// entry and fork are the files "meta" and "rsrc" in it. Neither name can be that of an item's
// folder, so no item name reaches another item's entry or fork.
constexpr qsizetype kMaxNameBytes = 255;

// Appends "/" and the node name of the item name to folder.
void appendNodeName(QString& folder, QStringView name)
{
    folder += QLatin1Char('/');
    // A UTF-16 unit never takes more than three bytes in the file name: short names need no encoding.
    if (name.size() * 3 + 1 <= kMaxNameBytes || QFile::encodeName(name.toString()).size() + 1 <= kMaxNameBytes) {
        folder += QLatin1Char('+');
        folder += name;
        return;
    }
    folder += QLatin1Char('#');
    folder += QString::fromLatin1(
        QCryptographicHash::hash(QFile::encodeName(name.toString()), QCryptographicHash::Sha256).toHex());
}

QString nodeFolderFor(const QString& key)
{
    const QString& root = MetadataStore::rootFolder();
    QString folder;
    // Each name gains "/+"; a hashed name may be longer than the name itself.
    folder.reserve(root.size() + key.size() * 2 + 8);
    folder += root;
    for (const QStringView name : QStringView(key).split(QLatin1Char('/'), Qt::SkipEmptyParts))
        appendNodeName(folder, name);
    return folder;
}

// The entry and the fork, inside the item's folder.
const QString kEntryFile = QStringLiteral("/meta");
const QString kForkFile = QStringLiteral("/rsrc");

QString entryFileFor(const QString& key)
{
    return nodeFolderFor(key) + kEntryFile;
}

QString forkFileFor(const QString& key)
{
    return nodeFolderFor(key) + kForkFile;
}

// Creates the folder and its missing parents with mode 0755.
int makeFolders(const QString& folder)
{
    const QByteArray path = nativePath(QDir::cleanPath(folder));
    for (qsizetype at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path.at(at) != '/')
            continue;
        const QByteArray part = path.left(at);
        if (::mkdir(part.constData(), 0755) != 0 && errno != EEXIST)
            return errno;
    }
    struct stat info {};
    if (::stat(path.constData(), &info) != 0)
        return errno;
    return S_ISDIR(info.st_mode) ? 0 : ENOTDIR;
}

int removeFile(const QString& file)
{
    if (::unlink(nativePath(file).constData()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

int removeTree(const QString& folder)
{
    if (!QFileInfo::exists(folder))
        return 0;
    return QDir(folder).removeRecursively() ? 0 : EIO;
}

// Moves one file or folder of the store; a missing source is no error.
int moveStoreItem(const QString& from, const QString& to)
{
    struct stat info {};
    if (lstatPath(from, info) != 0)
        return 0;
    if (const int error = makeFolders(QFileInfo(to).path()))
        return error;
    return ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0 ? 0 : errno;
}

QString stampText(quint64 value)
{
    return QString::number(value);
}

QJsonObject entryToJson(const QString& key, const struct stat& item, const ItemMetadata& metadata)
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), key);
    object.insert(QStringLiteral("device"), stampText(item.st_dev));
    object.insert(QStringLiteral("inode"), stampText(item.st_ino));
    object.insert(QStringLiteral("bsdFlags"), static_cast<qint64>(metadata.bsdFlags));
    object.insert(QStringLiteral("extensionHidden"), metadata.extensionHidden);
    object.insert(QStringLiteral("finderInfo"), QString::fromLatin1(metadata.finderInfo.toHex()));
    if (metadata.creationDate >= 0)
        object.insert(QStringLiteral("creationDate"), metadata.creationDate);
    if (metadata.isPackage)
        object.insert(QStringLiteral("isPackage"), true);
    if (!metadata.acl.isEmpty()) {
        QJsonArray entries;
        for (const AclEntry& entry : metadata.acl) {
            QJsonObject e;
            e.insert(QStringLiteral("tag"), static_cast<qint64>(entry.tag));
            e.insert(QStringLiteral("qualifier"), entry.qualifier.toString(QUuid::WithoutBraces));
            e.insert(QStringLiteral("permset"), static_cast<qint64>(entry.permset));
            e.insert(QStringLiteral("flagset"), static_cast<qint64>(entry.flagset));
            entries.append(e);
        }
        object.insert(QStringLiteral("acl"), entries);
    }
    return object;
}

quint32 wordFromJson(const QJsonValue& value)
{
    return static_cast<quint32>(value.toInteger(0));
}

// The object held in an entry file (a few hundred bytes), read with plain reads, no file object;
// empty when the file holds none or is over the cap. An entry is written whole and replaced by a
// rename, never changed in place, so a read that returns less than asked has in practice reached
// the end: when what was read is one whole document, nothing more is asked for; otherwise the
// reads go on to the end of the file.
QJsonObject readEntryObject(const QString& entryFile)
{
    const int descriptor = ::open(nativePath(entryFile).constData(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return {};
    constexpr qsizetype kBlock = 4096;
    constexpr qsizetype kMaxEntryBytes = 1024 * 1024;
    QByteArray content;
    qsizetype used = 0;
    for (;;) {
        if (used >= kMaxEntryBytes) {
            ::close(descriptor);
            return {};
        }
        content.resize(used + kBlock);
        const ssize_t got = ::read(descriptor, content.data() + used, size_t(kBlock));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(descriptor);
            return {};
        }
        used += got;
        if (got == kBlock)
            continue;
        content.resize(used);
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(content, &error);
        if (got == 0 || error.error == QJsonParseError::NoError) {
            ::close(descriptor);
            return document.object();
        }
    }
}

// The stored entry of the item, when the entry file holds one written for this very item.
bool readEntry(const QString& entryFile, quint64 device, quint64 inode, ItemMetadata& metadata)
{
    const QJsonObject object = readEntryObject(entryFile);
    if (object.value(QStringLiteral("device")).toString() != stampText(device)
        || object.value(QStringLiteral("inode")).toString() != stampText(inode))
        return false;

    ItemMetadata read;
    read.bsdFlags = wordFromJson(object.value(QStringLiteral("bsdFlags")));
    read.extensionHidden = object.value(QStringLiteral("extensionHidden")).toBool();
    const QByteArray finderInfo
        = QByteArray::fromHex(object.value(QStringLiteral("finderInfo")).toString().toLatin1());
    read.finderInfo.replace(0, qMin<qsizetype>(finderInfo.size(), kFinderInfoSize),
                            finderInfo.left(kFinderInfoSize));
    read.creationDate = object.value(QStringLiteral("creationDate")).toInteger(-1);
    read.isPackage = object.value(QStringLiteral("isPackage")).toBool();
    for (const QJsonValue& value : object.value(QStringLiteral("acl")).toArray()) {
        const QJsonObject e = value.toObject();
        AclEntry entry;
        entry.tag = wordFromJson(e.value(QStringLiteral("tag")));
        entry.qualifier = QUuid::fromString(e.value(QStringLiteral("qualifier")).toString());
        entry.permset = wordFromJson(e.value(QStringLiteral("permset")));
        entry.flagset = wordFromJson(e.value(QStringLiteral("flagset")));
        read.acl.append(entry);
    }
    metadata = read;
    return true;
}

} // namespace

bool ItemMetadata::isDefault() const
{
    return *this == ItemMetadata();
}

MetadataStore::~MetadataStore() = default;

MetadataStore& MetadataStore::current()
{
    if (MetadataStore* replacement = s_replacement.load(std::memory_order_acquire))
        return *replacement;
    static MetadataStore* const store = new MetadataStore;
    return *store;
}

void MetadataStore::setCurrent(MetadataStore* replacement)
{
    s_replacement.store(replacement, std::memory_order_release);
}

const QString& MetadataStore::rootFolder()
{
    // The platform root is read once, so the folder never changes.
    static const QString folder = path(QStringLiteral("/private/var/db/bvcld-metadata"));
    return folder;
}

QString MetadataStore::keyForPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

int MetadataStore::read(const QString& path, ItemMetadata& metadata) const
{
    metadata = ItemMetadata();
    const QString key = keyForPath(path);
    struct stat item {};
    if (const int error = lstatPath(key, item))
        return error;
    std::lock_guard<std::mutex> lock(storeMutex());
    readEntry(entryFileFor(key), item.st_dev, item.st_ino, metadata);
    return 0;
}

void MetadataStore::readWithForkSize(const QString& path, quint64 device, quint64 inode, ItemMetadata& metadata,
                                     qint64& forkSize) const
{
    metadata = ItemMetadata();
    forkSize = -1;
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return;
    const QString folder = nodeFolderFor(key);
    // An item the daemon placed has an entry: it is looked up first, without looking up the
    // item's folder before (when that is missing, both look-ups fail).
    {
        std::lock_guard<std::mutex> lock(storeMutex());
        readEntry(folder + kEntryFile, device, inode, metadata);
    }
    struct stat info {};
    if (lstatPath(folder + kForkFile, info) == 0)
        forkSize = info.st_size;
}

int MetadataStore::update(const QString& path, const std::function<void(ItemMetadata&)>& change)
{
    const QString key = keyForPath(path);
    struct stat item {};
    if (const int error = lstatPath(key, item))
        return error;

    std::lock_guard<std::mutex> lock(storeMutex());
    const QString file = entryFileFor(key);
    ItemMetadata stored;
    readEntry(file, item.st_dev, item.st_ino, stored);
    ItemMetadata changed = stored;
    change(changed);
    changed.finderInfo = changed.finderInfo.leftJustified(kFinderInfoSize, '\0', true);
    if (changed == stored)
        return 0;

    if (changed.isDefault())
        return removeFile(file);
    if (const int error = makeFolders(nodeFolderFor(key)))
        return error;
    return writeEntryFile(file, QJsonDocument(entryToJson(key, item, changed)).toJson(QJsonDocument::Compact));
}

int MetadataStore::move(const QString& from, const QString& to)
{
    const QString fromKey = keyForPath(from);
    const QString toKey = keyForPath(to);
    if (fromKey.isEmpty() || toKey.isEmpty())
        return ENOENT;
    if (fromKey == toKey)
        return 0;

    std::lock_guard<std::mutex> lock(storeMutex());
    int result = 0;
    const auto keep = [&result](int error) {
        if (error && !result)
            result = error;
    };
    keep(removeTree(nodeFolderFor(toKey)));
    keep(moveStoreItem(nodeFolderFor(fromKey), nodeFolderFor(toKey)));

    // The item may have been copied across file systems: stamp the entry with the item at to.
    QFile file(entryFileFor(toKey));
    struct stat item {};
    if (file.open(QIODevice::ReadOnly) && lstatPath(toKey, item) == 0) {
        QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        file.close();
        object.insert(QStringLiteral("path"), toKey);
        object.insert(QStringLiteral("device"), stampText(item.st_dev));
        object.insert(QStringLiteral("inode"), stampText(item.st_ino));
        keep(writeEntryFile(file.fileName(), QJsonDocument(object).toJson(QJsonDocument::Compact)));
    }
    return result;
}

int MetadataStore::remove(const QString& path)
{
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return ENOENT;
    std::lock_guard<std::mutex> lock(storeMutex());
    return removeTree(nodeFolderFor(key));
}

QString MetadataStore::entryPath(const QString& path)
{
    const QString key = keyForPath(path);
    return key.isEmpty() ? QString() : entryFileFor(key);
}

QString MetadataStore::resourceForkPath(const QString& path)
{
    const QString key = keyForPath(path);
    return key.isEmpty() ? QString() : forkFileFor(key);
}

QString MetadataStore::preparedResourceForkPath(const QString& path)
{
    const QString key = keyForPath(path);
    if (key.isEmpty())
        return {};
    const qsizetype slash = key.lastIndexOf(QLatin1Char('/'));
    struct stat parent {};
    const QString parentPath = slash == 0 ? QStringLiteral("/") : key.left(slash);
    if (lstatPath(parentPath, parent) == 0 && S_ISDIR(parent.st_mode))
        makeFolders(nodeFolderFor(key));
    return forkFileFor(key);
}

int MetadataStore::writeEntryFile(const QString& file, const QByteArray& content)
{
    const QByteArray target = nativePath(file);
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 16) + ".tmp";
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;

    int error = 0;
    qsizetype written = 0;
    while (!error && written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, static_cast<size_t>(content.size() - written));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            written += n;
    }
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error)
        ::unlink(temporary.constData());
    return error;
}

} // namespace BV::Platform
