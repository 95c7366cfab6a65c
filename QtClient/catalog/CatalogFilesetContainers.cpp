// The fileset containers the server connection asks the catalog for when it builds fileset
// properties from container files.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/filesets/FilesetContainer.h"

#include <QFileInfo>

namespace BV {

bool Catalog::filesetContainerProperties(uint revisionId, uint version, QByteArray& properties)
{
    FilesetContainer container(this, revisionId, version, 0, QString(), QString(), 0, 0);
    if (!QFileInfo::exists(container.containerPath()))
        return false;
    if (!container.isProcessed())
        container.processFilesetContainer();
    properties = container.properties().toData(false);
    return true;
}

int Catalog::downloadFilesetContainer(uint revisionId, uint version)
{
    FilesetContainer container(this, revisionId, version, 0, QString(), QString(), 0, 0);
    return container.downloadFilesetContainer();
}

} // namespace BV
