#pragma once

// Which fileset revisions of the last manifest pass depend on which: both directions. Main
// thread only.

#include "QtClient/catalog/ActionContainer.h"

#include <QHash>
#include <QList>

#include <unordered_set>

namespace gpb_client {
class UserManifestFileset;
} // namespace gpb_client

namespace gpb_kiosk {
class KioskFileset;
} // namespace gpb_kiosk

class DependenciesDB {
public:
    using RevisionSet = std::unordered_set<quint32>;

    // The entry's dependencies replace those recorded for it; it is added as a dependent of
    // each (dependents are only ever added until clear()).
    void setFilesetDependencies(const gpb_client::UserManifestFileset& entry);
    // The revisions it depends on; an absent revision gets an empty entry first.
    RevisionSet& getFilesetDependencies(quint32 revisionId);
    // The revisions that depend on it; empty when none.
    void getDepending(quint32 revisionId, RevisionSet& depending) const;
    void clear();
    // Both maps at DEBUG.
    void dump() const;

    // Appends to out the dependencies of a kiosk item that may go with it: those that no
    // revision of keepers still needs, other than the item and dependencies going with it.
    void dependenciesToRemove(const gpb_kiosk::KioskFileset& item, const RevisionSet& keepers,
                              QList<BV::ActionDependency>& out) const;

private:
    QHash<quint32, RevisionSet> _dependencyMap;
    QHash<quint32, RevisionSet> _dependingMap;
};
