#pragma once

// The daemon's channel of synchronous requests to the management server and its boosters.
// The catalog creates one as its child. A request is offered to the bus first, when a bus
// controller is bound and the code may travel on it; otherwise, or when the bus fails, its
// record and body go over TLS to the upstream the routing names, with retries on the same
// upstream and fail-over to the next. One request at a time, on the main thread.

#include "QtClient/connection/Connector.h"
#include "QtClient/connection/FileDownload.h"
#include "QtClient/connection/RequestRouting.h"
#include "QtClient/filesets/FilesetNeighbours.h"
#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/foundation/GpbMetaTypes.h"
#include "core/foundation/StatusTexts.h"
#include "core/foundation/Ucgid.h"
#include "core/net/SocketMan.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/FilterMatch.h"
#include "core/transport/ServerWorkItemNetwork.h"
#include "records/BVIClient.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSharedPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class ClientUpgraderManager;
class FilesetSyncProcessor;
class Policy;
class PolicyManager;

namespace msg {
class MessagingControllerBase;
}

namespace BV {

class File;
class FilesetContainer;
class PrefManager;
class ServerRequestAbstractMock;

namespace client {

// The path of one request to the server: a four-character request code with a protobuf body,
// and the reply's body (a protobuf body, or the data after a server reply). The server
// connection's own bus and TLS path serves while none is registered; tests register one in its
// place.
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
    // A request's answer: the socket the request went out on, or a read-only buffer holding the
    // whole answer (bus or QA mock). Null when the request was not sent.
    using Device = std::unique_ptr<QIODevice, qt_close_and_delete_later>;

    // A retry preset: the wait before retry n (from 0) is min(maxDelay, (n + 1) * step) ms.
    struct RetryMechanism {
        quint32 maxAttempts;
        qint64 step;
        qint64 maxDelay;
    };
    static constexpr RetryMechanism kRequestRetry { 20, 1000, 10000 };
    static constexpr RetryMechanism kDownloadRetry { 30, 750, 10000 };
    static constexpr RetryMechanism kBusyRetry { 60, 500, 20000 };
    static constexpr qint64 retryDelayMs(quint32 attempt, const RetryMechanism& preset)
    {
        return std::min(preset.maxDelay, qint64(attempt + 1) * preset.step);
    }
    // The time a request waits in all between its tries on one upstream.
    static constexpr qint64 retryBudgetMs(const RetryMechanism& preset)
    {
        qint64 total = 0;
        for (quint32 attempt = 0; attempt < preset.maxAttempts; ++attempt)
            total += retryDelayMs(attempt, preset);
        return total;
    }
    // The wait before retry n as slept: retryDelayMs divided by the divisor that the variable
    // BVCLD_RETRY_WAIT_DIVISOR gives (1 to 100, tests of the built daemon; 1 without it).
    static qint64 retryWaitMs(quint32 attempt, const RetryMechanism& preset);
    // What a transfer kept to the budget (the download action's, the subset downloads of an
    // activation, an update's new files and a healing, the container download of a
    // requirements check) waits in place between its tries, in all, per call: a wait that would
    // pass it puts the transfer off (-5, the worklist tries it again after its delay for -5, as
    // long) and the next call goes on with the tries made so far.
    static constexpr qint64 kRetryWaitBudgetMs = 30000;
    // Whether a transfer keeps its waits to that budget.
    using LongWaits = FilesetNeighbours::LongWaits;

    // The bus subject's time-out.
    static constexpr std::chrono::milliseconds kBusRequestTimeout { 3000 };

    // The catalog makes one as its child; without one (tests) the connection has no parent.
    explicit ServerConnection(QObject* parent);
    ~ServerConnection() override;

    // Start-up: not allowed, not logged on, the model number, the bus controller (null without
    // a bus), and the blocker script's verdict.
    void initServer(bool imagingMode, int lastModelVersion, msg::MessagingControllerBase* controller);

    // Binds the bus controller (not owned; null for none) and hands it to the fileset sync
    // processor; initServer calls it. The controller is also registered process-wide for the
    // HTTPS downloads until another is bound or this connection goes.
    void bindMessagingController(msg::MessagingControllerBase* controller);
    msg::MessagingControllerBase* messagingController() const { return messagingController_; }
    // The controller the server connection bound last; null when none is bound.
    static msg::MessagingControllerBase* registeredMessagingController();
    // The pause between two tries of a transfer outside the request path (the HTTPS downloads).
    // On the thread of the connection that bound its controller last (initServer does, with or
    // without a bus) it is a retry wait of that connection, in a request loop of its own: the
    // check-ins due within it go out. Elsewhere, or without a connection, a plain sleep.
    static void pauseBeforeRetry(std::chrono::milliseconds pause);

    FilesetSyncProcessor* filesetSyncProcessor() const { return filesetSyncProcessor_.get(); }
    // Per revision, the answers of the HTTPS download paths that its metadata is not available
    // yet; only a successful HTTPS download clears its entry.
    QMap<unsigned int, int>& metadataRetryCounts() { return metadataRetryCounts_; }

    // Whether the server allows this client; false until an answer says so.
    bool lastAllowed() const { return lastAllowed_; }
    // Stores a change, sets the status server's client lock to its negation and signals it.
    void setLastAllowed(bool allowed);
    virtual bool imagingMode() const { return imagingMode_; }

    // The server's feature switches as last received; the message defaults until then.
    const gpb_server::FeatureFlags& featureFlags() const { return featureFlags_; }
    void setFeatureFlags(const gpb_server::FeatureFlags& flags) { featureFlags_ = flags; }
    // Fileset contents come over HTTPS (the feature switch is on).
    bool httpsFilesetsEnabled() const { return featureFlags_.is_http_filesets_enabled(); }

    // The client's id on the server; 0 until a logon gave one.
    ucgid_t userId() const { return userId_; }
    void setUserId(ucgid_t userId) { userId_ = userId; }

    // The result of the last blocker-script run: while set, processing is blocked.
    bool blocked() const { return blocked_; }
    void setBlocked(bool blocked) { blocked_ = blocked; }
    // The policy manager, made on first use (initServer uses it) with this connection as its
    // parent: its construction stores the policy file.
    PolicyManager* policyManager();
    ClientUpgraderManager* upgraderManager() const { return upgraderManager_.get(); }
    client::RequestRouting& requestRouting() const { return *requestRouting_; }
    client::Connector& connector() const { return *connector_; }
    // A request is in flight.
    bool busy() const { return busy_; }

    // Sends the record and body (see the class comment); requester names the caller in the log.
    Device sendRequest(const BoosterRequest& request, const char* requester, const QByteArray& body = {});
    // Serialises the message and puts its length in word 6 of the record.
    Device sendRequest(BoosterRequest request, const google::protobuf::Message& body, const char* requester);
    // The request without body, and its framed protobuf answer.
    bool performRequest(const BoosterRequest& request, google::protobuf::Message& reply, const char* requester);
    // A socket to the routing table's destination of the request.
    SslSocketPtr getSocket(const BoosterRequest& request);
    // After a failed attempt: true when the caller shall try again on the same upstream. Without
    // wait the failure is only logged.
    bool wait_for_retry(unsigned int attempt, const RetryMechanism& preset, const char* operation,
                        const QString& reason, bool wait);

    // Answer readers; false when the answer did not come whole.
    bool readResponse(const Device& device, google::protobuf::Message& reply);
    // On a short read length becomes the count read.
    bool readResponse(const Device& device, char* buffer, int& length);
    bool readResponse(const Device& device, serverReply& reply);
    // On a short read data is cut to the bytes read.
    bool readResponse(const Device& device, QByteArray& data, int size);
    bool readResponse(const Device& device, BoosterReply& reply);

    // QA mode: the first mock turns it on for the rest of the process; mocks are asked in
    // registration order.
    static void addQAMock(ServerRequestAbstractMock* mock);
    static void removeQAMock(ServerRequestAbstractMock* mock);
    static bool qaMode() { return qaMode_; }
    static unsigned int qaUnknownMocks() { return qaUnknownMocks_; }

    // Sends a protobuf request with the four-character code and parses the reply's body into
    // reply; true when the reply was read.
    bool sendRequestWithGpb(quint32 code, const google::protobuf::Message& body, google::protobuf::Message& reply,
                            const char* requester);
    // Sends the logged-on directory identities (FSsi) and takes the smart-filter matches of the
    // reply; false without a user id or when the server did not acknowledge them.
    bool fetchAndSendIdentities();

    // The smart-filter matches of the last identities exchange, in server order.
    const std::vector<FilterMatch>& filterMatches() const { return filterMatches_; }
    // The same matches keyed by their group; of two with the same group the later one.
    QMap<ucgid_t, FilterMatch> filterMatchKeyedByUCGID() const;
    // Takes a new list; raises the changed mark when it differs from the held one in any element.
    void setFilterMatches(std::vector<FilterMatch> matches);
    // Raised from the start and by every changed list; cleared by its reader.
    bool filterMatchesChanged() const { return filterMatchesChanged_; }
    void clearFilterMatchesChanged() { filterMatchesChanged_ = false; }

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

    // Logs on with the client name. On a reply the reply's user id is stored and written to
    // userId; false when the request failed or the user id is 0 (the client then counts as not
    // allowed).
    virtual bool logonToServer(const QString& clientName, ucgid_t* userId);
    // 0 sent, 1 another request in flight, 2 sending failed, 3 no user id yet. A reply sets
    // the allowed and archived marks, the server's model number and the inventory settings.
    virtual int sendTickle();
    // The tickle as a bare check-in, for the middle of another exchange (a retry wait): of its
    // reply only the reinstall requests are queued; the model number, the settings and the
    // upgrades are left to the next sendTickle. The same results.
    int sendCheckIn();
    // The server archived this client (last tickle reply).
    virtual bool archived() const { return archived_; }
    // The model number last accepted from the server.
    virtual int lastModelVersion() const { return lastModelVersion_; }
    // The inventory settings as last received.
    virtual gpb_server::DjangoServerData currentInventorySettings() const { return inventoryConfiguration_; }
    // The HTTPS port of the imaging appliance on this machine.
    virtual quint32 getImagingServerPort() const;
    // Imaging mode: passes the current inventory settings to the local imaging service.
    virtual void sendLastInventoryConfiguration();

    // ---- Logon, tickle, pushed settings, status and kiosk requests ------------------------------
    // Takes the server's model number while the client is allowed; outside imaging mode the
    // catalog's restrictions request runs first.
    void setLastModelVersion(int version);
    // Each stores a differing value and signals it; new inventory settings also go to the
    // imaging service.
    void setNewInventoryConfiguration(const gpb_server::DjangoServerData& data);
    void setNewMdmConfiguration(const gpb_server::DjangoServerData& data);
    void setAllowedUserDataCollection(bool allowed);
    gpb_server::DjangoServerData mdmConfiguration() const { return mdmConfiguration_; }
    bool allowedUserDataCollection() const { return allowedUserDataCollection_; }
    // A differing device state or management mode goes to the settings store, the settings
    // file is written and preferencesChanged emitted.
    void setState(BVIClient::EState state);
    void setManagementMode(BVIClient::EManagement_mode mode);
    // The upgrader check and the upgrade scheduling marker of a tickle answer.
    void ensureUpgraderInstalled(const gpb_client::TickleResponse& reply);
    void handleUpgradeScheduling(const gpb_client::TickleResponse& reply);
    // The blocker script's verdict, stored in blocked(); without force a recent one is reused.
    bool runBlockerScript(bool force);
    Q_INVOKABLE bool runBlockerScriptWithoutCache();
    QString currentUpstreamHost() const;
    quint16 currentUpstreamPort() const;
    // The bus controller's current upstream; empty without a controller.
    QString currentMessagingUpstream() const;
    // The upstreams in use, read together; any thread.
    struct UpstreamSnapshot {
        QString host;
        quint16 port = 0;
        QString messagingUpstream;
    };
    UpstreamSnapshot upstreamSnapshot() const;
    // A copy of the smart-filter matches.
    std::vector<FilterMatch> filterMatchVector() const { return filterMatches_; }
    // The kiosk's categories (FKCL) and fileset information (FSil); true when the answer was read.
    bool getKioskCategoryResponse(gpb_kiosk::KioskCategoryResponse& reply);
    bool getKioskFilesetInfoList(gpb_client::KioskFilesetInfoList& reply);
    // Hands the policy to the policy manager.
    void newPolicy(const Policy& policy);
    // The imaging web server's configuration (under the platform root).
    static constexpr const char* kImagingServerConfig = "/etc/httpd/conf.d/ssl.conf";
    // The marker of the scheduled client upgrade, in the data folder.
    static constexpr const char* kUpgradeScheduledMarker = "upgrade_scheduled.json";

    // Fetches and checks the contents of all files of the revision into their passive copies:
    // 0 on success, else a download, network or booster error.
    virtual qint16 downloadAllFilesetFiles(unsigned int revisionId);
    // Fetches the contents of the given files of the revision into their passive copies in
    // the data folder: 0 when every file arrived (nothing to fetch for an empty map), else a
    // download, network or booster error that the fileset code passes on. With PutOff its
    // container check and transfer keep to kRetryWaitBudgetMs as in downloadAllFilesetFiles.
    virtual int downloadSubsetofFilesetFiles(uint revisionId, uint version,
                                             const QMap<uint, QSharedPointer<File>>& files,
                                             LongWaits longWaits = LongWaits::InPlace);
    // Downloads a manifest (kind 'M', 'S' or 'I', id the user or group) to path, over the bus
    // when it answers with the whole manifest, else with downloadFile: 0 on success, else a
    // FileDownload::Result.
    virtual int downloadManifestFileDirectlyFromServer(const QString& path, ucgid_t id, char kind, uint flag);

    // ---- Legacy file, fileset properties and profile downloads --------------------------------
    // Downloads the file or fork the request names, with retries on each upstream and fail-over
    // between them; undefined when every upstream failed (the upstream list is then reset).
    // With PutOff the waits keep to kRetryWaitBudgetMs (one retry record per file and version)
    // and a download put off past it answers askAgain.
    client::FileDownload::Result downloadFile(const client::FileDownloadRequest& request,
                                              LongWaits longWaits = LongWaits::InPlace);
    // downloadFile of the file's kind (a fork, 'F' a fileset container) into path.
    client::FileDownload::Result downloadMacFileFork(unsigned int fileId, unsigned int version, char kind,
                                                     const QString& path, LongWaits longWaits = LongWaits::InPlace);
    // Fetches a revision's container file into path: 0 when it is in place; 13 when it cannot be
    // had this time; the error code of the legacy download's temporary file when that cannot be
    // made. Over HTTPS first when the server enables it: three "not yet" answers of the metadata
    // make the caller wait (13), later ones and every failure there fall back to the request
    // protocol. description names the revision in log lines. With PutOff the legacy download
    // keeps to kRetryWaitBudgetMs and a download put off past it gives -5.
    int downloadFilesetContainerFile(uint revisionId, uint version, const QString& path, const QString& description,
                                     LongWaits longWaits = LongWaits::InPlace);
    // Whether an upstream holds the file (gFIN): 0 it does, -1 it does not (also when no
    // upstream could be reached), -5 busy, -7 the exchange failed. With PutOff (a revision's
    // container, fileId its id) the waits keep to kRetryWaitBudgetMs as in downloadFilesetFiles.
    qint16 fileOnBooster(unsigned int fileId, char kind, unsigned int version,
                         LongWaits longWaits = LongWaits::InPlace);
    // One exchange on the socket.
    qint16 fileOnBooster(SslSocket& socket, unsigned int fileId, char kind, unsigned int version);
    // Whether the revision's container can be had: from the storage service with HTTPS filesets
    // (status unchanged), else from an upstream (status the gFIN answer).
    bool filesetOnBooster(unsigned int filesetId, unsigned int revision, qint16& status,
                          LongWaits longWaits = LongWaits::InPlace);
    // Fetches the profile of a profile fileset from the inventory service into the passive path
    // of the file (created 0600): 0, -1 when the file cannot be written, or the HTTP status of a
    // failed request (nothing is written then).
    virtual int downloadProfileFile(const QString& profileId, unsigned int fileId, const QString& userName);
    // Fills each entry's found, askAgainLater and plist_data: with HTTPS filesets from the
    // revisions' container files (fetching the missing ones), else (or when that fails) from the
    // upstreams with "FSpt", falling back from a booster to the server. True when an answer was
    // stored in the list; false, the list untouched, when none came or shutdown was requested.
    virtual bool getFilesetPropertiesList(gpb_server::FilesetPropertiesList& list);

    // ---- Fileset file downloads ("dLAF") ----------------------------------------------------------
    // How one exchange ended, for the transfer's retry loop.
    enum class RequestStatus { Completed = 0, Retry = 1, Busy = 2, Fatal = 3 };
    using FileEntries = std::vector<ServerWorkItemNetwork>;
    using FileMap = QMap<uint, QSharedPointer<File>>;

    // "data" for 'D', "resource" for every other letter.
    static QString getForkMeaning(signed char fork);
    // The forks of the entries into their passive paths: the disk check, the HTTPS path when the
    // server offers it, then "dLAF" exchanges with retries and fail-over. 0 done, 9 disk full,
    // 12 not found upstream, -5 upstreams busy, 30 shutdown, -32 any other failure (also: ask
    // again later for the HTTPS metadata). totalBytes counts every fork of files, remainingBytes
    // what the entries still need.
    // With PutOff the retry waits keep to kRetryWaitBudgetMs: past it the result is -5 and
    // transferPutOff holds until a later call of the same version ends the transfer.
    qint16 downloadFilesetFiles(unsigned int filesetId, const FileEntries& entries, const FileMap& files,
                                qint64 totalBytes, qint64 remainingBytes, unsigned int version,
                                LongWaits longWaits = LongWaits::InPlace);
    // A request of the revision's transfer (its container check or its files) was put off by
    // its retry budget and goes on at the next call.
    virtual bool transferPutOff(unsigned int revisionId) const;
    // Its next transfer starts afresh.
    void forgetPutOffTransfer(unsigned int revisionId);
    // One exchange: advances the entries' offsets as bytes arrive and appends the entries whose
    // fork failed its CRC to crcFailedFileList. Its statuses name the version downloaded (0:
    // the inventory's); only a download of the inventory's version reports it finished.
    qint16 _downloadFilesetFiles(unsigned int filesetId, FileEntries& entries, const FileMap& files, qint64 totalBytes,
                                 qint64 remainingBytes, RequestStatus& status, FileEntries& crcFailedFileList,
                                 unsigned int version = 0);
    // Appends one entry per fork that is missing or partly on disk, in ascending file id order;
    // removes copies that are too large or complete with a wrong CRC.
    void _buildListOfFilesToDownload(FileEntries& entries, const FileMap& files, qint64& totalBytes,
                                     qint64& remainingBytes);
    void _addToListofFilesToDownload(FileEntries& entries, const QSharedPointer<File>& file, qint64& totalBytes,
                                     qint64& remainingBytes);

private:
    // The container file over the request protocol, through a temporary file beside path: 0, 13,
    // or the error code of a temporary file that cannot be made.
    int downloadContainerOverRequestProtocol(uint revisionId, uint version, const QString& path,
                                             const QString& description, LongWaits longWaits);
    // The status upload of a download, with the version downloaded and the container's
    // association.
    void sendDownloadStatus(FilesetStatusValue status, unsigned int filesetId, const FilesetContainer* container,
                            unsigned int version, int percentage);

    // Per revision: answers that its HTTPS metadata is not available yet; a success forgets it.
    QMap<unsigned int, int> httpsMetadataNotReady_;
    using CrcFailures = std::map<std::pair<quint32, signed char>, int>;
    // A request of a transfer put off by its retry budget: the version it fetches, the try it
    // goes on with, where its walk of the upstreams started, and the CRC failures of its forks.
    struct PutOffTransfer {
        unsigned int version = 0;
        unsigned int attempt = 0;
        int walkStart = -1;
        CrcFailures crcFailures;
    };
    // Keyed by revision and request code.
    std::map<std::pair<unsigned int, quint32>, PutOffTransfer> putOffTransfers_;

    // The retries of one call of a request of a transfer: the tries and CRC failures it goes on
    // with (those kept when the same request of the same version was put off), and its waits.
    class TransferRetries {
    public:
        TransferRetries(ServerConnection& connection, const char* operation, quint32 code, unsigned int revisionId,
                        unsigned int version, LongWaits longWaits);
        bool resumed() const { return resumed_; }
        // For the request loop's Connector::initLoop.
        int walkStart() const { return walkStart_; }
        // wait_for_retry before retry attempt + 1; false without a wait, with putOff() set, when
        // the wait would pass the budget (what was made is kept then).
        bool wait(const RetryMechanism& preset, const QString& reason);
        bool putOff() const { return putOff_; }

        unsigned int attempt = 0;
        CrcFailures crcFailures;

    private:
        ServerConnection& connection_;
        const char* operation_;
        std::pair<unsigned int, quint32> key_;
        unsigned int version_;
        bool mayPutOff_;
        bool resumed_ = false;
        bool putOff_ = false;
        int walkStart_ = -1;
        qint64 waited_ = 0;
    };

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

public slots:
    // Booster routing and the connector follow the settings.
    void onPrefsChanged(BV::PrefManager* prefs);

private:
    // The bus's answer to the request, or null.
    Device sendRequestViaNats(const BoosterRequest& request, const QByteArray& body);
    Device answerFromQAMocks(const BoosterRequest& request, const QByteArray& body);
    // The record of a protobuf request as the daemon fills it for the code.
    BoosterRequest protobufRecord(quint32 code) const;
    // Sends the tickle and reads its reply: sendTickle's results.
    int exchangeTickle(gpb_client::TickleResponse& reply);
    // The reply's reinstall requests, queued in the catalog.
    void queueReinstalls(const gpb_client::TickleResponse& reply);
    // Sleeps the delay of a retry, woken for each check-in the catalog has due within it (on
    // this connection's thread, inside a request loop, one at a time), also while this
    // connection's own request waits.
    void sleepCheckingIn(qint64 delayMs);

    std::unique_ptr<ClientUpgraderManager> upgraderManager_;
    std::unique_ptr<client::RequestRouting> requestRouting_;
    client::Connector* connector_ = nullptr;
    PolicyManager* policyManager_ = nullptr;
    std::unique_ptr<FilesetSyncProcessor> filesetSyncProcessor_;
    msg::MessagingControllerBase* messagingController_ = nullptr;
    // Held while the bound controller changes and while another thread reads its upstream.
    mutable std::mutex messagingControllerMutex_;
    bool lastAllowed_ = false;
    bool blocked_ = false;
    // Read by the status store on other threads.
    std::atomic<bool> archived_ { false };
    bool imagingMode_ = false;
    int lastModelVersion_ = 0;
    QMap<unsigned int, int> metadataRetryCounts_;
    gpb_server::DjangoServerData inventoryConfiguration_;
    gpb_server::FeatureFlags featureFlags_;
    std::atomic<ucgid_t> userId_ { ucgid_t(0) };
    std::vector<FilterMatch> filterMatches_;
    bool filterMatchesChanged_ = true;
    bool busy_ = false;
    bool checkingIn_ = false;

    // A status request's outcome: not sent, sent with its server reply unread, or read.
    struct StatusAnswer {
        enum Result { NotSent, Unread, Read } result = NotSent;
        serverReply reply;
        // The registered request path gives no record words beyond magic and code.
        bool hasWords = true;
        // The registered request path's reply body.
        QByteArray body;
        Device device;
    };
    // Sends a status request (FSsi, fsV2, ssV2) and reads its server reply.
    StatusAnswer sendStatusRequest(quint32 code, const google::protobuf::Message& message, const char* requester);
    // The status server's text: the running status, or after a logon (running false) the
    // archived or blocked one when that applies.
    void refreshStatusText(bool running);
    gpb_server::DjangoServerData mdmConfiguration_;
    bool allowedUserDataCollection_ = true;
    // Read from the imaging web server's configuration on first use.
    mutable quint32 imagingServerPort_ = 0;

    static bool qaMode_;
    static QList<ServerRequestAbstractMock*> qaMocks_;
    static unsigned int qaUnknownMocks_;
    // Per revision: the last status sent, and the statuses waiting to be sent again.
    QMap<unsigned int, gpb_client::FilesetStatus> lastSentStatuses_;
    QMap<unsigned int, gpb_client::FilesetStatus> failedStatusUpdates_;
};

} // namespace BV
