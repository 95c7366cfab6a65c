#pragma once

// The catalog's inventory: a map of revision id to fileset container whose entries read from
// the catalog file become containers only when first asked for. Looking one revision up makes
// that one; walking, copying or handing out the whole map makes them all.

#include <QByteArray>
#include <QMap>
#include <QSharedPointer>

#include <vector>

namespace BV {

class FilesetContainer;
class FilesetNeighbours;
struct bvInventoryRecord;

// The container of one inventory record as the catalog file keeps it (host order).
QSharedPointer<FilesetContainer> makeInventoryContainer(const bvInventoryRecord& record, FilesetNeighbours* catalog);

// Inventory records as stored in the file (either byte order), their magics checked, in
// ascending order of revision id, one per id.
struct StoredInventoryRecords {
    QByteArray bytes;
    // Where the first record starts in bytes; the others follow it.
    qsizetype offset = 0;
    // The revision id of each record, in host order.
    std::vector<quint32> ids;
};

// Used on the catalog's thread only, as its other maps: even a const lookup may make a container.
class LazyInventory {
public:
    using Map = QMap<quint32, QSharedPointer<FilesetContainer>>;
    using iterator = Map::iterator;
    using const_iterator = Map::const_iterator;

    LazyInventory() = default;
    LazyInventory(Map map);
    // A copy holds the same containers.
    LazyInventory(const LazyInventory& other);
    LazyInventory& operator=(const LazyInventory& other);
    LazyInventory& operator=(Map map);
    ~LazyInventory();

    // Replaces the whole inventory by the records; their containers report to catalog.
    void setRecords(StoredInventoryRecords records, FilesetNeighbours* catalog);

    // The whole map, every record made into its container.
    const Map& all() const;
    Map& all();
    operator const Map&() const { return all(); }
    operator Map&() { return all(); }

    qsizetype size() const { return m_map.size() + m_unmade; }
    // How many records are not made into containers yet.
    qsizetype waiting() const { return m_unmade; }
    bool isEmpty() const { return size() == 0; }
    bool contains(quint32 revisionId) const;
    QSharedPointer<FilesetContainer> value(quint32 revisionId) const;
    const_iterator constFind(quint32 revisionId) const;
    iterator insert(quint32 revisionId, const QSharedPointer<FilesetContainer>& container);
    qsizetype remove(quint32 revisionId);
    QSharedPointer<FilesetContainer> take(quint32 revisionId);
    // An iterator of this inventory's map.
    iterator erase(const_iterator position) { return m_map.erase(position); }
    void clear();
    QList<quint32> keys() const { return all().keys(); }

    const_iterator cbegin() const { return all().cbegin(); }
    const_iterator cend() const { return m_map.cend(); }
    const_iterator begin() const { return cbegin(); }
    const_iterator end() const { return cend(); }
    iterator begin() { return all().begin(); }
    iterator end() { return m_map.end(); }

private:
    // The index of the record of revisionId that is not made yet, -1 for none.
    qsizetype unmadeIndex(quint32 revisionId) const;
    // Makes the record at index into its container in the map.
    void makeAt(qsizetype index) const;
    // Makes the record of revisionId, if one waits.
    void makeRecordOf(quint32 revisionId) const;
    // The record at index is made or forgotten.
    void markDone(qsizetype index) const;
    // Forgets the record of revisionId without making it.
    void forget(quint32 revisionId);

    mutable Map m_map;
    mutable StoredInventoryRecords m_records;
    // Per record: made into its container (or replaced, or removed) already.
    mutable std::vector<bool> m_done;
    mutable qsizetype m_unmade = 0;
    FilesetNeighbours* m_catalog = nullptr;
};

} // namespace BV
