#pragma once

// The REST client of the MDM web service: follows the MDM settings the server sends, polls the
// service's health from a heartbeat thread once started, keeps the last health record and
// announces its changes, and offers the service's calls.

#include "core/foundation/Ucgid.h"
#include "core/http/EmailInvitationTemplatePreferences.h"
#include "core/http/ObjectKey.h"
#include "core/http/OrganizationInfo.h"
#include "core/http/RestClient.h"
#include "core/http/VPPTokenSettings.h"
#include "core/transport/SharedHttpData.h"
#include "records/JsonObjectList.h"

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QBasicTimer>
#include <QMetaType>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QThread>
#include <QVariantMap>

#include <map>
#include <memory>

namespace google::protobuf {
class Message;
}

Q_DECLARE_METATYPE(bv_rest_server::HealthCheck)

namespace BV {

class DjangoService;

// Lives on the heartbeat thread: once started, asks for the service's health every 10 s and
// after every configuration change.
class HeartBeatWorker : public QObject {
public:
    static constexpr int kIntervalMs = 10000;

    explicit HeartBeatWorker(DjangoService* service);

    void start();
    // Nothing until start(); then one health check at once.
    void forceHeartBeat();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    DjangoService* m_service;
    QBasicTimer m_timer;
};

class DjangoService : public RestClient {
    Q_OBJECT

public:
    static constexpr const char* kDefaultHost = "localhost";
    static constexpr int kDefaultPort = 20443;

    // Guards the version, the health state and the comparison and update of host, port and
    // secret in setConfiguration.
    static QRecursiveMutex& g_djangoMutex();

    DjangoService();
    DjangoService(const QString& host, int port);
    // Stops the heartbeat thread (terminated when it does not end within a second).
    ~DjangoService() override;

    // Starts the heartbeat: a health check now and every 10 s.
    void startHeartBeatTimer();
    // The client version sent with each health check.
    void setVersion(const QString& version);
    bool isUp() const;
    bv_rest_server::HealthCheck serviceHealthStatus() const;
    // The push certificate uploaded, the root certificate configured and FCM without fault.
    bool serviceConfigured() const;
    // Takes a health-check reply; announces a change of the up state or of the record, and
    // always the first reply.
    void setServiceHealthStatus(const NetworkReply& reply);

    // Host, admin_ssl_port and shared_secret; configurationChanged when any of them changed.
    void setConfiguration(const gpb_server::MdmServerConfiguration& configuration);
    // Host, server_ssl_port and shared_secret.
    void setConfiguration(const gpb_server::DjangoServerData& data);
    // The preferences' MDM record (all defaults when absent).
    void setConfiguration(const gpb_server::Preferences& preferences);

    // The Mac's MDM information as a JSON object.
    NetworkReply setMDMInformation(const QString& fingerprint, const QVariantMap& body, bool requestInventoryInfo,
                                   int priority);
    // The trusted package hashes, asked without a client certificate.
    NetworkReply blockingGetPackageHashes(const QString& platform, const QString& app);

    // The administration side's calls (the daemon makes none of them). Unless said otherwise each
    // blocks until its reply and sends no administrator headers.
    // "ok" results: the reply's errorString is empty.
    static const QByteArray protobufContentType;

    // Devices, fingerprint and uploads.
    bool supportActivationLock(const QString& id);
    NetworkReply setWINMDMInformation(const QString& id, const QVariantMap& information);
    NetworkReply putIOSIcon(const bv_rest_server::IOSIcon& icon);
    NetworkReply sendFingerprint(const QString& fingerprint);
    // True when the server cannot be asked (with a FATAL line).
    bool hasValidFingerprint();
    NetworkReply validateFingerprint();
    NetworkReply blockingAutoEnrollEMMDevices(const bv_rest_server::EMMBVAutoEnrolledDevices& devices, unsigned id);

    // Volume purchase, directory sync and preferences.
    JsonObjectList<VPPTokenSettings> getVPPServiceTokens();
    QSet<unsigned> blockingGetDeviceAssignables(const QList<unsigned>& ids);
    void triggerSyncLDAP();
    NetworkReply setLDAPSyncInterval(int interval);
    NetworkReply setKeyValuePrefs(const QVariantMap& preferences);
    void setMDMServerHostPort(const QString& host, int port);
    void setIgnoreNotification(bool ignore);
    NetworkReply blockingGetAdminLockoutParams();
    NetworkReply blockingSetAdminLockoutParams(const QVariantMap& parameters);

    // Software-update automation groups.
    NetworkReply setDefaultGroupForAutomaticSoftwareUpdateFilesets(unsigned groupId, QString groupName);
    unsigned getBlockingDefaultSoftwareUpdateAutomationGroup();
    QSet<unsigned> getFilesetSoftwareUpdateAutomationGroups(const QSet<unsigned>& ids, bool& failed);
    void retargetSoftwareUpdateAutomationToDefaultGroup(const QVariantMap& body, bool& failed);

    // E-mail templates and organisation.
    NetworkReply setInviteEmailAttributes(const EmailInvitationTemplatePreferences& preferences);
    EmailInvitationTemplatePreferencesVPP getBlockingInviteEmailAttributes();
    NetworkReply setEMMFRPEmailAttributes(const EmailInvitationTemplatePreferences& preferences);
    EmailInvitationTemplatePreferencesEMM getBlockingEMMFRPEmailAttributes();
    // The address goes into the path as one segment, percent-encoded.
    NetworkReply deleteBlockingEMMFRPVerificationEmail(const QString& email);
    NetworkReply putBlockingEMMFRPVerificationEmails(const QList<QString>& emails);
    NetworkReply setOrganizationInfo(const OrganizationInfo& info);
    OrganizationInfo getOrganizationInfo();
    QString getBlockingOrganizationPhone();

    // Apple classroom and student information system.
    void classroomGenerateEducationProfiles();
    bool classroomCreateOneToOneMapping(ucgid_t id, const QString& sisId);
    bool classroomCreateCartClassMappings(const QList<QString>& carts, const QList<QString>& classes);
    NetworkReply setClassroomSettings(const QVariantMap& settings);
    void sisSetLicenseData(const QVariantMap& data);

    // Android enterprise and Chromebooks.
    bool checkGoogleEnterpriseAvailable();
    bool checkEMMServiceAccountEnabled();
    bool checkChromebookAccountAvailable();
    NetworkReply queueMoveChromebooks(const QList<QVariant>* chromebooks, const QString& newParent);
    QVariantList listPendingChromebookMoves();
    NetworkReply blockingUpdateGSuiteOU(const QVariantMap& update);
    NetworkReply setChromebooksSyncInterval(int interval);

    // Object locks and the user-data-collection flag.
    NetworkReply blockingStartOperation(const ObjectKey& key, const QString& action);
    NetworkReply blockingStopOperation(unsigned long long id);
    template <class T, class M>
    void setLicenseAllowUserDataCollection(bool allow, T* receiver, M member)
    {
        put(QStringLiteral("api/license_allow_user_data_collection"), receiver,
            [receiver, member](const NetworkReply& reply) { (receiver->*member)(reply); }, allow);
    }

    // Request bodies, sent by the caller.
    static SharedHttpData prepareSendIOSFile(const QString& path, const bv_rest_server::IOSFileUpload& upload);
    static SharedHttpData prepareAxMAPIAccountFormData(const QString& name, const QString& privateKeyPath,
                                                       const QString& clientId, const QString& keyId);

    // The file's content as a "text/csv" body, read whole (the body is given back, empty, when the
    // file cannot be opened, after a FATAL line).
    static SharedHttpData prepareClassroomImportOneToOneMappings(const QString& path);
    static SharedHttpData prepareClassroomImportCartsMappings(const QString& path);

    // The list sorted by each element's unsigned value (0 when it has none).
    static QList<QVariant> getSortedUIntIdentifiers(const QList<QVariant>& identifiers);
    // "key=value" pairs joined by "&", in key order.
    static QString buildQueryParameterString(const std::map<QString, QString>& parameters);

    // Dashboard annotations and associations.
    NetworkReply blockingCreateDashboardSingleAnnotation(const QList<QString>& tags, const QString& description,
                                                         long long time);
    NetworkReply blockingUpdateDashboardAnnotationToRegion(const QList<QString>& tags, const QString& description,
                                                           long long timeEnd, long long annotationId);
    // Asynchronous; the reply is ignored.
    void refreshDashboardAssociations(const QString& message);

    // The reply body read as the binary message; the parser's result.
    static bool readAndParseGPB(const NetworkReply& reply, google::protobuf::Message& message);
    static QByteArray getBytes(const google::protobuf::Message& message);

    // The worker on the heartbeat thread (tests post to it to wait for the thread).
    HeartBeatWorker* heartBeatWorker() const { return m_worker; }

signals:
    void serviceStatusChanged(bool isUp, const bv_rest_server::HealthCheck& health);
    void configurationChanged();
    void startHeartBeat();

private:
    bool m_up = false;
    std::unique_ptr<bv_rest_server::HealthCheck> m_health;
    bool m_firstReply = true;
    QString m_version;
    QThread* m_heartBeatThread = nullptr;
    HeartBeatWorker* m_worker = nullptr;

    friend class HeartBeatWorker;
};

// Sends the user-data-collection licence flag and logs a failed reply.
class UpdateLicenseAllowUserDataCollection : public QObject {
    Q_OBJECT

public:
    void collect(bool allow);
    void onReply(const NetworkReply& reply);
};

} // namespace BV
