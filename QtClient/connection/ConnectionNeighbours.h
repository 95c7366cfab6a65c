#pragma once

// What the server connection and the parts beside it (the installers) ask of the classes
// above them: the catalog and the fileset containers it holds. The catalog implements it and
// registers itself; tests register a recording double.

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/Registered.h"
#include "core/foundation/StatusTexts.h"

#include <QByteArray>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include <utility>

namespace BV {
class FilesetContainer;
}

namespace BV::client {

class ConnectionNeighbours : public Registered<ConnectionNeighbours> {
public:
    virtual ~ConnectionNeighbours();

    // Catalog: reports one status of a revision to the server (file and line only label the
    // trace line).
    virtual void sendFilesetStatus(FilesetStatusValue status, uint revisionId, uint version, int percentage,
                                   uint associationId, const char* file, int line) = 0;
    // Catalog: the status text pushed to the kiosk and the GUI agent.
    virtual void setGuiText(const QString& text) = 0;
    // Catalog: what a status upload carries besides the status: the install type (0 plain,
    // 1 through the kiosk, 2 as a dependency), the selected-by-default mark and the stored
    // script statuses of the revision.
    virtual uint filesetInstallType(uint revisionId) const = 0;
    virtual bool isRevisionSelectedByDefault(uint revisionId) const = 0;
    virtual QList<gpb_client::FilesetScriptStatus> scriptStatus(uint revisionId) const = 0;
    // Catalog: fetches and applies the server's restrictions; true when the request succeeded.
    // Called when a reply brings a new model version while the client is allowed.
    virtual bool checkRestrictions() = 0;
    // Catalog: the model number whose manifests it processed last (sent with the tickle).
    virtual qint32 modelNumber() const = 0;
    // Catalog: queues a reinstall of a top revision and its dependencies (tickle answers).
    virtual void setTopFilesetAndDepsForReactivation(const std::pair<quint32, QList<quint32>>& request) = 0;
    // Catalog: called from the connection's retry waits, on its thread; sends a check-in when
    // one is due (ServerConnection::sendCheckIn). The milliseconds until the next one is due;
    // negative for none.
    virtual qint64 checkInIfDue() { return -1; }

    // Fileset containers. The revision's container in the catalog's inventory, or null.
    virtual QSharedPointer<FilesetContainer> inventoryFileset(uint revisionId) const = 0;
    // Catalog, the fileset containers of revisions by id and version (the properties request
    // with HTTPS filesets). When the container file is on disk: reads it unless it was read and
    // gives its properties as PListDocument::toData(false) writes them; false when it is not.
    virtual bool filesetContainerProperties(uint revisionId, uint version, QByteArray& properties) = 0;
    // Catalog: fetches the revision's container file, as FilesetContainer::downloadFilesetContainer
    // does: 0 when it is on disk afterwards, 13 when it cannot be obtained this time.
    virtual int downloadFilesetContainer(uint revisionId, uint version) = 0;

};

} // namespace BV::client
