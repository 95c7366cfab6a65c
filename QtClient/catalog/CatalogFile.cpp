// The catalog file "theCatalog": written whole through a save file, read once at start.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogRecords.h"
#include "QtClient/catalog/CatalogSettings.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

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

qint64 bytesLeft(const QFile& file)
{
    return file.size() - file.pos();
}

// Writes all bytes or reports that it could not.
bool writeAll(QSaveFile& file, const void* data, qint64 size)
{
    return file.write(static_cast<const char*>(data), size) == size;
}

bool readAll(QFile& file, void* data, qint64 size)
{
    return file.read(static_cast<char*>(data), size) == size;
}

bool readBigEndian(QFile& file, quint32& value)
{
    if (!readAll(file, &value, sizeof(value)))
        return false;
    value = qFromBigEndian(value);
    return true;
}

// The stream tail: the imaging folders as Qt writes a map of quint32 to QString, then the
// software-update fileset ids as a sequence of quint32. A tail that ends before a count word
// counts as absent (empty); a count or length that the bytes left cannot hold is damage.
bool readStreamTail(QFile& file, QMap<quint32, QString>& folders, std::unordered_set<quint32>& filesets)
{
    quint32 count = 0;
    if (bytesLeft(file) < 4 || !readBigEndian(file, count))
        return true;
    if (count > bytesLeft(file) / 8)
        return false;
    for (quint32 index = 0; index < count; ++index) {
        quint32 key = 0;
        quint32 length = 0;
        if (!readBigEndian(file, key) || !readBigEndian(file, length))
            return false;
        QString value;
        if (length != 0xFFFFFFFF) {
            if (length % 2 != 0 || length > bytesLeft(file))
                return false;
            const QByteArray bytes = file.read(length);
            if (bytes.size() != qsizetype(length))
                return false;
            value.resize(length / 2);
            qFromBigEndian<char16_t>(bytes.constData(), length / 2, value.data());
            if (value.isNull())
                value = QLatin1String("");
        }
        folders.insert(key, value);
    }

    if (bytesLeft(file) < 4 || !readBigEndian(file, count))
        return true;
    if (count > bytesLeft(file) / 4)
        return false;
    for (quint32 index = 0; index < count; ++index) {
        quint32 value = 0;
        if (!readBigEndian(file, value))
            return false;
        filesets.insert(value);
    }
    return true;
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

Catalog::Inventory Catalog::readInventoryFromCatalog(QFile& file, qint64& bytesRead, quint32 count, Catalog* catalog)
{
    Inventory inventory;
    if (count > bytesLeft(file) / kInventoryRecordSize)
        throw std::invalid_argument(invalidEntryText(PathTool::catalogFilePath()).toStdString());
    // The whole section in one read; the count is bounded by the bytes left.
    std::vector<bvInventoryRecord> records(count);
    const qint64 got = std::max<qint64>(
        file.read(reinterpret_cast<char*>(records.data()), qint64(count) * kInventoryRecordSize), 0);
    for (quint32 index = 0; index < count; ++index) {
        bvInventoryRecord& record = records[index];
        bytesRead = std::clamp<qint64>(got - qint64(index) * kInventoryRecordSize, 0, kInventoryRecordSize);
        ntoh_BVInventoryRecord(record);
        if (bytesRead != kInventoryRecordSize || !record.hasMagics())
            throw std::invalid_argument(invalidEntryText(PathTool::catalogFilePath()).toStdString());
        // The file keeps the records in ascending order: those go at the end without a search.
        const bool last = inventory.isEmpty() || inventory.lastKey() < record.revisionId;
        if (!last && inventory.contains(record.revisionId))
            continue;
        auto container = QSharedPointer<FilesetContainer>::create(catalog, record.revisionId, record.version,
                                                                  record.filesetId, QString(), QString(),
                                                                  record.status, long(record.statusTime));
        container->setRebootDeadline(record.rebootDeadline);
        container->setActiveFlag(record.active != 0 || container->isActive());
        if (last)
            inventory.insert(inventory.cend(), record.revisionId, container);
        else
            inventory.insert(record.revisionId, container);
    }
    return inventory;
}

bool Catalog::readSavedCatalog()
{
    const QString path = PathTool::catalogFilePath();
    QFile file(path);
    // Only a regular file: a FIFO or a device would block the start or never end.
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        DLOG(INFO, "cannot find the catalog file: %1", path);
        return false;
    }

    bvCatalogFileHeader header;
    const bool headerComplete = readAll(file, header.words, kHeaderSize);
    ntoh_BVCatalogFileHeader(header);
    if (!headerComplete || !header.hasMagics()) {
        DLOG(INFO, "Invalid catalog header when reading catalog file: %1", path);
        return false;
    }

    Inventory inventory;
    Inventory deferred;
    Inventory failedRequirements;
    QList<ActionPointer> worklist;
    QMap<quint32, QString> imagingFolders;
    std::unordered_set<quint32> softwareUpdateFilesets;
    try {
        qint64 bytesRead = 0;
        inventory = readInventoryFromCatalog(file, bytesRead, header.inventoryCount(), this);
        DLOG(DEBUG, "Read %1 inventory records from the disk Catalog", header.inventoryCount());
        deferred = readInventoryFromCatalog(file, bytesRead, header.deferredCount(), this);
        DLOG(DEBUG, "Read %1 deferred inventory records from the disk Catalog", header.deferredCount());

        if (header.worklistCount() > bytesLeft(file) / kWorklistRecordSize) {
            DLOG(INFO, "Invalid worklist entry when reading catalog file: %1", path);
            return false;
        }
        for (quint32 index = 0; index < header.worklistCount(); ++index) {
            bvWorklistRecord record;
            const bool complete = readAll(file, &record, kWorklistRecordSize);
            ntoh_BVWorklistRecord(record);
            if (!complete || !record.hasMagics()) {
                DLOG(INFO, "Invalid worklist entry when reading catalog file: %1", path);
                return false;
            }

            QList<ActionDependency> dependencies;
            if (record.dependencyCount > bytesLeft(file) / kOlderDependencySize) {
                DLOG(INFO, "Invalid action dependency list in the worklist when reading catalog file %1", path);
                return false;
            }
            for (quint32 count = 0; count < record.dependencyCount; ++count) {
                char stored[kDependencySize];
                if (!readAll(file, stored, kDependencySize)) {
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
                    file.seek(file.pos() - 4);
                    dependency.filesetId = dependency.revisionId;
                }
                dependencies.append(dependency);
            }

            std::string timeslots;
            if (record.timeslotsLength > 0) {
                const QByteArray bytes = record.timeslotsLength <= bytesLeft(file) ? file.read(record.timeslotsLength)
                                                                                     : QByteArray();
                if (bytes.size() != qsizetype(record.timeslotsLength)) {
                    DLOG(INFO, "Invalid action allowed timeslots string in the worklist when reading catalog file %1",
                         path);
                    return false;
                }
                timeslots = bytes.toStdString();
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

        failedRequirements = readInventoryFromCatalog(file, bytesRead, header.failedRequirementsCount(), this);
        DLOG(DEBUG, "Read %1 failed requirements records from the disk Catalog", header.failedRequirementsCount());
    } catch (const std::invalid_argument& error) {
        DLOG(INFO, "%1", QString::fromStdString(error.what()));
        return false;
    }
    file.close();

    _modelNumber = static_cast<qint32>(header.modelNumber());
    _userId = ucgid_t::from_2_uint32(header.userIdLow(), header.userIdHigh());
    _headerWord5 = header.word5();
    BVSingleton<StatusServer>::instance()->modelNumber = _modelNumber;
    std::stable_sort(worklist.begin(), worklist.end(), actionContainerLessThan);
    _worklist = worklist;
    _worklistPositionsSize = -1;
    _inventory = inventory;
    // A revision waiting for its files is kept in both maps as one container.
    for (auto it = deferred.begin(); it != deferred.end(); ++it) {
        if (const QSharedPointer<FilesetContainer> same = inventory.value(it.key()))
            it.value() = same;
    }
    _deferredInventory = deferred;
    _failedRequirementsInventory = failedRequirements;
    _imagingFolders = imagingFolders;
    _softwareUpdateFilesets = softwareUpdateFilesets;
    DLOG(DEBUG, "Catalog read (model number: %1).", _modelNumber);
    return true;
}

} // namespace BV
