// The catalog file "theCatalog": written whole through a save file, read once at start.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogRecords.h"
#include "QtClient/catalog/CatalogSettings.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <QDataStream>
#include <QSaveFile>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace BV {

namespace {

constexpr qint64 kHeaderSize = sizeof(bvCatalogFileHeader);
constexpr qint64 kInventoryRecordSize = sizeof(bvInventoryRecord);
constexpr qint64 kWorklistRecordSize = sizeof(bvWorklistRecord);
constexpr qint64 kDependencySize = sizeof(ActionDependency);
// A dependency of the older layout: revision id and version only.
constexpr qint64 kOlderDependencySize = 8;

Catalog::SaveFileFactory& saveFileFactory()
{
    static Catalog::SaveFileFactory factory;
    return factory;
}

// Writes all bytes or reports that it could not.
bool writeAll(QSaveFile& file, const void* data, qint64 size)
{
    return file.write(static_cast<const char*>(data), size) == size;
}

// The whole of a regular file; nullopt when nothing opens, something else than a regular file
// is there (a FIFO or a device would block the start or never end) or it does not fit in
// memory. A read error or a file grown meanwhile leaves what came.
std::optional<QByteArray> readRegularFile(const QString& path)
{
    struct stat status {};
    const int in = openRegularFile(path, status);
    if (in < 0)
        return std::nullopt;
    const auto closing = qScopeGuard([in] { ::close(in); });
    QByteArray bytes;
    try {
        readToEnd(in, status.st_size, bytes, status.st_size);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    return bytes;
}

// The catalog file's bytes, taken from the front.
class FileBytes {
public:
    explicit FileBytes(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }

    const QByteArray& bytes() const { return m_bytes; }
    qsizetype& position() { return m_position; }
    qsizetype left() const { return m_bytes.size() - m_position; }
    const char* next() const { return m_bytes.constData() + m_position; }
    void skip(qsizetype size) { m_position += size; }
    // False, taking nothing, when fewer bytes are left.
    bool take(void* data, qsizetype size)
    {
        if (left() < size)
            return false;
        std::memcpy(data, next(), size_t(size));
        m_position += size;
        return true;
    }
    bool takeBigEndian(quint32& value)
    {
        if (!take(&value, sizeof(value)))
            return false;
        value = qFromBigEndian(value);
        return true;
    }

private:
    const QByteArray& m_bytes;
    qsizetype m_position = 0;
};

// The stream tail: the imaging folders as Qt writes a map of quint32 to QString, then the
// software-update fileset ids as a sequence of quint32. A tail that ends before a count word
// counts as absent (empty); a count or length that the bytes left cannot hold is damage.
bool readStreamTail(FileBytes& file, QMap<quint32, QString>& folders, std::unordered_set<quint32>& filesets)
{
    quint32 count = 0;
    if (!file.takeBigEndian(count))
        return true;
    if (count > file.left() / 8)
        return false;
    for (quint32 index = 0; index < count; ++index) {
        quint32 key = 0;
        quint32 length = 0;
        if (!file.takeBigEndian(key) || !file.takeBigEndian(length))
            return false;
        QString value;
        if (length != 0xFFFFFFFF) {
            if (length % 2 != 0 || length > file.left())
                return false;
            value.resize(length / 2);
            qFromBigEndian<char16_t>(file.next(), length / 2, value.data());
            file.skip(length);
            if (value.isNull())
                value = QLatin1String("");
        }
        folders.insert(key, value);
    }

    if (!file.takeBigEndian(count))
        return true;
    if (count > file.left() / 4)
        return false;
    filesets.reserve(count);
    for (quint32 index = 0; index < count; ++index) {
        quint32 value = 0;
        if (!file.takeBigEndian(value))
            return false;
        filesets.insert(value);
    }
    return true;
}

// The revision id of a stored inventory record whose magics both read right in one byte order
// (the test of ntoh_BVInventoryRecord and hasMagics, without converting the other words).
bool storedRevisionId(const char* stored, quint32& revisionId)
{
    quint32 magic = 0;
    quint32 magic2 = 0;
    std::memcpy(&magic, stored + offsetof(bvInventoryRecord, magic), 4);
    std::memcpy(&magic2, stored + offsetof(bvInventoryRecord, magic2), 4);
    std::memcpy(&revisionId, stored + offsetof(bvInventoryRecord, revisionId), 4);
    if (magic == kInventoryRecordMagic && magic2 == kInventoryRecordMagic)
        return true;
    revisionId = qbswap(revisionId);
    return magic == qbswap(kInventoryRecordMagic) && magic2 == qbswap(kInventoryRecordMagic);
}

QString invalidEntryText(const QString& path)
{
    return QStringLiteral("Invalid fileset entry when reading catalog file: %1").arg(path);
}

} // namespace

void Catalog::setSaveFileFactory(SaveFileFactory factory)
{
    saveFileFactory() = std::move(factory);
}

bool Catalog::saveInventoryToCatalog(QSaveFile& file, const Inventory& inventory)
{
    // The records go to the file in one write.
    std::vector<bvInventoryRecord> records(size_t(inventory.size()));
    auto record = records.begin();
    for (const QSharedPointer<FilesetContainer>& container : inventory) {
        record->revisionId = container->catalogKey();
        record->version = container->version();
        record->active = container->isActive() ? 1 : 0;
        record->status = container->status();
        record->statusTime = static_cast<quint32>(container->statusTime());
        record->rebootDeadline = container->rebootDeadline();
        record->filesetId = container->filesetId();
        hton_BVInventoryRecord(*record);
        ++record;
    }
    return records.empty() || writeAll(file, records.data(), qint64(records.size() * sizeof(bvInventoryRecord)));
}

bool Catalog::saveCatalog() const
{
    const QString path = PathTool::catalogFilePath();
    std::unique_ptr<QSaveFile> file = saveFileFactory() ? saveFileFactory()(path) : std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        DLOG(FATAL, "Error opening theCatalog for writing.");
        return false;
    }
    // A record that did not reach the file whole makes the file useless: nothing is committed
    // then, and the previous file stays.
    const auto abandon = [&file] {
        file->cancelWriting();
        return false;
    };

    bvCatalogFileHeader header;
    header.modelNumber() = static_cast<quint32>(_modelNumber);
    _userId.to_2_uint32(header.userIdLow(), header.userIdHigh());
    header.word5() = _headerWord5;
    header.inventoryCount() = static_cast<quint32>(_inventory.size());
    header.words[7] = kInventoryRecordSize;
    header.worklistCount() = static_cast<quint32>(_worklist.size());
    header.words[9] = kWorklistRecordSize;
    header.deferredCount() = static_cast<quint32>(_deferredInventory.size());
    header.failedRequirementsCount() = static_cast<quint32>(_failedRequirementsInventory.size());
    QDataStream stream(file.get());
    stream << header;
    if (stream.status() != QDataStream::Ok)
        return abandon();

    if (!saveInventoryToCatalog(*file, _inventory))
        return abandon();
    DLOG(DEBUG, "Saved %1 inventory records to the disk Catalog", _inventory.size());
    if (!saveInventoryToCatalog(*file, _deferredInventory))
        return abandon();
    DLOG(DEBUG, "Saved %1 deferred inventory records to the disk Catalog", _deferredInventory.size());

    for (const ActionPointer& action : _worklist) {
        bvWorklistRecord record;
        record.time = action->time;
        record.revisionId = action->revisionId;
        record.version = action->version;
        record.type = static_cast<qint16>(action->type);
        record.rebootDeadline = action->rebootDeadline;
        record.dependencyCount = static_cast<quint32>(action->dependencies.size());
        record.filesetId = action->filesetId;
        record.timeslotsLength = static_cast<quint32>(action->allowedTimeslots.size());
        record.associationId = action->associationId;
        hton_BVWorklistRecord(record);
        if (!writeAll(*file, &record, sizeof(record)))
            return abandon();
        for (ActionDependency dependency : action->dependencies) {
            hton_BVActionDependency(dependency);
            if (!writeAll(*file, &dependency, sizeof(dependency)))
                return abandon();
        }
        if (!action->allowedTimeslots.empty()
            && !writeAll(*file, action->allowedTimeslots.data(), qint64(action->allowedTimeslots.size())))
            return abandon();
    }

    stream << _imagingFolders;
    stream << static_cast<quint32>(_softwareUpdateFilesets.size());
    for (quint32 filesetId : _softwareUpdateFilesets)
        stream << filesetId;
    if (stream.status() != QDataStream::Ok)
        return abandon();

    if (!saveInventoryToCatalog(*file, _failedRequirementsInventory))
        return abandon();
    DLOG(DEBUG, "Saved %1 filesets with failed requirements to the disk Catalog", _failedRequirementsInventory.size());

    // The writes may only have filled the buffer: what fails to reach the file fails the save.
    if (!file->flush() || file->error() != QFileDevice::NoError) {
        DLOG(FATAL, "Failed to commit theCatalog file.");
        return abandon();
    }
    // On the temporary file, so the catalog never has another mode.
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                         | QFileDevice::ReadOther);
    if (!file->commit()) {
        DLOG(FATAL, "Failed to commit theCatalog file.");
        return false;
    }
    DLOG(DEBUG, "Saved the catalog (model number: %1).", _modelNumber);
    // The reinstall counters too, not only at exit: a crash or a kill would lose them.
    saveCatalogSettings(*this);
    return true;
}

StoredInventoryRecords Catalog::readInventoryFromCatalog(const QByteArray& bytes, qsizetype& position,
                                                         quint32 count)
{
    if (count > (bytes.size() - position) / kInventoryRecordSize)
        throw std::invalid_argument(invalidEntryText(PathTool::catalogFilePath()).toStdString());
    StoredInventoryRecords records { bytes, position, {} };
    records.ids.reserve(count);
    bool ascending = true;
    const char* stored = bytes.constData() + position;
    for (quint32 index = 0; index < count; ++index, stored += kInventoryRecordSize) {
        quint32 revisionId = 0;
        if (!storedRevisionId(stored, revisionId))
            throw std::invalid_argument(invalidEntryText(PathTool::catalogFilePath()).toStdString());
        ascending = ascending && (index == 0 || records.ids.back() < revisionId);
        records.ids.push_back(revisionId);
    }
    position += qsizetype(count) * kInventoryRecordSize;
    if (ascending)
        return records;

    // Out of order or with a revision twice (the first one wins): the records again, sorted.
    std::vector<quint32> order(count);
    for (quint32 index = 0; index < count; ++index)
        order[index] = index;
    std::stable_sort(order.begin(), order.end(),
                     [&records](quint32 a, quint32 b) { return records.ids[a] < records.ids[b]; });
    order.erase(std::unique(order.begin(), order.end(),
                            [&records](quint32 a, quint32 b) { return records.ids[a] == records.ids[b]; }),
                order.end());
    StoredInventoryRecords sorted;
    sorted.bytes.reserve(qsizetype(order.size()) * kInventoryRecordSize);
    for (quint32 index : order) {
        sorted.bytes.append(records.bytes.constData() + records.offset + qsizetype(index) * kInventoryRecordSize,
                            kInventoryRecordSize);
        sorted.ids.push_back(records.ids[index]);
    }
    return sorted;
}

bool Catalog::readSavedCatalog()
{
    const QString path = PathTool::catalogFilePath();
    // The whole file at once; what follows takes the records from memory.
    const std::optional<QByteArray> read = readRegularFile(path);
    if (!read) {
        DLOG(INFO, "cannot find the catalog file: %1", path);
        return false;
    }
    const QByteArray& bytes = *read;
    FileBytes file(bytes);

    bvCatalogFileHeader header;
    const bool headerComplete = file.take(header.words, kHeaderSize);
    ntoh_BVCatalogFileHeader(header);
    if (!headerComplete || !header.hasMagics()) {
        DLOG(INFO, "Invalid catalog header when reading catalog file: %1", path);
        return false;
    }

    StoredInventoryRecords inventory;
    Inventory deferred;
    Inventory failedRequirements;
    QList<ActionPointer> worklist;
    QMap<quint32, QString> imagingFolders;
    std::unordered_set<quint32> softwareUpdateFilesets;
    // The deferred and failed-requirements sections are few: made at once.
    const auto readMadeInventory = [this, &file](quint32 count) {
        LazyInventory made;
        made.setRecords(readInventoryFromCatalog(file.bytes(), file.position(), count), this);
        return made.all();
    };
    try {
        inventory = readInventoryFromCatalog(bytes, file.position(), header.inventoryCount());
        DLOG(DEBUG, "Read %1 inventory records from the disk Catalog", header.inventoryCount());
        deferred = readMadeInventory(header.deferredCount());
        DLOG(DEBUG, "Read %1 deferred inventory records from the disk Catalog", header.deferredCount());

        if (header.worklistCount() > file.left() / kWorklistRecordSize) {
            DLOG(INFO, "Invalid worklist entry when reading catalog file: %1", path);
            return false;
        }
        worklist.reserve(header.worklistCount());
        for (quint32 index = 0; index < header.worklistCount(); ++index) {
            bvWorklistRecord record;
            const bool complete = file.take(&record, kWorklistRecordSize);
            ntoh_BVWorklistRecord(record);
            if (!complete || !record.hasMagics()) {
                DLOG(INFO, "Invalid worklist entry when reading catalog file: %1", path);
                return false;
            }

            QList<ActionDependency> dependencies;
            if (record.dependencyCount > file.left() / kOlderDependencySize) {
                DLOG(INFO, "Invalid action dependency list in the worklist when reading catalog file %1", path);
                return false;
            }
            dependencies.reserve(record.dependencyCount);
            for (quint32 count = 0; count < record.dependencyCount; ++count) {
                char stored[kDependencySize];
                if (!file.take(stored, kDependencySize)) {
                    DLOG(INFO, "Invalid action dependency list in the worklist when reading catalog file %1", path);
                    return false;
                }
                ActionDependency dependency;
                std::memcpy(&dependency, stored, kDependencySize);
                ntoh_BVActionDependency(dependency);
                // The older layout had no fileset id: its last four bytes are the next record's
                // magic, which the next read must find again.
                const quint32 magic = qToBigEndian(kWorklistRecordMagic);
                if (std::memcmp(stored + 8, &magic, 4) == 0 && std::memcmp(stored, &magic, 4) != 0) {
                    file.skip(-4);
                    dependency.filesetId = dependency.revisionId;
                }
                dependencies.append(dependency);
            }

            std::string timeslots;
            if (record.timeslotsLength > 0) {
                if (record.timeslotsLength > file.left()) {
                    DLOG(INFO, "Invalid action allowed timeslots string in the worklist when reading catalog file %1",
                         path);
                    return false;
                }
                timeslots.assign(file.next(), record.timeslotsLength);
                file.skip(record.timeslotsLength);
            }

            auto action = std::make_shared<ActionContainer>(
                record.time, static_cast<ActionType>(record.type), record.revisionId, record.version,
                record.filesetId, QString(), QString(), dependencies, true, 0, record.associationId, 0,
                std::move(timeslots));
            action->rebootDeadline = record.rebootDeadline;
            worklist.append(action);
        }

        if (!readStreamTail(file, imagingFolders, softwareUpdateFilesets)) {
            DLOG(INFO, "Invalid imaging folders or software update filesets when reading catalog file: %1", path);
            return false;
        }

        failedRequirements = readMadeInventory(header.failedRequirementsCount());
        DLOG(DEBUG, "Read %1 failed requirements records from the disk Catalog", header.failedRequirementsCount());
    } catch (const std::invalid_argument& error) {
        DLOG(INFO, "%1", QString::fromStdString(error.what()));
        return false;
    }

    _modelNumber = static_cast<qint32>(header.modelNumber());
    _userId = ucgid_t::from_2_uint32(header.userIdLow(), header.userIdHigh());
    _headerWord5 = header.word5();
    BVSingleton<StatusServer>::instance()->modelNumber = _modelNumber;
    std::stable_sort(worklist.begin(), worklist.end(), actionContainerLessThan);
    _worklist = worklist;
    _worklistPositionsSize = -1;
    _inventory.setRecords(std::move(inventory), this);
    // A revision waiting for its files is kept in both maps as one container.
    for (auto it = deferred.begin(); it != deferred.end(); ++it) {
        if (_inventory.contains(it.key()))
            it.value() = _inventory.value(it.key());
    }
    _deferredInventory = deferred;
    _failedRequirementsInventory = failedRequirements;
    _imagingFolders = imagingFolders;
    _softwareUpdateFilesets = softwareUpdateFilesets;
    DLOG(DEBUG, "Catalog read (model number: %1).", _modelNumber);
    return true;
}

} // namespace BV
