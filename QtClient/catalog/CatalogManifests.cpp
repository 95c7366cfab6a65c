// The manifest files of the catalog: the exchange schedule, the manifests of an exchange, the
// smart-filter paths and purge, loading, keeping and deleting kept manifests; and the
// settling of activation-period conflicts between the entries of a manifest pass.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/settings/PrefManager.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/transport/FilesetContainerReader.h"
#include "core/transport/GPBUtilities.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace BV {

namespace {

constexpr int kManifestReadTimeoutMs = 30000;
constexpr quint32 kNever = std::numeric_limits<quint32>::max();

qint64 nowSeconds()
{
    return Clock::current().secsSinceEpoch();
}

// Deletes the files of the data folder named prefix + a model number from 1 to n (in the
// decimal form the kept names have); one listing of the folder, whatever n is.
void deleteKeptManifests(const QString& prefix, qint32 n)
{
    if (n < 1)
        return;
    QDir folder(PathTool::getExistingManifestFolder());
    const QStringList names = folder.entryList({ prefix + QLatin1Char('*') },
                                               QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QString rest = name.mid(prefix.size());
        if (rest.isEmpty() || rest.front() == QLatin1Char('0')
            || !std::all_of(rest.cbegin(), rest.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
            continue;
        bool ok = false;
        const uint number = rest.toUInt(&ok);
        if (!ok || number > uint(n))
            continue;
        FileSystem::deleteFileAtPath(folder.absoluteFilePath(name));
    }
}

// ---- Activation periods ------------------------------------------------------------------

struct ConflictInfo {
    quint32 otherRevision;
    quint32 ownRevisionOfShared;
    quint32 otherRevisionOfShared;
};

struct ActivationPeriod {
    quint32 start;
    quint32 end;
};

quint32 rawStart(const gpb_client::UserManifestFileset& entry)
{
    return std::max(entry.download_time(), entry.activate_time());
}

quint32 startOf(const gpb_client::UserManifestFileset& entry, quint32 now)
{
    return std::max(rawStart(entry), now);
}

quint32 endOf(const gpb_client::UserManifestFileset& entry)
{
    const auto orNever = [](quint32 time) { return time == 0 ? kNever : time; };
    return std::min(orNever(entry.passive_time()), orNever(entry.delete_time()));
}

// Smaller distance first; at equal distance the larger association.
bool hasPriority(const gpb_client::UserManifestFileset& a, const gpb_client::UserManifestFileset& b)
{
    if (a.distance_to_target() != b.distance_to_target())
        return a.distance_to_target() < b.distance_to_target();
    return a.association_id() > b.association_id();
}

} // namespace

// ---- The exchange schedule ---------------------------------------------------------------------

qint64 Catalog::exchangeIntervalSeconds()
{
    std::lock_guard<std::recursive_mutex> lock(preferencesMutex());
    return std::max<qint64>(1, BVSingleton<PrefManager>::instance()->tickleInterval);
}

qint64 Catalog::checkInIfDue()
{
    // Only once a tickle went out (a retry wait counts as a lost connection, so _connected is
    // not asked); the next exchange is not put off.
    if (_lastTickleTime == 0)
        return -1;
    const qint64 interval = exchangeIntervalSeconds();
    const qint64 now = nowSeconds();
    qint64 last = std::max(_lastTickleTime, _lastCheckInTime);
    if (now - last > interval) {
        _lastCheckInTime = last = now;
        const int sent = _serverConnection->sendCheckIn();
        DLOG(DEBUG, "Checked in during a retry wait (result %1)", sent);
    }
    return (last + interval + 1 - now) * 1000;
}

bool Catalog::shouldAttemptServerConnection()
{
    const qint64 now = nowSeconds();
    const qint64 interval = exchangeIntervalSeconds();

    bool exchange = false;
    qint64 remaining = 0;
    if (_lastTickleTime != 0) {
        const qint64 elapsed = now - _lastTickleTime;
        exchange = _connected ? elapsed > interval : elapsed % interval < 2;
        remaining = interval - elapsed % interval;
    } else {
        const qint64 elapsed = now - qint64(_startTime);
        exchange = elapsed % interval < 2 || _startTime < 4 || (elapsed < 30 && elapsed % 10 < 2);
        remaining = elapsed >= 30 ? interval - elapsed % interval : 10 - elapsed % 10;
    }

    StatusServer* status = BVSingleton<StatusServer>::instance();
    if (exchange)
        status->setMoreDescriptiveStatusText(tr("Checking for new model version"));
    else
        status->setMoreDescriptiveStatusText(qstr(tr("Check for new model in %1 seconds"), remaining));
    return exchange;
}

// ---- The manifests of an exchange --------------------------------------------------------------

Catalog::ManifestCheck Catalog::checkUserManifests(qint32 serverModelNumber, bool matchesChanged)
{
    const bool modelChanged = serverModelNumber != _modelNumber;
    QString userManifest;
    if (!modelChanged) {
        userManifest = PathTool::existingManifestPathForModelNumber(static_cast<quint32>(_modelNumber));
    } else if (downloadUserManifestFile()) {
        userManifest = PathTool::newUserManifestPath();
        _newUserManifestDownloaded = true;
    } else {
        DLOG(DEBUG, "Did not get user manifest from server, doing nothing");
        return ManifestCheck::NoUserManifest;
    }

    purgeUnusedSmartFilterManifests();

    const bool smartFiltersDownloaded = (matchesChanged || modelChanged) && downloadDynamicUserManifestFiles();
    if (!smartFiltersDownloaded && !modelChanged) {
        DLOG(DEBUG, "No static or dynamic manifest to process, doing nothing");
        return ManifestCheck::NothingToProcess;
    }

    QList<QString> paths { userManifest };
    paths += manifestPathsForSmartFilters();
    if (_connected) {
        _manifestPaths = paths;
        updateWorklistFromManifests();
    }
    return ManifestCheck::Process;
}

bool Catalog::downloadUserManifestFile()
{
    if (_userId == ucgid_t(0)) {
        setConnected(false);
        return false;
    }
    BVSingleton<StatusServer>::instance()->setStatusText(tr("Downloading User Manifest"));
    const QString path = PathTool::newUserManifestPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (_serverConnection->downloadManifestFileDirectlyFromServer(path, _userId, 'M', 1) != 0) {
        setConnected(false);
        return false;
    }
    return true;
}

bool Catalog::downloadDynamicUserManifestFiles()
{
    if (_userId == ucgid_t(0))
        return false;
    const std::vector<FilterMatch>& matches = _serverConnection->filterMatches();
    if (!matches.empty())
        BVSingleton<StatusServer>::instance()->setStatusText(tr("Downloading Smart Filter Manifests"));
    for (const FilterMatch& match : matches) {
        if (match.smart_filter_id == 0 || match.ucgID == ucgid_t(0))
            continue;
        const QString path = PathTool::getSmartFilterManifestPathFor(match.ucgID);
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (_serverConnection->downloadManifestFileDirectlyFromServer(path, match.ucgID, 'S', 1) != 0) {
            setConnected(false);
            return false;
        }
    }
    return true;
}

QList<QString> Catalog::manifestPathsForSmartFilters() const
{
    QList<QString> paths;
    for (const FilterMatch& match : _serverConnection->filterMatches()) {
        if (match.smart_filter_id == 0 || match.ucgID == ucgid_t(0)) {
            DLOG(DEBUG, "Server sent null identity, skipping");
            continue;
        }
        paths.append(PathTool::getSmartFilterManifestPathFor(match.ucgID));
    }
    return paths;
}

void Catalog::purgeUnusedSmartFilterManifests()
{
    QDir folder(PathTool::getSmartFilterExistingManifestFolder());
    if (!folder.exists())
        return;
    DLOG(TRACE, "going to scan dir for old smart-filters: %1", folder.absolutePath());

    const QString& prefix = PathTool::existingSmartFilterNewManifestFilePrefix;
    const QMap<ucgid_t, FilterMatch> matches = _serverConnection->filterMatchKeyedByUCGID();
    const QStringList names = folder.entryList({ prefix + QLatin1Char('*') },
                                               QDir::Files | QDir::System | QDir::Hidden | QDir::CaseSensitive);
    for (const QString& name : names) {
        if (!name.contains(prefix))
            continue;
        QString rest = name.mid(name.indexOf(prefix) + prefix.size());
        rest.chop(1);
        bool ok = false;
        const quint64 group = rest.toULongLong(&ok, 10);
        if (!ok)
            continue;
        if (!matches.contains(ucgid_t(group))) {
            DLOG(INFO, "client no longer matches to smart-filter %1, deleting it", group);
            FileSystem::deleteFileAtPath(folder.absoluteFilePath(name));
        } else {
            DLOG(TRACE, "client is still matched up with smart-filter for ucgID: %1", group);
        }
    }
}

// ---- Loading -------------------------------------------------------------------------------------

bool Catalog::loadManifestFile(const QString& path, gpb_client::UserManifest& manifest)
{
    QFile file;
    QString error;
    // Regular files only: a FIFO at the path would block the tick.
    if (!FilesetContainerFormat::openForReading(file, path, error)) {
        DLOG(FATAL, "Cannot open manifest file for reading: %1", path);
        return false;
    }
    return GPBUtilities::readMessageFromDevice(&file, manifest, true, kManifestReadTimeoutMs) == GPBUtilities::Ok
        && manifest.IsInitialized();
}

bool Catalog::loadManifestFiles(const QList<QString>& paths,
                                std::vector<std::pair<QString, gpb_client::UserManifest>>& manifests)
{
    for (const QString& path : paths) {
        gpb_client::UserManifest manifest;
        if (!loadManifestFile(path, manifest))
            return false;
        manifests.emplace_back(path, std::move(manifest));
    }
    return true;
}

void Catalog::setTotalDownloadsAndActivationsInManifest()
{
    setTotalsOfAction(downloadFiles);
    setTotalsOfAction(activateFiles);
}

// ---- Keeping and deleting ------------------------------------------------------------------------

bool Catalog::keepNewUserManifest()
{
    const QString fresh = PathTool::newUserManifestPath();
    const QString kept = PathTool::existingManifestPathForModelNumber(static_cast<quint32>(_modelNumber));
    if (!FileSystem::moveFileAndOverwrite(fresh, kept))
        return false;
    for (QString& path : _manifestPaths)
        path.replace(fresh, kept, Qt::CaseSensitive);
    return true;
}

void Catalog::deleteObsoleteUserManifests(qint32 n)
{
    deleteKeptManifests(PathTool::existingNewManifestFilePrefix, n);
}

void Catalog::deleteObsoleteImagingManifests(qint32 n)
{
    deleteKeptManifests(QStringLiteral("BVIM"), n);
}

// ---- Activation-period conflicts ---------------------------------------------------------------

void Catalog::resolveConflictingActivationPeriods(QMap<uint, gpb_client::UserManifestFileset>& map)
{
    static const char* const kName = "resolveConflictingActivationPeriods";

    // Entries are changed through references: no other map may share the data.
    map.detach();
    QList<uint> order = map.keys();
    std::stable_sort(order.begin(), order.end(),
                     [&](uint a, uint b) { return hasPriority(*map.constFind(a), *map.constFind(b)); });

    // For each entry the revision it needs of each fileset: its own, then its dependencies'.
    QMap<uint, QMap<quint32, quint32>> needs;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QMap<quint32, quint32>& own = needs[it.key()];
        own.insert(it->id(), it.key());
        for (const gpb_client::UserFilesetDependency& dependency : it->dependencies())
            own.insert(dependency.fileset_id(), dependency.fileset_revision_id());
    }
    // Only entries that need a fileset in common are paired: each entry's conflicts are listed by the
    // other entry's key, then by the shared fileset id, both ascending.
    QHash<quint32, QList<uint>> byFileset;
    for (auto it = needs.cbegin(); it != needs.cend(); ++it) {
        for (auto f = it->cbegin(); f != it->cend(); ++f)
            byFileset[f.key()].append(it.key());
    }
    _conflictPairsCompared = 0;
    QHash<uint, QList<ConflictInfo>> conflicts;
    for (auto s = needs.cbegin(); s != needs.cend(); ++s) {
        std::vector<uint> others;
        for (auto f = s->cbegin(); f != s->cend(); ++f) {
            for (const uint other : std::as_const(byFileset[f.key()])) {
                if (other != s.key())
                    others.push_back(other);
            }
        }
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        for (const uint other : others) {
            ++_conflictPairsCompared;
            const QMap<quint32, quint32>& p = *needs.constFind(other);
            for (auto f = s->cbegin(); f != s->cend(); ++f) {
                const auto shared = p.constFind(f.key());
                if (shared != p.cend())
                    conflicts[s.key()].append({ other, f.value(), shared.value() });
            }
        }
    }
    DLOG(TRACE, "%1, calculateConflictList passed", kName);

    quint32 rank = static_cast<quint32>(map.size());
    const auto now = static_cast<quint32>(nowSeconds());
    QHash<quint32, QList<ActivationPeriod>> periods;
    QSet<uint> processed;
    QSet<quint32> keptAssociations;

    for (const uint revision : std::as_const(order)) {
        gpb_client::UserManifestFileset& a = map[revision];
        DLOG(TRACE, "%1, processing record %2", kName, FilesetContainer::getLogDescription(a, true));
        const ActivationPeriod before { startOf(a, now), endOf(a) };
        bool conflictFound = false;
        bool dropped = false;
        bool skipped = false;

        const auto drop = [&](const ConflictInfo& conflict, bool sameRevision) {
            droppedRevisionData& data = _droppedInConflictRevisions[revision];
            data.associationId = a.association_id();
            data.inConflictRevisions.insert(conflict.ownRevisionOfShared, sameRevision);
            dropped = true;
        };

        const QList<ConflictInfo> ownConflicts = conflicts.value(revision);
        for (const ConflictInfo& conflict : ownConflicts) {
            if (!processed.contains(conflict.otherRevision))
                continue;
            const gpb_client::UserManifestFileset& b = *map.constFind(conflict.otherRevision);
            const quint32 startA = startOf(a, now);
            const quint32 rawStartA = rawStart(a);
            const quint32 endA = endOf(a);
            const quint32 startB = startOf(b, now);
            const quint32 rawStartB = rawStart(b);
            const quint32 endB = endOf(b);

            if (conflict.ownRevisionOfShared == conflict.otherRevisionOfShared) {
                // Only when A depends on B itself.
                if (conflict.otherRevision != conflict.ownRevisionOfShared)
                    continue;
                if (startA == startB && endA == endB)
                    continue;
                if (rawStartA > startB || endB > endA) {
                    drop(conflict, true);
                    break;
                }
                a.set_activate_time(b.activate_time());
                a.set_passive_time(b.passive_time());
                a.set_delete_time(b.delete_time());
                break;
            }

            if (rawStartB <= startA && endA <= endB) {
                // A lies within B.
                conflictFound = true;
                if (!a.kiosk())
                    drop(conflict, false);
                continue;
            }

            if (a.kiosk() && b.kiosk()) {
                a.set_activate_time(b.activate_time());
                a.set_delete_time(b.delete_time());
                continue;
            }

            const QList<ActivationPeriod> keptPeriods = periods.value(b.id());
            const bool withinKept = std::any_of(keptPeriods.cbegin(), keptPeriods.cend(), [&](const ActivationPeriod& q) {
                return startA >= q.start && endA <= q.end;
            });
            if (withinKept) {
                if (a.kiosk())
                    skipped = true;
                else
                    drop(conflict, false);
                break;
            }
            if (conflictFound)
                break;

            const bool covers = rawStartA <= startB && endB <= endA;
            const auto postpone = [&] {
                a.set_activate_time(covers ? endB + 1 : std::max(a.activate_time(), endB + 1));
            };
            if (rawStartB <= now) {
                // B has begun.
                if (endA <= endB) {
                    conflictFound = true;
                    if (!a.kiosk())
                        drop(conflict, false);
                } else {
                    postpone();
                }
                continue;
            }
            if (rawStartB <= startA || startB - startA < 30) {
                if (endA > endB)
                    postpone();
                continue;
            }
            // B starts at least 30 seconds after A: A ends before B.
            if (a.kiosk()) {
                a.set_delete_time(startB - 1);
            } else if (endA == endB) {
                a.set_passive_time(startB - 2);
                a.set_delete_time(startB - 1);
            } else if (covers) {
                a.set_passive_time(startB - 1);
            } else {
                const quint32 x = std::min(startB - 2, endA);
                a.set_passive_time(x);
                a.set_delete_time(x + 1);
            }
        }

        if (!dropped && !skipped && !conflictFound) {
            periods[a.id()].append(before);
            _activationPriority.insert(revision, rank--);
            processed.insert(revision);
            keptAssociations.insert(a.association_id());
        }
    }
    DLOG(TRACE, "%1, revision processing passed", kName);

    for (auto it = map.begin(); it != map.end();) {
        if (!it->kiosk() && !keptAssociations.contains(it->association_id()))
            it = map.erase(it);
        else
            ++it;
    }
    DLOG(TRACE, "%1, completed", kName);
}

} // namespace BV
