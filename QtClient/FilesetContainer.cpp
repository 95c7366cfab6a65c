#include "QtClient/FilesetContainer.h"

namespace BV {

FilesetContainer::FilesetContainer(Catalog* catalog, uint catalogKey, uint version, uint filesetId, QString name,
                                   QString revisionName, FilesetStatusValue status, long statusTime)
    : m_catalog(catalog)
    , m_catalogKey(catalogKey)
    , m_version(version)
    , m_name(std::move(name))
    , m_revisionName(std::move(revisionName))
    , m_status(status)
    , m_statusTime(statusTime)
    , m_filesetId(filesetId)
{
}

FilesetContainer::~FilesetContainer() = default;

} // namespace BV
