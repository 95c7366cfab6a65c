#pragma once

// What the server connection and the parts beside it (the installers) ask of the classes
// above them: the catalog, the main controller and the fileset containers. The catalog
// implements it and registers itself; tests register a recording double.

#include "QtClient/FilesetContainer.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/StatusTexts.h"

#include <QList>
#include <QString>

namespace BV::client {

class ConnectionNeighbours {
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
    // Catalog: the container of a revision in the inventory, or null.
    virtual QSharedPointer<FilesetContainer> inventoryFileset(uint revisionId) const = 0;
    // Catalog: fetches and applies the server's restrictions; true when the request succeeded.
    // Called when a reply brings a new model version while the client is allowed.
    virtual bool checkRestrictions() = 0;

    // Main controller: the translated "Installing %1" (the installer's display name).
    virtual QString installingStatusString() const = 0;
    // Main controller: the translated idle status "Running...".
    virtual QString runningStatusString() const = 0;

    // The registered neighbours; null until one registers. Not owned.
    static ConnectionNeighbours* registered();
    // Registers the neighbours (null removes them); the caller keeps them alive meanwhile.
    static void setRegistered(ConnectionNeighbours* neighbours);
};

} // namespace BV::client
