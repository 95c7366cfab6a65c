#pragma once

// The REST client of the MDM web service: follows the MDM settings the server sends, polls the
// service's health from a heartbeat thread once started, keeps the last health record and
// announces its changes, and offers the service's calls.

#include "core/http/RestClient.h"

#include "brevane/bv_gpb/BVDjangoRestMessages.pb.h"
#include "brevane/bv_gpb/BVInventoryMessages.pb.h"
#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QBasicTimer>
#include <QMetaType>
#include <QRecursiveMutex>
#include <QString>
#include <QThread>
#include <QVariantMap>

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

} // namespace BV
