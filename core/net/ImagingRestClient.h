#pragma once

// Clients of imaging appliances, one per appliance in a process-wide table keyed by the
// appliance's name, and the client preset for the dashboard service.
//
// An appliance is sent administrator credentials and the shared key, so it is verified: against
// the process default CAs and the certificates of the trust-store folder (a pinned management
// server certificate plays no part). An appliance that fails verification gets no request.

#include "core/http/DjangoRestClient.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

class ImagingRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static const QString kPathPrefix; // "imaging"

    // The instance of that name, made when missing; the table owns it.
    static ImagingRestClient* instance(const QString& name);
    static bool exists(const QString& name);
    // Removes the name and deletes its instance on its thread's event loop.
    static void destroyInstance(const QString& name);
    // The table holds one instance per entry (named by its uuid, a new braced UUID when it has
    // none), configured from the entry; every other instance is destroyed.
    static void updateServerList(const gpb_server::DjangoServerDataList& list, bool checkOnline);
    static QStringList instanceNames();

    QString name() const { return m_name; }

    NetworkReply blockingUpdateSharedKey(const QString& key);
    void updateAdminUserData(const QString& user, const QString& password);
    void getServerInfo();

    QNetworkRequest request(const QString& path, const QByteArray& contentType, const CertAndPKey& clientCertificate,
                            const AdminInfo& admin) const override;

signals:
    void serverInfoFetched(const QString& name, const QVariantMap& info);

private:
    explicit ImagingRestClient(const QString& name);
    ~ImagingRestClient() override;

    void adminUserDataUpdated(const NetworkReply& reply);
    void slotServerInfoFetched(const NetworkReply& reply);

    static QMap<QString, ImagingRestClient*> _instances;

    const QString m_name;
};

class DashBoardClient : public DjangoRestClient {
    Q_OBJECT

public:
    DashBoardClient();
};
