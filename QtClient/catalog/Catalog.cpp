#include "QtClient/catalog/Catalog.h"
#include "QtClient/catalog/CatalogSettings.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"
#include "core/net/ClientSecurity.h"
#include "core/transport/GPBUtilities.h"

#include <QSet>
#include <QSettings>
#include <QtDebug>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <utility>

namespace BV {

namespace {

// The current time of the catalog, seconds since 1970.
quint32 nowSeconds()
{
    return static_cast<quint32>(unitTestCurrentTime());
}

// A settings key holding a decimal revision id; 0 when it is not a 32-bit unsigned number.
quint32 revisionFromKey(const QString& key)
{
    bool ok = false;
    const uint value = key.toUInt(&ok);
    return ok ? value : 0;
}

// A settings value holding a list; a store that keeps a one-element list as its element gives
// that element back, which counts as a one-element list.
QVariantList listValue(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString || value.typeId() == QMetaType::QByteArray)
        return value.toString().isEmpty() ? QVariantList() : QVariantList { value };
    return value.toList();
}

// Puts the value into the store unless it already holds exactly this value; whether it did.
bool putSetting(QSettings& settings, const QString& key, const QVariant& value)
{
    if (settings.contains(key) && settings.value(key) == value)
        return false;
    settings.setValue(key, value);
    return true;
}

// Puts the values and writes the store once, only when one of them changed: each write replaces
// the whole file and flushes it to disk.
void storeSettings(QSettings& settings, std::initializer_list<std::pair<QString, QVariant>> values)
{
    // Takes in a change made by someone else since the last sync, a removed file included.
    settings.sync();
    bool changed = false;
    for (const auto& [key, value] : values)
        changed = putSetting(settings, key, value) || changed;
    if (changed)
        settings.sync();
}

QVariant scriptStatusSetting(const QMap<quint32, QList<gpb_client::FilesetScriptStatus>>& scriptStatus)
{
    QVariantMap stored;
    for (auto it = scriptStatus.cbegin(); it != scriptStatus.cend(); ++it) {
        QVariantList statuses;
        for (const gpb_client::FilesetScriptStatus& status : it.value())
            statuses.append(GPBUtilities::convertToByteArray(status));
        stored.insert(QString::number(it.key()), statuses);
    }
    return stored;
}

QVariant installedViaKioskSetting(const std::unordered_set<quint32>& installed)
{
    QVariantList revisions;
    for (quint32 revisionId : installed)
        revisions.append(revisionId);
    return revisions;
}

QVariant reinstallCountersSetting(const QMap<quint32, quint32>& counters)
{
    QVariantMap stored;
    for (auto it = counters.cbegin(); it != counters.cend(); ++it)
        stored.insert(QString::number(it.key()), static_cast<int>(it.value()));
    return stored;
}

} // namespace

const QString Catalog::kSettingsApplication = QStringLiteral("Client");
const QString Catalog::kScriptStatusKey = QStringLiteral("ScriptStatus");
const QString Catalog::kFilesetsInstalledViaKioskKey = QStringLiteral("FilesetsInstalledViaKiosk");
const QString Catalog::kFilesetReinstallCountersKey = QStringLiteral("FilesetReinstallCounters");

bool Catalog::isInventoryOnlyMode()
{
    std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return BVSingleton<PrefManager>::instance()->managementMode == BVIClient::EManagement_mode::Inventory_only;
}

Catalog* Catalog::instance()
{
    return BVSingleton<Catalog>::instance();
}

Catalog::Catalog(bool startKioskServer)
    : _startTime(nowSeconds())
    , _kioskServer(this)
{
    _serverConnection = new ServerConnection(this);
    _settings = Utilities::localSettings(QSettings::SystemScope, DEFAULT_ORGANIZATION_NAME, kSettingsApplication);

    if (!client::ConnectionNeighbours::registered())
        client::ConnectionNeighbours::setRegistered(this);
    if (!FilesetNeighbours::registered())
        FilesetNeighbours::setRegistered(this);
    if (!LocalServerNeighbours::registered())
        LocalServerNeighbours::setRegistered(this);
    if (!ProcessingSteps::registered())
        ProcessingSteps::setRegistered(this);
    // The identity counts the catalog as not connected while it enrols or takes a new
    // certificate; it may ask from the bus's thread.
    ClientSecurity::setDisconnectHook(
        [this] { QMetaObject::invokeMethod(this, [this] { setConnected(false); }, Qt::AutoConnection); });

    loadInfoAboutFilesetsInstalledViaKiosk();
    loadScriptStatus();
    readReinstallCounters();

    setupCatalog();
    // A verification run from the command line serves no local clients.
    bool verifyOnly = false;
    {
        std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
        verifyOnly = BVSingleton<PrefManager>::instance()->verifyOnly;
    }
    if (startKioskServer && !verifyOnly)
        _kioskServer.startServer();

    StatusServer* status = BVSingleton<StatusServer>::instance();
    connect(this, &Catalog::connected, status, &StatusServer::setConnectedToServer);
    connect(this, &Catalog::updatesFound, status, &StatusServer::setUpdatesFound);
    connect(this, &Catalog::newModelNumber, status, &StatusServer::setLastModelNumber);
    connect(_serverConnection, &ServerConnection::serverContacted, status,
            &StatusServer::refreshLastSuccessfulConnection);
    connect(_serverConnection, &ServerConnection::serverConnectionAttempted, status,
            &StatusServer::refreshLastConnectionAttempt);
    connect(_serverConnection, &ServerConnection::connectionLost, this, &Catalog::resetConnection);
}

Catalog::~Catalog()
{
    try {
        writeReinstallCounters();
    } catch (const std::exception&) {
        qWarning("CATASTROPHIC FAILURE in ~Catalog");
    } catch (...) {
        qWarning("CATASTROPHIC FAILURE in ~Catalog");
    }
    _settings.reset();
    ClientSecurity::setDisconnectHook({});
    if (client::ConnectionNeighbours::registered() == this)
        client::ConnectionNeighbours::setRegistered(nullptr);
    if (FilesetNeighbours::registered() == this)
        FilesetNeighbours::setRegistered(nullptr);
    if (LocalServerNeighbours::registered() == this)
        LocalServerNeighbours::setRegistered(nullptr);
    if (ProcessingSteps::registered() == this)
        ProcessingSteps::setRegistered(nullptr);
}

bool Catalog::allowedUserDataCollection() const
{
    return _serverConnection && _serverConnection->allowedUserDataCollection();
}

void Catalog::resetGuiProgress()
{
    // Changes inside one percent are not passed on.
    KioskServerController& controller = _kioskServer.controller();
    if (qRound(controller.currentProgress() * 100) != 0)
        controller.setCurrentProgress(0);
}

void Catalog::initServer(bool imagingMode, int lastModelNumber, msg::MessagingControllerBase* bus)
{
    _serverConnection->initServer(imagingMode, lastModelNumber, bus);
}

bool Catalog::isArchived() const
{
    return _serverConnection->archived();
}

bool Catalog::archived() const
{
    return _serverConnection->archived();
}

ucgid_t Catalog::userId() const
{
    return _serverConnection->userId();
}

bool Catalog::isBlocked() const
{
    return _serverConnection->blocked();
}

bool Catalog::isRequestInFlight() const
{
    return _serverConnection->busy();
}

void Catalog::setupCatalog()
{
    // A missing or damaged file leaves the catalog empty; the next save replaces it.
    readSavedCatalog();
    KioskServerController* controller = &_kioskServer.controller();
    connect(this, &Catalog::filesetStatusChanged, controller, &KioskServerController::setProgressStatusForFileset,
            Qt::UniqueConnection);
    connect(this, &Catalog::rebootMessageChanged, controller, &KioskServerController::setRebootMessage,
            Qt::UniqueConnection);
}

void Catalog::setConnected(bool connected)
{
    if (connected == _connected)
        return;
    _connected = connected;
    emit this->connected(connected);
    KioskServerController& controller = _kioskServer.controller();
    gpb_kiosk::ControllerState state = controller.currentState();
    state.set_connected(connected);
    controller.setCurrentControllerState(state);
}

void Catalog::resetConnection()
{
    setConnected(false);
}

void Catalog::resetCatalog()
{
    DLOG(INFO, "Reset Catalog, new user or differentID %1", _userId);
    const bool somethingSet = _modelNumber != 0 || _headerWord5 != 0 || _connected || !_inventory.isEmpty()
        || !_worklist.isEmpty();

    _modelNumber = 0;
    BVSingleton<StatusServer>::instance()->modelNumber = 0;
    _headerWord5 = 0;
    setConnected(false);

    _manifestPaths.clear();
    _inventory.clear();
    _failedRequirementsInventory.clear();
    _deferredInventory.clear();
    _reinstallingInventory.clear();
    _worklist.clear();
    _worklistPositionsSize = -1;
    _kioskFilesets.clear();
    _kioskFilesetsNotAvailable.clear();
    _softwareUpdateFilesets.clear();
    _selectedByDefaultRevisions.clear();
    _droppedInConflictRevisions.clear();
    _activationPriority.clear();
    _reactivationRequests.clear();
    _reactivationTops.clear();
    _excludedFilesets.clear();
    _manifestFilesetRevisionRecords.clear();
    _manifestFilesetRevisionRecordsFilled = false;

    saveCatalog();
    if (somethingSet)
        emit wasReset();
}

quint32 Catalog::getSmallestRebootDeadlineTime(RebootOption option)
{
    quint32 result = 0xFFFFFFFF;
    const quint32 now = nowSeconds();
    for (quint32 revisionId : _rebootingFilesets) {
        const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
        if (!container || container->rebootOption() != option)
            continue;
        const quint32 deadline = container->rebootDeadline();
        // No deadline means now.
        if ((deadline == 0 ? now : deadline) < (result == 0 ? now : result))
            result = deadline;
    }
    return result;
}

void Catalog::setGuiText(const QString& text)
{
    _kioskServer.controller().setCurrentStatusText(text);
}

QVariantList Catalog::extractListFromList(const QVariant& value)
{
    if (!value.canConvert<QVariantList>())
        return QVariantList();
    const QVariantList list = value.toList();
    if (list.size() == 1 && list.first().typeId() == QMetaType::QVariantList)
        return list.first().toList();
    return list;
}

void Catalog::loadScriptStatus()
{
    DLOG(DEBUG, "Load Fileset Script status");
    _scriptStatus.clear();
    const QVariantMap stored = _settings->value(kScriptStatusKey).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const quint32 revisionId = revisionFromKey(it.key());
        for (const QVariant& element : extractListFromList(it.value())) {
            const QByteArray bytes = element.toByteArray();
            if (bytes.isEmpty())
                continue;
            gpb_client::FilesetScriptStatus status;
            if (GPBUtilities::parseMessage(status, bytes))
                _scriptStatus[revisionId].append(status);
        }
    }
}

void Catalog::saveScriptStatus() const
{
    DLOG(DEBUG, "Save Fileset Script status");
    storeSettings(*_settings, { { kScriptStatusKey, scriptStatusSetting(_scriptStatus) } });
}

void Catalog::removeScriptStatus(quint32 revisionId)
{
    _scriptStatus.remove(revisionId);
}

void Catalog::loadInfoAboutFilesetsInstalledViaKiosk()
{
    _filesetsInstalledViaKiosk.clear();
    for (const QVariant& element : listValue(_settings->value(kFilesetsInstalledViaKioskKey)))
        _filesetsInstalledViaKiosk.insert(element.toUInt());
}

void Catalog::saveInfoAboutFilesetsInstalledViaKiosk() const
{
    storeSettings(*_settings,
                  { { kFilesetsInstalledViaKioskKey, installedViaKioskSetting(_filesetsInstalledViaKiosk) } });
}

void Catalog::readReinstallCounters()
{
    const QVariantMap stored = _settings->value(kFilesetReinstallCountersKey).toMap();
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        _filesetReinstallCounters.insert(revisionFromKey(it.key()), static_cast<quint32>(it.value().toInt()));
}

void Catalog::writeReinstallCounters() const
{
    storeSettings(*_settings,
                  { { kFilesetReinstallCountersKey, reinstallCountersSetting(_filesetReinstallCounters) } });
}

void saveCatalogSettings(const Catalog& catalog)
{
    DLOG(DEBUG, "Save Fileset Script status");
    storeSettings(
        *catalog.settings(),
        { { Catalog::kFilesetsInstalledViaKioskKey, installedViaKioskSetting(catalog._filesetsInstalledViaKiosk) },
          { Catalog::kScriptStatusKey, scriptStatusSetting(catalog._scriptStatus) },
          { Catalog::kFilesetReinstallCountersKey, reinstallCountersSetting(catalog._filesetReinstallCounters) } });
}

namespace {

quint64 worklistKey(ActionType type, quint32 revisionId)
{
    return (quint64(quint32(type)) << 32) | revisionId;
}

} // namespace

qsizetype Catalog::worklistPositionOf(ActionType type, quint32 revisionId) const
{
    const auto matches = [&](qsizetype position) {
        return position >= 0 && position < _worklist.size() && _worklist.at(position)->type == type
            && _worklist.at(position)->revisionId == revisionId;
    };
    const quint64 key = worklistKey(type, revisionId);
    if (_worklistPositionsSize == _worklist.size()) {
        const auto known = _worklistPositions.constFind(key);
        if (known == _worklistPositions.cend())
            return -1;
        if (matches(known.value()))
            return known.value();
    }
    // Sorted, shortened or replaced since: the first entry of each type and revision counts.
    _worklistPositions.clear();
    _worklistPositions.reserve(_worklist.size());
    for (qsizetype position = _worklist.size() - 1; position >= 0; --position)
        _worklistPositions.insert(worklistKey(_worklist.at(position)->type, _worklist.at(position)->revisionId), position);
    _worklistEntriesWalked += quint64(_worklist.size());
    _worklistHasDuplicates = _worklistPositions.size() != _worklist.size();
    _worklistPositionsSize = _worklist.size();
    return _worklistPositions.value(key, -1);
}

bool Catalog::hasAction(quint32 revisionId, ActionType type) const
{
    return worklistPositionOf(type, revisionId) >= 0 || (_worklistHasDuplicates && !getAllActions(revisionId, type).isEmpty());
}

void Catalog::_addActionToWorklist(const ActionPointer& action)
{
    const qsizetype index = worklistPositionOf(action->type, action->revisionId);
    if (index >= 0) {
        _worklist[index] = action;
        DLOG(DEBUG, "replaced action at index %1, %2", index, action->description());
        return;
    }
    DLOG(DEBUG, "adding action %1", action->description());
    _worklistPositions.insert(worklistKey(action->type, action->revisionId), _worklist.size());
    _worklist.append(action);
    _worklistPositionsSize = _worklist.size();
}

void Catalog::addActionToWorklist(quint32 time, const std::string& allowedTimeslots, ActionType type,
                                  quint32 revisionId, quint32 version, quint32 filesetId, bool critical,
                                  const QString& name, const QString& revisionName,
                                  const QList<ActionDependency>& dependencies, quint32 associationId,
                                  quint32 distanceToTarget, bool updateFiles, quint32 rebootDeadline)
{
    if (critical || !isInventoryOnlyMode()) {
        _addActionToWorklist(std::make_shared<ActionContainer>(time, type, revisionId, version, filesetId, name,
                                                               revisionName, dependencies, updateFiles,
                                                               rebootDeadline, associationId, distanceToTarget,
                                                               allowedTimeslots));
        return;
    }
    setFilesetRevisionStatus(revisionId, version, 23, true, associationId, __FILE__, __LINE__);
}

void Catalog::removeActionFromWorklist(const ActionPointer& action)
{
    qsizetype index = worklistPositionOf(action->type, action->revisionId);
    if (index < 0 || _worklist.at(index) != action)
        index = _worklist.indexOf(action);
    if (index < 0)
        return;
    _worklist.removeAt(index);
    if (_worklistPositionsSize == _worklist.size() + 1) {
        // The entries behind it move up by one.
        const auto removed = _worklistPositions.constFind(worklistKey(action->type, action->revisionId));
        if (removed != _worklistPositions.cend() && removed.value() == index)
            _worklistPositions.erase(removed);
        for (qsizetype position = index; position < _worklist.size(); ++position) {
            const auto moved = _worklistPositions.find(worklistKey(_worklist.at(position)->type, _worklist.at(position)->revisionId));
            if (moved != _worklistPositions.end() && moved.value() == position + 1)
                moved.value() = position;
        }
        _worklistEntriesWalked += quint64(_worklist.size() - index);
        _worklistPositionsSize = _worklist.size();
    }
    if (action->type == downloadFiles)
        ++_completedDownloads;
    else if (action->type == activateFiles)
        ++_completedActivations;
}

void Catalog::removeActions(const QList<ActionPointer>& actions)
{
    for (const ActionPointer& action : actions)
        removeActionFromWorklist(action);
}

void Catalog::removeActionForFilesetRevision(quint32 revisionId, ActionType type)
{
    removeActions(getAllActions(revisionId, type));
}

void Catalog::removeAllActionsForFilesetRevision(quint32 revisionId)
{
    removeActions(getAllActions(revisionId));
}

void Catalog::removeActionForFileset(quint32 filesetId)
{
    removeActions(actionsWhere([filesetId](const ActionContainer& action) { return action.filesetId == filesetId; }));
}

QList<ActionPointer> Catalog::actionsWhere(const std::function<bool(const ActionContainer&)>& matches) const
{
    _worklistEntriesWalked += quint64(_worklist.size());
    QList<ActionPointer> found;
    for (const ActionPointer& action : _worklist) {
        if (matches(*action))
            found.append(action);
    }
    return found;
}

QList<ActionPointer> Catalog::getAllActions(quint32 revisionId, ActionType type) const
{
    const qsizetype position = worklistPositionOf(type, revisionId);
    if (!_worklistHasDuplicates)
        return position >= 0 ? QList<ActionPointer> { _worklist.at(position) } : QList<ActionPointer>();
    return actionsWhere([=](const ActionContainer& action) {
        return action.revisionId == revisionId && action.type == type;
    });
}

QList<ActionPointer> Catalog::getAllActions(quint32 revisionId) const
{
    worklistPositionOf(checkRequirements, revisionId);
    if (!_worklistHasDuplicates) {
        QList<qsizetype> positions;
        for (quint32 type = checkRequirements; type <= updateFilesetDependencies; ++type) {
            const qsizetype position = worklistPositionOf(ActionType(type), revisionId);
            if (position >= 0)
                positions.append(position);
        }
        std::sort(positions.begin(), positions.end());
        QList<ActionPointer> found;
        for (qsizetype position : positions)
            found.append(_worklist.at(position));
        return found;
    }
    return actionsWhere([=](const ActionContainer& action) { return action.revisionId == revisionId; });
}

QList<ActionPointer> Catalog::getAllActions(ActionType type) const
{
    return actionsWhere([=](const ActionContainer& action) { return action.type == type; });
}

QList<ActionPointer> Catalog::getAllActionsWithDependencies(quint32 revisionId, quint32 dependencyRevisionId) const
{
    return actionsWhere([=](const ActionContainer& action) {
        return action.revisionId == revisionId
            && std::any_of(action.dependencies.cbegin(), action.dependencies.cend(),
                           [=](const ActionDependency& dependency) { return dependency.revisionId == dependencyRevisionId; });
    });
}

void Catalog::setFilesetRevisionStatus(quint32 revisionId, quint32 version, FilesetStatusValue status, bool saveNow,
                                       quint32 associationId, const char* file, int line)
{
    sendFilesetStatus(status, revisionId, version, 0, associationId, file, line);
    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    if (!container)
        return;
    container->setStatus(status, 0);
    if (saveNow)
        saveCatalog();
}

void Catalog::sendFilesetStatus(FilesetStatusValue status, uint revisionId, uint version, int percentage,
                                uint associationId, const char* file, int line)
{
    const QSharedPointer<FilesetContainer> container = _inventory.value(revisionId);
    // MDM OS updates report only that they are not supported.
    if (container && FilesetPropertyTools::filesetSubType(container->properties()) == 40 && status != 113)
        return;
    DLOG(TRACE, "%1 : %2 (%3) set status %4 : %5 from %6:%7", "sendFilesetStatus", revisionId, version, status,
         percentage, file, line);
    _serverConnection->sendFilesetStatusImpl(status, revisionId, version, percentage, associationId, false);
}

int Catalog::downloadSubsetofFilesetFiles(uint revisionId, uint version, const FileMap& files, LongWaits longWaits)
{
    return _serverConnection->downloadSubsetofFilesetFiles(revisionId, version, files, longWaits);
}

qint16 Catalog::downloadAllFilesetFiles(uint revisionId)
{
    return _serverConnection->downloadAllFilesetFiles(revisionId);
}

int Catalog::downloadProfileFile(const QString& profileId, uint fileId, const QString& userName)
{
    return _serverConnection->downloadProfileFile(profileId, fileId, userName);
}

int Catalog::downloadFilesetContainerFile(uint revisionId, uint version, const QString& path,
                                          const QString& description, LongWaits longWaits)
{
    return _serverConnection->downloadFilesetContainerFile(revisionId, version, path, description, longWaits);
}

void Catalog::setTopFilesetAndDepsForReactivation(const std::pair<quint32, QList<quint32>>& request)
{
    if (!_serverConnection->lastAllowed()) {
        DLOG(DEBUG, "Reinstall request: client not allowed, ignoring");
        return;
    }
    const quint32 top = request.first;
    QList<quint32> unique;
    QSet<quint32> seen;
    seen.reserve(request.second.size());
    for (quint32 dependency : request.second) {
        if (!seen.contains(dependency)) {
            seen.insert(dependency);
            unique.append(dependency);
        }
    }
    // Only revisions the catalog holds count: a reply may name any number of unknown ids.
    const auto count = [this](quint32 revisionId) {
        if (_inventory.contains(revisionId))
            ++_filesetReinstallCounters[revisionId];
    };
    for (quint32 dependency : std::as_const(unique))
        count(dependency);
    count(top);
    if (_reactivationTops.contains(top))
        return;
    _reactivationTops.insert(top);
    _reactivationRequests.append({ top, unique });
}

} // namespace BV
