#pragma once

// The daemon's channel of synchronous requests to the management server and its boosters.
// The catalog creates one as its child. This build holds the connection's standing (allowed,
// imaging mode) and its signals; the request path over the bus and TLS is not part of it yet,
// so no request leaves the machine.

#include "core/foundation/GpbMetaTypes.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Ucgid.h"

#include <QObject>

namespace BV {

class Catalog;

class ServerConnection : public QObject {
    Q_OBJECT

public:
    explicit ServerConnection(Catalog* catalog);
    ~ServerConnection() override;

    // Whether the server allows this client; false until an answer says so.
    bool lastAllowed() const { return lastAllowed_; }
    // Stores a change, sets the status server's client lock to its negation and signals it.
    void setLastAllowed(bool allowed);
    bool imagingMode() const { return imagingMode_; }

    // Reports one status of a fileset revision. In imaging mode nothing is sent and the answer
    // is true; otherwise, without a request path, nothing is sent and the answer is false.
    bool sendFilesetStatusImpl(FilesetStatusValue status, unsigned int filesetRevision, unsigned int filesetVersion,
                               int percentage, unsigned int triggerAssociationId, bool resend);

signals:
    void inventorySettingsChanged(const gpb_server::DjangoServerData& newSettings);
    void mdmSettingsChanged(const gpb_server::DjangoServerData& newSettings);
    void lockStatusChanged(bool locked);
    void allowedUserDataCollectionChanged(bool allowed);
    void userIdChanged(ucgid_t userId);
    // An answer was read completely.
    void serverContacted();
    // A logon attempt ended.
    void serverConnectionAttempted();
    void currentUpstreamChanged();
    // Before every retry on the same upstream.
    void connectionLost();

private:
    bool lastAllowed_ = false;
    bool imagingMode_ = false;
};

} // namespace BV
