#pragma once

// The daemon's channel of synchronous requests to the management server and its boosters.
// The catalog creates one as its child. This build holds the connection's standing (allowed,
// imaging mode), its signals and the status uploads; a request leaves the machine only through
// the registered request path (RequestTransport), which the routed bus and TLS path provides.

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/foundation/GpbMetaTypes.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Ucgid.h"

#include <QByteArray>
#include <QMap>
#include <QObject>

#include <memory>

class FilesetSyncProcessor;

namespace msg {
class MessagingControllerBase;
}

namespace BV {

class Catalog;

namespace client {

// The path of one request to the server: a four-character request code with a protobuf body,
// and the reply's body. Registered process-wide; null while no path exists.
class RequestTransport {
public:
    virtual ~RequestTransport();
    // True when the reply carries the expected magic and code.
    virtual bool sendRequest(quint32 requestCode, const QByteArray& body, QByteArray& replyBody) = 0;

    static RequestTransport* registered();
    // The caller keeps the path alive until it registers null.
    static void setRegistered(RequestTransport* transport);
};

} // namespace client

class ServerConnection : public QObject {
    Q_OBJECT

public:
    explicit ServerConnection(Catalog* catalog);
    ~ServerConnection() override;

    // Binds the bus controller (not owned; null for none) and hands it to the fileset sync
    // processor; initServer calls it. The controller is also registered process-wide for the
    // HTTPS downloads until another is bound or this connection goes.
    void bindMessagingController(msg::MessagingControllerBase* controller);
    msg::MessagingControllerBase* messagingController() const { return messagingController_; }
    // The controller the server connection bound last; null when none is bound.
    static msg::MessagingControllerBase* registeredMessagingController();

    FilesetSyncProcessor* filesetSyncProcessor() const { return filesetSyncProcessor_.get(); }

    // Whether the server allows this client; false until an answer says so.
    bool lastAllowed() const { return lastAllowed_; }
    // Stores a change, sets the status server's client lock to its negation and signals it.
    void setLastAllowed(bool allowed);
    bool imagingMode() const { return imagingMode_; }

    // Reports one status of a fileset revision (ssV2), with the install type, the
    // selected-by-default mark and the script statuses the neighbours give. In imaging mode
    // nothing is sent and the answer is true; a status equal to the last one sent for the
    // revision is not sent again (true). Without resend, a status that could not be sent is
    // kept for sendFailedStatusUpdates.
    bool sendFilesetStatusImpl(FilesetStatusValue status, unsigned int filesetRevision, unsigned int filesetVersion,
                               int percentage, unsigned int triggerAssociationId, bool resend);
    // Sends again, once each, the statuses whose sending failed.
    void sendFailedStatusUpdates();
    // The full status (fsV2); true when the server answered.
    bool sendFullStatus(const gpb_client::FilesetStatusList& list);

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
    std::unique_ptr<FilesetSyncProcessor> filesetSyncProcessor_;
    msg::MessagingControllerBase* messagingController_ = nullptr;
    bool lastAllowed_ = false;
    bool imagingMode_ = false;
    // Per revision: the last status sent, and the statuses waiting to be sent again.
    QMap<unsigned int, gpb_client::FilesetStatus> lastSentStatus_;
    QMap<unsigned int, gpb_client::FilesetStatus> failedStatus_;
};

} // namespace BV
