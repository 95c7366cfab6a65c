#include "QtClient/catalog/DependenciesDB.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/foundation/DLog.h"

#include <QStringList>

namespace {

void dumpMap(const QHash<quint32, DependenciesDB::RevisionSet>& map)
{
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        QStringList ids;
        for (quint32 id : it.value())
            ids.append(QString::number(id));
        dlog_impl(DEBUG, qstr("[%1] --> (%2)", it.key(), ids.join(QLatin1Char(','))));
    }
}

} // namespace

void DependenciesDB::setFilesetDependencies(const gpb_client::UserManifestFileset& entry)
{
    RevisionSet dependencies;
    for (const gpb_client::UserFilesetDependency& dependency : entry.dependencies()) {
        dependencies.insert(dependency.fileset_revision_id());
        _dependingMap[dependency.fileset_revision_id()].insert(entry.revision_id());
    }
    _dependencyMap[entry.revision_id()] = std::move(dependencies);
}

DependenciesDB::RevisionSet& DependenciesDB::getFilesetDependencies(quint32 revisionId)
{
    return _dependencyMap[revisionId];
}

void DependenciesDB::getDepending(quint32 revisionId, RevisionSet& depending) const
{
    const auto found = _dependingMap.constFind(revisionId);
    if (found == _dependingMap.cend())
        depending.clear();
    else
        depending = found.value();
}

void DependenciesDB::clear()
{
    _dependencyMap.clear();
    _dependingMap.clear();
}

void DependenciesDB::dump() const
{
    if (!dlog_level_enabled(DEBUG))
        return;
    dlog_impl(DEBUG, QStringLiteral("************ Dependency Map: BEGIN **************** "));
    dumpMap(_dependencyMap);
    dlog_impl(DEBUG, QStringLiteral("************ Dependency Map: END   **************** "));
    dlog_impl(DEBUG, QStringLiteral("************ Depending Map : BEGIN **************** "));
    dumpMap(_dependingMap);
    dlog_impl(DEBUG, QStringLiteral("************ Depending Map : END   **************** "));
}

void DependenciesDB::dependenciesToRemove(const gpb_kiosk::KioskFileset& item, const RevisionSet& keepers,
                                          QList<BV::ActionDependency>& out) const
{
    // Latest first, so that a dependency needed only by another that goes is seen after it.
    QList<quint32> candidates;
    for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
        if (!candidates.contains(dependency.fileset_revision_id()))
            candidates.prepend(dependency.fileset_revision_id());
    }

    RevisionSet removable;
    for (quint32 candidate : candidates) {
        RevisionSet dependents;
        getDepending(candidate, dependents);
        dependents.erase(item.fileset_revision_id());
        bool kept = false;
        for (quint32 dependent : dependents) {
            if (!removable.contains(dependent) && keepers.contains(dependent)) {
                kept = true;
                break;
            }
        }
        if (!kept)
            removable.insert(candidate);
    }

    RevisionSet appended;
    for (const gpb_kiosk::KioskFilesetDependency& dependency : item.dependencies()) {
        const quint32 id = dependency.fileset_revision_id();
        if (removable.contains(id) && appended.insert(id).second)
            out.append({ id, dependency.version(), dependency.fileset_id() });
    }
}
