#pragma once

// The client of the server's inventory web service (path prefix "inv/api/v1"). The inventory
// collection configures it from the server's inventory settings. So far it sends the usage
// analytics and fetches configuration profiles; the client uploads and schema reads come with
// their users.

#include "core/foundation/BVSingleton.h"
#include "core/http/DjangoRestClient.h"

#include <QString>
#include <QVariantMap>

class InventoryClient : public DjangoRestClient {
    Q_OBJECT

public:
    static constexpr const char* kDefaultHost = "127.0.0.1";
    static constexpr int kDefaultPort = 20445;
    static constexpr const char* kPathPrefix = "inv/api/v1";

    static InventoryClient* instance() { return BV::BVSingleton<InventoryClient>::instance(); }

    InventoryClient();
    ~InventoryClient() override;

    // POST "analytics/<name>/" with the values as one JSON object, blocking.
    NetworkReply sendAnalytics(const QString& name, const QVariantMap& values);
    // GET "mac_profile/<profile>/<fingerprint>", with "/<user>" when the user name is not empty,
    // blocking. Each value is one path segment, whatever it holds; a value that cannot be one
    // (empty, "." or "..") sends nothing and gives a cancelled reply.
    NetworkReply blockingDownloadMacProfile(const QString& profileId, const QString& fingerprint,
                                            const QString& userName);
};
