#pragma once

// The daemon's one connection to the bus of a booster or of the server. The controller
// reconnects by itself (the library is told never to): every lost, stale or failed connection
// is replaced by a fresh connect two seconds later plus a random share of a spread, so that a
// fleet whose bus node went away does not come back to the next node all in the same second;
// the spread doubles with each failed attempt, twice at most. Each attempt tries the boosters
// in a random order and the server (the last of the list) after them. Standing subscriptions survive
// reconnections; requests and replies go through the message security handlers.
//
// The controller lives on one thread (the controller's thread): its timers, the configuration
// and every drop of the connection run there. Status queries, request, reply and publish may be
// called from any thread and never wait for the controller lock.

#include "core/bus/MessageSecurity.h"
#include "core/bus/MessagingControllerBase.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QHash>
#include <QRegularExpression>
#include <QTimer>

#include <nats/nats.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace msg::nats {

// Only used in log texts; the timers use 2000 ms.
inline constexpr std::chrono::seconds RECONNECT_TIMEOUT_MS { 2 };

// Thrown by a message security handler while decrypting an incoming message whose sender's
// certificate is revoked; the controller answers the sender with "Error-Status" "1".
class CertificateRevoked : public std::exception {
public:
    explicit CertificateRevoked(long long serialNumber)
        : m_serialNumber(serialNumber)
    {
    }
    long long serialNumber() const { return m_serialNumber; }
    const char* what() const noexcept override { return "certificate revoked"; }

private:
    long long m_serialNumber;
};

class MessagingController : public MessagingControllerBase {
    Q_OBJECT
public:
    using JetStreamContextPtr = std::unique_ptr<jsCtx, void (*)(jsCtx*)>;
    using ConnectionHandle = std::shared_ptr<natsConnection>;

    explicit MessagingController(QObject* parent = nullptr);
    ~MessagingController() override;

    Message request(const Message& request, const std::chrono::milliseconds& timeout,
                    const Headers& headers) override;
    void reply(const Message& request, const QByteArray& data, const Headers& headers) override;
    void replyError(const Message& request, int code, const std::string& text, const QByteArray& data,
                    const Headers& headers) override;
    std::string localIP() const override;
    bool isUp() const override;
    void registerStatusChanged(QObject* context, std::function<void()> callback) override;
    std::string currentMessagingUpstream() const override;
    void publish(const Message& message) override;
    std::unique_ptr<KeyValueReaderBase> createKeyValueReader(const QString& bucket) const override;
    std::unique_ptr<KeyValueWriterBase> createKeyValueWriter(const QString& bucket) const override;
    void addEncryptedSubject(const QByteArray& subjectPattern) override;
    void subscribeTo(Subscription* subscription) override;
    // Opens the stored configuration again unless the connection is up.
    virtual void tryReconnect();

    // New connection settings; a configuration equal to the stored one apart from "ca" changes
    // nothing but the booster check.
    void configureClientConnection(const gpb_server::NatsConfiguration& configuration);
    // Each keeps the handler and deletes the one it held before.
    void setClientMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler);
    void setServerMessageSecurityHandler(std::unique_ptr<ServerMessageSecurityHandlerBase> handler);

    // True when the connection exists and the library reports it connected.
    static bool isUp(const ConnectionHandle& connection);
    // Once every controller, reader and writer is gone: waits until the library's threads have
    // ended (they may still be freeing a connection, its TLS state among it) and releases the
    // library. A process that ends calls it before its exit handlers tear down what those
    // threads use; TLS connections made after it get no compression methods. False, logged,
    // when the threads were not done within the time.
    static bool closeLibrary(std::chrono::milliseconds timeout);
    // A copy of the last configuration that was opened; never waits for the controller lock.
    gpb_server::NatsConfiguration configuration() const;

    // The message to deliver: decrypted when its subject matches an encrypted-subject pattern.
    Message decryptMessage(const Message& message) const;
    // A reply with the header "Status" "503", which the requester's library takes as
    // "no responders"; sends nothing without a connection.
    void replyWithNoResponder(const QByteArray& subject) const;

    // The message's own library message, or a new one with its subject and data.
    static std::shared_ptr<natsMsg> toNatsMessage(const Message& message);
    // Takes ownership of the library message.
    static Message fromNatsMessage(natsMsg* message);
    static Message fromNatsMessage(const std::shared_ptr<natsMsg>& message);

    // Emits statusChanged with the connection's status when it is the current connection.
    void onConnectedStatusChangedCB(natsConnection* connection);

    // Settings read from the environment at construction.
    int boosterCheckInterval() const { return m_boosterCheckInterval; }
    bool isBoosterCheckActive() const { return m_boosterCheckTimer->isActive(); }
    int subscriptionRetryInterval() const { return m_subscriptionRetryTimer->interval(); }
    int64_t consumerAckWait() const { return m_consumerAckWait; }
    // BVCLD_NATS_RECONNECT_SPREAD_MS (at most 600000) or 8000; 0 reconnects after exactly two seconds.
    int reconnectSpread() const { return m_reconnectSpread; }
    // The wait of the pending reconnection; 0 when none is pending.
    int pendingReconnectDelay() const { return m_reconnectTimer->isActive() ? m_reconnectTimer->interval() : 0; }

signals:
    void statusChanged(natsConnStatus status);
    void jetStreamContextCreated(const msg::nats::MessagingController::JetStreamContextPtr& context);
    void jetStreamContextGoingDown();
    void connected();

private:
    struct SubscriptionRelease {
        void operator()(natsSubscription* subscription) const;
    };
    using LibrarySubscription = std::unique_ptr<natsSubscription, SubscriptionRelease>;
    struct OptionsRelease {
        void operator()(natsOptions* options) const { natsOptions_Destroy(options); }
    };
    using OptionsPtr = std::unique_ptr<natsOptions, OptionsRelease>;

    friend void errorHandler(natsConnection*, natsSubscription*, natsStatus, void*);
    friend void closedCB(natsConnection*, void*);
    friend void msgHandler(natsConnection*, natsSubscription*, natsMsg*, void*);

    OptionsPtr createOptions(const gpb_server::NatsConfiguration& configuration);
    void openConnection(const gpb_server::NatsConfiguration& configuration);
    void setNatsConnection(natsConnection* connection);
    void checkStaleConnection();
    // A failed 3000 ms flush, or exactly the error threshold reached.
    bool isStale(natsConnection* connection);
    // On the controller's thread: drops the connection, when it is still the current one, and
    // starts the reconnect timer.
    void dropConnectionLater(natsConnection* connection);
    void ensureConnectionToBoosterIfAvailable();
    void setBoosterCheckTimer(bool on);
    void onConnectionStatus(natsConnStatus status);
    void onConnectionClosed();
    void onClosedCB(natsConnection* connection);
    void onError(natsConnection* connection, natsSubscription* subscription, natsStatus status);

    LibrarySubscription natsSubscribe(const Subscription* subscription);
    void renewSubscriptions();
    void retrySubscriptions();
    void removeSubscription(QObject* subscription);
    void onMessage(natsConnection* connection, natsSubscription* librarySubscription, natsMsg* libraryMessage);

    // Starts the reconnect timer: two seconds and a random share of the spread.
    void scheduleReconnect();

    void storeConfiguration(const gpb_server::NatsConfiguration& configuration);
    std::vector<std::string> configuredServers() const;

    mutable std::recursive_mutex m_mutex;
    // Replaced under m_mutex; read anywhere without it.
    std::atomic<ConnectionHandle> m_connection;
    JetStreamContextPtr m_jetStream { nullptr, &jsCtx_Destroy };
    std::vector<std::pair<Subscription*, LibrarySubscription>> m_subscriptions;
    mutable std::mutex m_configurationMutex;
    gpb_server::NatsConfiguration m_configuration;
    std::unique_ptr<ServerMessageSecurityHandlerBase> m_serverSecurityHandler;
    std::unique_ptr<ClientMessageSecurityHandlerBase> m_clientSecurityHandler;
    QTimer* m_reconnectTimer = nullptr;
    QTimer* m_boosterCheckTimer = nullptr;
    int m_boosterCheckInterval = 3600000;
    QTimer* m_subscriptionRetryTimer = nullptr;
    int64_t m_consumerAckWait = 0;
    int m_reconnectSpread = 8000;
    // Attempts that failed since the last connection; they widen the spread.
    int m_failedReconnects = 0;
    QHash<QByteArray, QRegularExpression> m_encryptedSubjects;
    const int m_errorThreshold = 3;
    std::atomic<int> m_errorCount { 0 };
};

// The library's callbacks; the user pointer is the controller, acted on only while registered.
void errorHandler(natsConnection* connection, natsSubscription* subscription, natsStatus status, void* controller);
void closedCB(natsConnection* connection, void* controller);
void connectedStatusChangedCB(natsConnection* connection, void* controller);
void msgHandler(natsConnection* connection, natsSubscription* subscription, natsMsg* message, void* controller);

} // namespace msg::nats
