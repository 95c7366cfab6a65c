// Imaging manifests: the per-machine blocks of the imaging manifest turned into worklist
// entries and machine records, the removal of revisions no longer listed, the imaging manifest
// step of the server exchange, and the mappings the imaging appliance is given.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/TextHelpers.h"
#include "core/http/JsonHelpers.h"
#include "core/transport/FilesetContainerReader.h"
#include "core/transport/UserManifestRecords.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace BV {

namespace {

// Listed and recorded for their machines, but never given actions.
bool isPlaceholderImage(quint32 revisionId)
{
    return revisionId == 198 || revisionId == 199;
}

// The fileset name of a record: exactly the stated number of bytes, UTF-16 big-endian. False
// when the block holds fewer bytes.
bool readRecordName(QDataStream& stream, quint32 length, QString& name)
{
    if (qint64(length) > stream.device()->bytesAvailable())
        return false;
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    if (stream.readRawData(bytes.data(), int(length)) != int(length))
        return false;
    std::vector<ushort> units(length / 2);
    std::memcpy(units.data(), bytes.constData(), units.size() * sizeof(ushort));
    name = fromUTF16BE(units.data(), int(units.size()));
    return true;
}

// A string list in Qt's stream form. Qt's own reader reserves room for the stated count
// first; here a count that the remaining bytes cannot hold (4 bytes at least per text) fails
// the stream instead.
void readStringList(QDataStream& stream, QStringList& list)
{
    list.clear();
    quint32 count = 0;
    stream >> count;
    if (stream.status() != QDataStream::Ok)
        return;
    if (qint64(count) * 4 > stream.device()->bytesAvailable()) {
        stream.setStatus(QDataStream::ReadCorruptData);
        return;
    }
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        QString text;
        stream >> text;
        list.append(text);
    }
}

} // namespace

bool Catalog::processImagingManifestPath(std::unordered_set<quint32>& revisions, const QString& path,
                                         int* modelNumber)
{
    QFile file;
    QString error;
    if (!FilesetContainerFormat::openForReading(file, path, error)) {
        DLOG(FATAL, "Cannot open manifest file for reading: %1", path);
        return false;
    }

    _imagingFilesetsByClient.clear();
    _imagingClients.clear();

    QDataStream in(&file);
    qint32 model = 0;
    in >> model;
    if (modelNumber)
        *modelNumber = model;

    const auto invalid = [&path] {
        DLOG(INFO, "Invalid Imaging Manifest file found (%1)", path);
        BVSingleton<StatusServer>::instance()->setStatusText(tr("Running"));
        return false;
    };
    if (in.status() != QDataStream::Ok)
        return invalid();

    while (!in.atEnd()) {
        QByteArray records;
        in >> records;
        if (in.status() != QDataStream::Ok)
            return invalid();

        QDataStream block(records);
        BVUserManifestHeader header;
        block >> header;
        if (block.status() != QDataStream::Ok || header.magic != kImagingManifestMagic
            || header.trailingMagic != kImagingManifestMagic)
            return invalid();

        const ucgid_t machine = ucgid_t::from_2_uint32(header.clientIdLow, header.clientIdHigh);
        for (quint32 i = 0; i < header.filesetCount; ++i) {
            BVUserManifestFilesetRecord record;
            block >> record;
            QString name;
            if (block.status() != QDataStream::Ok || !readRecordName(block, record.filesetNameLength, name))
                return invalid();

            // Kept in file order for each machine.
            _imagingFilesetsByClient.insert(_imagingFilesetsByClient.upperBound(machine), machine, record.revisionId);
            if (!revisions.insert(record.revisionId).second || isPlaceholderImage(record.revisionId))
                continue;

            const bool critical = record.criticalLevel != 0;
            const QSharedPointer<FilesetContainer> container = _inventory.value(record.revisionId);
            if (container) {
                if (container->version() != record.version)
                    addActionToWorklist(0, std::string(), updateFileset, record.revisionId, record.version,
                                        record.filesetId, critical, name, QString(), {}, 0, 0, true, 0);
                continue;
            }
            addActionToWorklist(0, std::string(), checkRequirements, record.revisionId, record.version,
                                record.filesetId, critical, name, QString(), {}, 0, 0, true, 0);
            addActionToWorklist(record.downloadTime, std::string(), downloadFiles, record.revisionId, record.version,
                                record.filesetId, critical, name, QString(), {}, 0, 0, true, 0);
            addActionToWorklist(record.activateTime, std::string(), activateFiles, record.revisionId, record.version,
                                record.filesetId, critical, name, QString(), {}, 0, 0, true, 0);
        }

        ImagingClientInfo info;
        in >> info.clientName >> info.serialNumber;
        readStringList(in, info.macAddresses);
        in >> info.locked;
        if (in.status() != QDataStream::Ok)
            return invalid();
        _imagingClients.insert(machine, info);
    }
    return true;
}

bool Catalog::processImagingManifestFiles(const QList<QString>& paths)
{
    std::unordered_set<quint32> revisions;
    int model = 0;
    bool namedLikeImagingManifest = false;
    bool freshlyDownloaded = false;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        namedLikeImagingManifest = namedLikeImagingManifest || name.contains(QLatin1String("imagingManifest"))
            || name.contains(QLatin1String("BVIM"));
        freshlyDownloaded = freshlyDownloaded || path == PathTool::imagingManifestPath();
        if (!processImagingManifestPath(revisions, path, &model))
            return false;
    }

    // Revisions no longer listed.
    const Inventory inventory = _inventory;
    for (auto it = inventory.cbegin(); it != inventory.cend(); ++it) {
        if (revisions.count(it.key()) != 0)
            continue;
        const QSharedPointer<FilesetContainer>& container = it.value();
        addActionToWorklist(0, std::string(), deleteFiles, it.key(), 0, container->filesetId(), container->isCritical(),
                            container->name(), container->revisionName(), {}, 0, 0, true, 0);
    }

    // Pending work of revisions no longer listed becomes one deletion per revision.
    QMap<quint32, ActionPointer> deletions;
    const QList<ActionPointer> snapshot = _worklist;
    for (const ActionPointer& action : snapshot) {
        const bool pendingWork = action->type == downloadFiles || action->type == activateFiles
            || action->type == updateFileset || action->type == updateFilesetDependencies;
        if (!pendingWork || revisions.count(action->revisionId) != 0)
            continue;
        removeActionFromWorklist(action);
        if (!deletions.contains(action->revisionId))
            deletions.insert(action->revisionId,
                             std::make_shared<ActionContainer>(0, deleteFiles, action->revisionId, action->version,
                                                               action->filesetId, action->name, action->revisionName,
                                                               QList<ActionDependency>(), true, 0, 0, 0,
                                                               std::string()));
    }
    for (const ActionPointer& deletion : std::as_const(deletions))
        _addActionToWorklist(deletion);
    std::sort(_worklist.begin(), _worklist.end(), actionContainerLessThan);

    saveCatalog();

    if (namedLikeImagingManifest && freshlyDownloaded) {
        _modelNumber = model;
        emit newModelNumber(_modelNumber);
        FileSystem::moveFileAndOverwrite(PathTool::imagingManifestPath(),
                                         PathTool::existingImagingManifestPathForModelNumber(quint32(model)));
    }
    BVSingleton<StatusServer>::instance()->setStatusText(ControllerServices::runningStatusString());
    if (_modelNumber > 2)
        deleteObsoleteImagingManifests(_modelNumber - 2);
    return true;
}

bool Catalog::downloadImagingManifestFile()
{
    if (_userId == ucgid_t(0)) {
        setConnected(false);
        return false;
    }
    BVSingleton<StatusServer>::instance()->setStatusText(tr("Downloading Imaging Manifest"));
    const QString path = PathTool::imagingManifestPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (_serverConnection->downloadManifestFileDirectlyFromServer(path, _userId, 'I', 0) != 0) {
        setConnected(false);
        return false;
    }
    return true;
}

bool Catalog::checkImagingManifest()
{
    if (!downloadImagingManifestFile()) {
        DLOG(DEBUG, "Did not get imaging manifest from server, doing nothing");
        return false;
    }
    if (!_connected)
        return false;
    if (!processImagingManifestFiles({ PathTool::imagingManifestPath() })) {
        setConnected(false);
        DLOG(FATAL, "[%1] Could not process manifest file, disconnecting", "checkForNewModel");
        return false;
    }
    setTotalDownloadsAndActivationsInManifest();
    return true;
}

QByteArray Catalog::imagingMappingsJson() const
{
    struct Mapping {
        ucgid_t machine;
        quint32 imageRevision = 0;
        quint32 filesetId = 0;
        QList<quint32> drivers;
    };
    QMap<ucgid_t, Mapping> mappings;
    for (auto it = _imagingFilesetsByClient.cbegin(); it != _imagingFilesetsByClient.cend(); ++it) {
        const ucgid_t machine = it.key();
        const quint32 revision = it.value();
        const auto client = _imagingClients.constFind(machine);
        if (client != _imagingClients.cend() && client->locked) {
            DLOG(TRACE, "Client %1 is locked, not creating mapping.", machine);
            continue;
        }
        const QSharedPointer<FilesetContainer> container = _inventory.value(revision);
        if (!container) {
            if (isPlaceholderImage(revision)) {
                Mapping& mapping = mappings[machine];
                mapping.machine = machine;
                mapping.imageRevision = revision;
            }
            continue;
        }
        Mapping& mapping = mappings[machine];
        mapping.machine = machine;
        mapping.filesetId = container->filesetId();
        DLOG(DEBUG, "Adding imaging fileset: %1 to device %2", mapping.filesetId, machine);
        // The properties are read first: a container read from the catalog file has none yet.
        if (FilesetPropertyTools::isWindowsDriverFileset(container->properties()))
            mapping.drivers.append(revision);
        else
            mapping.imageRevision = revision;
    }

    QVariantList associations;
    for (const Mapping& mapping : std::as_const(mappings)) {
        const ImagingClientInfo client = _imagingClients.value(mapping.machine);
        if (client.serialNumber.isEmpty() && client.macAddresses.isEmpty()) {
            DLOG(FATAL, "Can't provide imaging details for client %1.", client.clientName);
            continue;
        }
        QStringList macAddresses = client.macAddresses;
        macAddresses.removeDuplicates();
        QVariantMap association {
            // An integer in the JSON text, exact for every id of 63 bits.
            { QStringLiteral("client_id"), QVariant::fromValue(qint64(mapping.machine.value())) },
            { QStringLiteral("client_name"), client.clientName },
            { QStringLiteral("serial"), client.serialNumber },
            { QStringLiteral("mac_addresses"), macAddresses },
        };
        if (isPlaceholderImage(mapping.imageRevision)) {
            association.insert(QStringLiteral("image_path"), QStringLiteral("@"));
        } else {
            QStringList drivers;
            for (quint32 driver : mapping.drivers)
                drivers.append(_imagingFolders.value(driver));
            association.insert(QStringLiteral("image_path"), _imagingFolders.value(mapping.imageRevision));
            association.insert(QStringLiteral("fs_id"), mapping.filesetId);
            association.insert(QStringLiteral("drivers"), drivers);
        }
        associations.append(association);
    }

    QString host;
    qint32 port = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        const PrefManager* prefs = BVSingleton<PrefManager>::instance();
        host = prefs->server.value;
        port = prefs->primaryPort;
    }
    const QVariantMap mappingsObject {
        { QStringLiteral("associations"), associations },
        { QStringLiteral("bvxserver"),
          QVariantMap { { QStringLiteral("host"), host }, { QStringLiteral("port"), port + 1 } } },
    };
    return jsonSerialize(mappingsObject);
}

} // namespace BV
