#pragma once

// The client of the server's inventory web service (path prefix "inv/api/v1"). The inventory
// collection configures it from the server's inventory settings. The daemon uploads its client
// record, fetches configuration profiles and sends the usage analytics through it; the other
// calls (the schema download, notification settings, imaging mappings, bulk uploads, the client
// version) are the administration side's. Every call performs one request and hands the reply
// back as it came, unless it says otherwise.

#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/http/DjangoRestClient.h"
#include "core/http/EmailNotificationPreferences.h"
#include "core/http/ImagingMappings.h"
#include "records/BVIClient.h"
#include "records/BVIFileset.h"
#include "records/JsonObjectList.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <optional>

class PagedQueryString;
class Query;

class InventoryClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 20445;
    static constexpr const char* kPathPrefix = "inv/api/v1";

    static InventoryClient* instance() { return BV::BVSingleton<InventoryClient>::instance(); }

    InventoryClient();
    ~InventoryClient() override;

    // Device ids and names always stay one path segment or query value.

    // PATCH "client/<device_id>" with the record's fields as one JSON object; the reply reaches
    // the slot on the receiver's thread.
    template <class Receiver, class Slot>
    void updateClient(const BVIClient& client, Receiver* receiver, Slot slot) const
    {
        patch(clientPath(client), receiver, slot, client.fieldMap());
    }
    // The same, blocking.
    NetworkReply blockingUpdateClient(const BVIClient& client);
    // POST "client/update_or_create/?model_name=..&ios_type=..&already_locked=<1|0>" with the
    // records' fields as a JSON array, in order.
    NetworkReply blockingUpdateOrCreateClients(const JsonObjectList<BVIClient>& clients, const QString& modelName,
                                               const QString& iosType, bool alreadyLocked);
    // POST "filesets" (no final slash) with the records' fields as a JSON array.
    NetworkReply blockingSendFilesets(const JsonObjectList<BVIFileset>& filesets);

    // POST "analytics/<name>/" with the values as one JSON object, blocking.
    NetworkReply sendAnalytics(const QString& name, const QVariantMap& values);
    // GET "mac_profile/<profile>/<fingerprint>", with "/<user>" when the user name is not empty,
    // blocking. Each value is one path segment, whatever it holds; a value that cannot be one
    // (empty, "." or "..") sends nothing and gives a cancelled reply.
    NetworkReply blockingDownloadMacProfile(const QString& profileId, const QString& fingerprint,
                                            const QString& userName);
    // The same request, waited for with the calling thread's event loop running: one attempt,
    // ended (with a failed reply) once the time-out has passed, whether data trickles in or not.
    NetworkReply downloadMacProfile(const QString& profileId, const QString& fingerprint, const QString& userName,
                                    std::chrono::milliseconds timeout);

    // GET "client/bvVersion/<device>": the version the body names. This build's own version
    // when the id is empty (nothing is sent) or the call fails.
    BrevaneVersion clientVersion(const QString& deviceId);

    // PUT "notifications/configuration/" with the settings' JSON form; false (and a FATAL line)
    // on error.
    bool blockingSetNotificationPreferences(const EmailNotificationPreferences& preferences);
    // GET "notifications/configuration/"; on error a FATAL line and a record without provider.
    EmailNotificationPreferences blockingGetNotificationPreferences();

    // GET "imaging/mappings/?image_types=<type>&..." (types in list order): the valid mappings
    // of the reply, in order. On error ok is false, a FATAL line is logged and the list is empty.
    QList<ImagingMappings> blockingGetImagingMappings(const QList<int>& imageTypes, bool* ok = nullptr);

    // The schema's three reads; the replies reach the slot on the receiver's thread.
    // GET "component/".
    template <class Receiver, class Slot>
    void getComponents(Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("component/"), receiver, slot);
    }
    // GET "field_type/".
    template <class Receiver, class Slot>
    void getFieldType(Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("field_type/"), receiver, slot);
    }
    // GET "notifications/report_metadata/".
    template <class Receiver, class Slot>
    void getReportMetadata(Receiver* receiver, Slot slot) const
    {
        get(QStringLiteral("notifications/report_metadata/"), receiver, slot);
    }

    // Stored queries and their result pages; the replies reach the slot on the receiver's
    // thread. Defined with the query model in core/inventory_query/InventoryQueryCalls.h,
    // which callers include.
    // GET "query/<id>": the stored query's definition.
    template <class Receiver, class Slot>
    void getQuery(unsigned queryId, Receiver* receiver, Slot slot) const;
    // POST "query_result/<page>" with the query's JSON object.
    template <class Receiver, class Slot>
    void execInMemQuery(const Query& query, Receiver* receiver, Slot slot, const PagedQueryString& page) const;
    // GET "query_result/<id><page>": a page of the stored query.
    template <class Receiver, class Slot>
    void execDBQuery(unsigned queryId, Receiver* receiver, Slot slot, const PagedQueryString& page) const;

public slots:
    // While online: fills the component registry, then the operator table, then the report
    // table, each from its read, and emits buildMetadataFinished. A failed read stops the chain
    // with a FATAL line; the tables filled before it stay, the later ones are not touched.
    void buildMetadata();

signals:
    void buildMetadataFinished();

protected:
    // The online check found the service: the schema download starts.
    void runIfOnline() override;

private:
    void slotGetComponentsReply(const NetworkReply& reply);
    void slotGetFieldTypeReply(const NetworkReply& reply);
    void slotGetReportDefinitionReply(const NetworkReply& reply);

    static QString clientPath(const BVIClient& client);
    // The profile's path; nullopt when a value cannot be one path segment.
    static std::optional<QString> macProfilePath(const QString& profileId, const QString& fingerprint,
                                                 const QString& userName);
};
