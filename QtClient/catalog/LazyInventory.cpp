#include "QtClient/catalog/LazyInventory.h"

#include "QtClient/catalog/CatalogRecords.h"
#include "QtClient/filesets/FilesetContainer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace BV {

QSharedPointer<FilesetContainer> makeInventoryContainer(const bvInventoryRecord& record, FilesetNeighbours* catalog)
{
    auto container = QSharedPointer<FilesetContainer>::create(catalog, record.revisionId, record.version,
                                                              record.filesetId, QString(), QString(), record.status,
                                                              long(record.statusTime));
    container->setRebootDeadline(record.rebootDeadline);
    container->setActiveFlag(record.active != 0 || container->isActive());
    return container;
}

LazyInventory::LazyInventory(Map map)
    : m_map(std::move(map))
{
}

LazyInventory::LazyInventory(const LazyInventory& other)
    : m_map(other.all())
{
}

LazyInventory& LazyInventory::operator=(const LazyInventory& other)
{
    if (this != &other)
        *this = Map(other.all());
    return *this;
}

LazyInventory& LazyInventory::operator=(Map map)
{
    clear();
    m_map = std::move(map);
    return *this;
}

LazyInventory::~LazyInventory() = default;

void LazyInventory::setRecords(StoredInventoryRecords records, FilesetNeighbours* catalog)
{
    clear();
    m_records = std::move(records);
    m_unmade = qsizetype(m_records.ids.size());
    m_done.assign(m_records.ids.size(), false);
    m_catalog = catalog;
}

const LazyInventory::Map& LazyInventory::all() const
{
    for (qsizetype index = 0; m_unmade > 0 && index < qsizetype(m_done.size()); ++index) {
        if (!m_done[size_t(index)])
            makeAt(index);
    }
    return m_map;
}

LazyInventory::Map& LazyInventory::all()
{
    std::as_const(*this).all();
    return m_map;
}

bool LazyInventory::contains(quint32 revisionId) const
{
    return m_map.contains(revisionId) || unmadeIndex(revisionId) >= 0;
}

QSharedPointer<FilesetContainer> LazyInventory::value(quint32 revisionId) const
{
    makeRecordOf(revisionId);
    return m_map.value(revisionId);
}

LazyInventory::const_iterator LazyInventory::constFind(quint32 revisionId) const
{
    makeRecordOf(revisionId);
    return m_map.constFind(revisionId);
}

LazyInventory::iterator LazyInventory::insert(quint32 revisionId, const QSharedPointer<FilesetContainer>& container)
{
    forget(revisionId);
    return m_map.insert(revisionId, container);
}

qsizetype LazyInventory::remove(quint32 revisionId)
{
    if (unmadeIndex(revisionId) >= 0) {
        forget(revisionId);
        return 1;
    }
    return m_map.remove(revisionId);
}

QSharedPointer<FilesetContainer> LazyInventory::take(quint32 revisionId)
{
    makeRecordOf(revisionId);
    return m_map.take(revisionId);
}

void LazyInventory::clear()
{
    m_map.clear();
    m_records = StoredInventoryRecords();
    m_done.clear();
    m_unmade = 0;
}

qsizetype LazyInventory::unmadeIndex(quint32 revisionId) const
{
    if (m_unmade == 0)
        return -1;
    const auto found = std::lower_bound(m_records.ids.cbegin(), m_records.ids.cend(), revisionId);
    if (found == m_records.ids.cend() || *found != revisionId)
        return -1;
    const qsizetype index = found - m_records.ids.cbegin();
    return m_done[size_t(index)] ? -1 : index;
}

void LazyInventory::makeAt(qsizetype index) const
{
    bvInventoryRecord record;
    std::memcpy(&record, m_records.bytes.constData() + m_records.offset + index * qsizetype(sizeof(record)),
                sizeof(record));
    ntoh_BVInventoryRecord(record);
    QSharedPointer<FilesetContainer> container = makeInventoryContainer(record, m_catalog);
    // Making them all goes in ascending order: those go at the end without a search.
    if (m_map.isEmpty() || m_map.lastKey() < record.revisionId)
        m_map.insert(m_map.cend(), record.revisionId, container);
    else
        m_map.insert(record.revisionId, container);
    markDone(index);
}

void LazyInventory::markDone(qsizetype index) const
{
    m_done[size_t(index)] = true;
    // The stored bytes are not needed once every record is done.
    if (--m_unmade == 0) {
        m_records = StoredInventoryRecords();
        m_done.clear();
    }
}

void LazyInventory::makeRecordOf(quint32 revisionId) const
{
    const qsizetype index = unmadeIndex(revisionId);
    if (index >= 0)
        makeAt(index);
}

void LazyInventory::forget(quint32 revisionId)
{
    const qsizetype index = unmadeIndex(revisionId);
    if (index >= 0)
        markDone(index);
}

} // namespace BV
