#include "core/bus/MessagingController.h"

#include "core/bus/KeyValueStore.h"
#include "core/bus/RevocationListSource.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Utilities.h"

#include <google/protobuf/util/message_differencer.h>

#include <QMetaObject>
#include <QRandomGenerator>

#include <openssl/ssl.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

namespace msg::nats {

namespace {

constexpr int kReconnectDelayMs = 2000;
constexpr int kDefaultReconnectSpreadMs = 8000;
// Ten minutes: the spread doubled twice still fits in an int.
constexpr int kMaxReconnectSpreadMs = 600000;
// The spread doubles with the first two failed attempts and then stays.
constexpr int kMaxReconnectSpreadDoublings = 2;
constexpr int64_t kStaleFlushTimeoutMs = 3000;
constexpr int64_t kPublishFlushTimeoutMs = 100;
constexpr int kPublishAttempts = 3;
constexpr qint64 kPublishRetryDelayMs = 3000;
// 300 days: a durable consumer outlives long offline periods of its client.
constexpr int64_t kConsumerInactiveThresholdNs = 25920000000000000LL;

// Every live controller; the library's callbacks act only on registered ones and hold the mutex
// while they do, so a controller being destroyed waits for a running callback.
std::unordered_set<void*> g_validControllers;
std::mutex g_validControllersMutex;

QString statusText(natsStatus status)
{
    return QString::fromUtf8(natsStatus_GetText(status));
}

QString text(const char* value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// An integer from the environment; the default when unset or not a number.
int environmentInt(const char* name, int fallback, bool* set = nullptr)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    if (set)
        *set = ok;
    return ok ? value : fallback;
}

natsMsg* nativeMessage(const Message& message)
{
    return static_cast<natsMsg*>(message.nativeHandle.get());
}

void setHeaders(natsMsg* message, const Headers& headers)
{
    for (const auto& [key, value] : headers)
        natsMsgHeader_Set(message, key.c_str(), value.c_str());
}

// Drains a connection that is not closed yet, waits for it to close, and destroys it.
void drainAndDestroy(natsConnection* connection)
{
    if (natsConnection_Status(connection) != NATS_CONN_STATUS_CLOSED) {
        const natsStatus status = natsConnection_Drain(connection);
        if (status != NATS_OK && dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[NATS] failed to drain the connection: %1", statusText(status)));
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, QStringLiteral("[NATS] waiting for the connection to drain and close..."));
        while (natsConnection_Status(connection) != NATS_CONN_STATUS_CLOSED)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, QStringLiteral("[NATS] destroying the connection."));
    natsConnection_Destroy(connection);
}

std::atomic<RevocationListSource> g_revocationListSource { nullptr };

QByteArray revocationListData()
{
    const RevocationListSource source = g_revocationListSource.load();
    return source ? source() : QByteArray();
}

} // namespace

void setRevocationListSource(RevocationListSource source)
{
    g_revocationListSource.store(source);
}

void MessagingController::SubscriptionRelease::operator()(natsSubscription* subscription) const
{
    natsSubscription_Unsubscribe(subscription);
    natsSubscription_Destroy(subscription);
}

MessagingController::MessagingController(QObject* parent)
    : MessagingControllerBase(parent)
{
    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &MessagingController::tryReconnect);

    m_boosterCheckTimer = new QTimer(this);
    connect(m_boosterCheckTimer, &QTimer::timeout, this, &MessagingController::ensureConnectionToBoosterIfAvailable);
    m_boosterCheckInterval = environmentInt("BVCLD_NATS_CONN_CHECK_INTERVAL_MS", 3600000);

    m_subscriptionRetryTimer = new QTimer(this);
    connect(m_subscriptionRetryTimer, &QTimer::timeout, this, &MessagingController::retrySubscriptions);
    bool set = false;
    const int retryInterval = environmentInt("BVCLD_NATS_RETRY_SUBSCRIPTIONS_INTERVAL_MS", 60000, &set);
    if (set && dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("[NATS] Failed subscription attempts will be retried at every %1 ms", retryInterval));
    m_subscriptionRetryTimer->start(retryInterval);

    const int ackWait = environmentInt("BVCLD_NATS_CONSUMER_ACK_WAIT_MS", 60000, &set);
    if (set && dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("[NATS] Messages will be re-delivered after %1 ms if no ack is received", ackWait));
    m_consumerAckWait = static_cast<int64_t>(ackWait) * 1000000;
    m_reconnectSpread = std::clamp(environmentInt("BVCLD_NATS_RECONNECT_SPREAD_MS", kDefaultReconnectSpreadMs), 0,
                                   kMaxReconnectSpreadMs);

    qRegisterMetaType<natsConnStatus>("natsConnStatus");

    const std::lock_guard registry(g_validControllersMutex);
    g_validControllers.insert(this);
    connect(this, &MessagingController::statusChanged, this, &MessagingController::onConnectionStatus);
}

MessagingController::~MessagingController()
{
    {
        const std::lock_guard registry(g_validControllersMutex);
        g_validControllers.erase(this);
    }
    const std::lock_guard lock(m_mutex);
    m_encryptedSubjects.clear();
    m_clientSecurityHandler.reset();
    m_serverSecurityHandler.reset();
    {
        const std::lock_guard configurationLock(m_configurationMutex);
        m_configuration.Clear();
    }
    for (auto& entry : m_subscriptions)
        entry.second.reset();
    // Readers and writers that outlive the controller let go of their buckets first.
    emit jetStreamContextGoingDown();
    m_jetStream.reset();
    m_connection.store(nullptr);
}

// ---- connection ----

void MessagingController::configureClientConnection(const gpb_server::NatsConfiguration& configuration)
{
    setBoosterCheckTimer(configuration.servers_size() > 1);
    google::protobuf::util::MessageDifferencer differencer;
    differencer.IgnoreField(gpb_server::NatsConfiguration::descriptor()->FindFieldByName("ca"));
    if (differencer.Compare(configuration, this->configuration()))
        return;
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("[%1] Configuration changed", "configureClientConnection"));
    openConnection(configuration);
}

void MessagingController::setClientMessageSecurityHandler(std::unique_ptr<ClientMessageSecurityHandlerBase> handler)
{
    const std::lock_guard lock(m_mutex);
    m_clientSecurityHandler = std::move(handler);
}

void MessagingController::setServerMessageSecurityHandler(std::unique_ptr<ServerMessageSecurityHandlerBase> handler)
{
    const std::lock_guard lock(m_mutex);
    m_serverSecurityHandler = std::move(handler);
}

gpb_server::NatsConfiguration MessagingController::configuration() const
{
    const std::lock_guard lock(m_configurationMutex);
    return m_configuration;
}

void MessagingController::storeConfiguration(const gpb_server::NatsConfiguration& configuration)
{
    const std::lock_guard lock(m_configurationMutex);
    m_configuration.CopyFrom(configuration);
}

std::vector<std::string> MessagingController::configuredServers() const
{
    const std::lock_guard lock(m_configurationMutex);
    return { m_configuration.servers().begin(), m_configuration.servers().end() };
}

void MessagingController::setBoosterCheckTimer(bool on)
{
    if (on) {
        if (dlog_level_enabled(DEBUG))
            dlog_impl(DEBUG, qstr("[%1] Start timer for booster connection check", "setBoosterCheckTimer"));
        m_boosterCheckTimer->start(m_boosterCheckInterval);
    } else if (m_boosterCheckTimer->isActive()) {
        if (dlog_level_enabled(DEBUG))
            dlog_impl(DEBUG, qstr("[%1] Stop timer for booster connection check", "setBoosterCheckTimer"));
        m_boosterCheckTimer->stop();
    }
}

MessagingController::OptionsPtr MessagingController::createOptions(const gpb_server::NatsConfiguration& configuration)
{
    const char* const where = "createOptions";
    natsOptions* raw = nullptr;
    natsStatus status = natsOptions_Create(&raw);
    if (status != NATS_OK) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] Error creating NATS Options: %2", where, statusText(status)));
        return nullptr;
    }
    OptionsPtr options(raw);
    const auto check = [where](natsStatus result, const char* format) {
        if (result != NATS_OK && dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr(format, where, statusText(result)));
    };

    check(natsOptions_SetErrorHandler(raw, errorHandler, this), "[%1] Error setting Error Handler: %2");
    check(natsOptions_SetClosedCB(raw, closedCB, this), "[%1] Error setting Closed Handler: %2");
    check(natsOptions_SetDisconnectedCB(raw, connectedStatusChangedCB, this), "[%1] Error setting Disconnected Handler: %2");
    check(natsOptions_SetReconnectedCB(raw, connectedStatusChangedCB, this), "[%1] Error setting Reconnected Handler: %2");
    check(natsOptions_SetAllowReconnect(raw, false), "[%1] Error forbidding the connection to reconnect: %2");
    check(natsOptions_SetRetryOnFailedConnect(raw, false, connectedStatusChangedCB, this), "[%1] Error setting Retry Handler: %2");
    check(natsOptions_SetName(raw, configuration.connection_name().c_str()), "[%1] natsOptions_SetName failed: %2");
    check(natsOptions_SetNoRandomize(raw, true), "[%1] natsOptions_SetNoRandomize failed: %2");

    // The boosters in a new random order for each attempt and the server last: a fleet spreads
    // over the boosters it names, and one that goes away moves only its share of the fleet.
    std::vector<const char*> servers;
    for (const std::string& server : configuration.servers())
        servers.push_back(server.c_str());
    if (servers.size() > 2)
        std::shuffle(servers.begin(), servers.end() - 1, *QRandomGenerator::global());
    check(natsOptions_SetServers(raw, servers.data(), static_cast<int>(servers.size())),
          "[%1] natsOptions_SetServers failed: %2");

    if (configuration.has_ca()) {
        // A CA text without final line feed would run into the first revocation list, and the
        // library would read neither.
        std::string trusted = configuration.ca();
        const QByteArray revocationLists = revocationListData();
        if (!revocationLists.isEmpty() && !trusted.empty() && trusted.back() != '\n')
            trusted += '\n';
        trusted += revocationLists.toStdString();
        check(natsOptions_SetCATrustedCertificates(raw, trusted.c_str()), "[%1] Error setting CA certificates: %2");
    }
    if (configuration.has_expected_hostname())
        check(natsOptions_SetExpectedHostname(raw, configuration.expected_hostname().c_str()),
              "[%1] Error setting expected Host Name: %2");
#if NATS_VERSION_NUMBER >= 0x030800
    check(natsOptions_TLSHandshakeFirst(raw), "[%1] natsOptions_TLSHandshakeFirst failed: %2");
#else
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[%1] natsOptions_TLSHandshakeFirst is not available in nats.c %2", where,
                              NATS_VERSION_STRING));
#endif
    check(natsOptions_SetSecure(raw, true), "[%1] natsOptions_SetSecure failed: %2");
    check(natsOptions_SetMaxPingsOut(raw, 5), "[%1] natsOptions_SetMaxPingsOut set failed: %2");
    check(natsOptions_SetPingInterval(raw, 20000), "[%1] natsOptions_SetPingInterval set failed: %2");
    check(natsOptions_SetTimeout(raw, 20000), "[%1] natsOptions_SetTimeout set failed: %2");
    status = natsOptions_SetCertificatesChain(raw, configuration.client_certificate().c_str(),
                                              configuration.client_private_key().c_str());
    // The certificate is public; the key never reaches the log.
    if (status != NATS_OK && dlog_level_enabled(FATAL))
        dlog_impl(FATAL, qstr("[%1] natsOptions_SetCertificatesChain failed: %2 (cert=%3)", where, statusText(status),
                              QString::fromStdString(configuration.client_certificate())));
    return options;
}

void MessagingController::openConnection(const gpb_server::NatsConfiguration& configuration)
{
    const char* const where = "openConnection";
    const std::lock_guard lock(m_mutex);
    storeConfiguration(configuration);
    m_errorCount = 0;

    const OptionsPtr options = createOptions(configuration);
    if (!options)
        return;

    natsConnection* connection = nullptr;
    natsConnection_Connect(&connection, options.get());
    if (connection) {
        natsConnStatus status = natsConnection_Status(connection);
        setNatsConnection(connection);
        if (status == NATS_CONN_STATUS_CONNECTING) {
            if (dlog_level_enabled(INFO))
                dlog_impl(INFO, qstr("[%1] NATS is connecting, wait for %2", where, RECONNECT_TIMEOUT_MS));
            BV::Sleeper::current().sleep(RECONNECT_TIMEOUT_MS);
            status = natsConnection_Status(connection);
        }
        if (status == NATS_CONN_STATUS_CONNECTED) {
            jsOptions jetStreamOptions;
            jsOptions_Init(&jetStreamOptions);
            jetStreamOptions.Domain = "server";
            jsCtx* context = nullptr;
            const natsStatus result = natsConnection_JetStream(&context, connection, &jetStreamOptions);
            if (result == NATS_OK) {
                m_jetStream.reset(context);
                emit jetStreamContextCreated(m_jetStream);
            } else if (dlog_level_enabled(FATAL)) {
                dlog_impl(FATAL, qstr("MessagingController::openConnection error initiating JetStream: %1",
                                      statusText(result)));
            }
            renewSubscriptions();
            emit statusChanged(natsConnection_Status(connection));
            const std::string upstream = currentMessagingUpstream();
            if (!upstream.empty()) {
                if (dlog_level_enabled(INFO))
                    dlog_impl(INFO, qstr("[%1] Successfully connected to NATS: %2", where, upstream));
                emit connected();
            } else {
                m_connection.store(nullptr);
            }
        } else {
            m_connection.store(nullptr);
        }
    }

    if (m_connection.load()) {
        m_reconnectTimer->stop();
        m_failedReconnects = 0;
    } else {
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, qstr("[%1] Not yet connected to NATS. Will retry in %2", where, RECONNECT_TIMEOUT_MS));
        scheduleReconnect();
        m_failedReconnects = std::min(m_failedReconnects + 1, kMaxReconnectSpreadDoublings);
    }
}

void MessagingController::setNatsConnection(natsConnection* connection)
{
    const std::lock_guard lock(m_mutex);
    for (auto& entry : m_subscriptions)
        entry.second.reset();
    emit jetStreamContextGoingDown();
    m_jetStream.reset();
    ConnectionHandle handle;
    if (connection)
        handle = ConnectionHandle(connection, &drainAndDestroy);
    // The old connection drains when its last holder lets go, here unless a request or
    // publish on another thread still uses it.
    ConnectionHandle old = m_connection.exchange(std::move(handle));
    old.reset();
}

void MessagingController::scheduleReconnect()
{
    const int spread = m_reconnectSpread << m_failedReconnects;
    const int delay = kReconnectDelayMs + (spread > 0 ? static_cast<int>(QRandomGenerator::global()->bounded(spread)) : 0);
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[NATS] next connection attempt in %1 ms", delay));
    m_reconnectTimer->start(delay);
}

void MessagingController::tryReconnect()
{
    if (isUp())
        return;
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, QStringLiteral("[NATS] Trying to connect again"));
    openConnection(configuration());
}

bool MessagingController::isStale(natsConnection* connection)
{
    return m_errorCount.load() == m_errorThreshold
        || natsConnection_FlushTimeout(connection, kStaleFlushTimeoutMs) != NATS_OK;
}

void MessagingController::checkStaleConnection()
{
    const ConnectionHandle connection = m_connection.load();
    if (!connection || !isStale(connection.get()))
        return;
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[%1] NATS detected a stale connection (with error count %2)...", "checkStaleConnection",
                             m_errorCount.load()));
    setNatsConnection(nullptr);
    scheduleReconnect();
}

void MessagingController::dropConnectionLater(natsConnection* connection)
{
    QMetaObject::invokeMethod(
        this,
        [this, connection] {
            if (m_connection.load().get() != connection)
                return;
            setNatsConnection(nullptr);
            scheduleReconnect();
        },
        Qt::QueuedConnection);
}

void MessagingController::ensureConnectionToBoosterIfAvailable()
{
    const std::vector<std::string> servers = configuredServers();
    if (servers.size() == 1)
        return;
    const char* const where = "ensureConnectionToBoosterIfAvailable";
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[%1] Check NATS connection with Booster", where));
    const std::string upstream = currentMessagingUpstream();
    if (!upstream.empty() && !servers.empty() && upstream == servers.back()) {
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, qstr("[%1] NATS connection established to the server but there are boosters configured",
                                 where));
        tryReconnect();
    }
}

void MessagingController::onConnectionStatus(natsConnStatus status)
{
    // A status of a connection that has since been replaced says nothing about the current one.
    if (status == NATS_CONN_STATUS_CONNECTED || isUp())
        return;
    setNatsConnection(nullptr);
    scheduleReconnect();
}

void MessagingController::onConnectedStatusChangedCB(natsConnection* connection)
{
    // The library also reports the connections the controller drains itself.
    if (connection != m_connection.load().get())
        return;
    emit statusChanged(natsConnection_Status(connection));
}

void MessagingController::onClosedCB(natsConnection* connection)
{
    if (connection != m_connection.load().get())
        return;
    QMetaObject::invokeMethod(this, &MessagingController::onConnectionClosed);
}

void MessagingController::onConnectionClosed()
{
    const ConnectionHandle connection = m_connection.load();
    const char* lastError = nullptr;
    if (connection)
        natsConnection_GetLastError(connection.get(), &lastError);
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[NATS] Connection Closed - Last Error: %1; Will try again in %2", text(lastError),
                             RECONNECT_TIMEOUT_MS));
}

void MessagingController::onError(natsConnection* connection, natsSubscription* subscription, natsStatus status)
{
    QString description;
    char* ip = nullptr;
    int port = 0;
    const natsStatus addressStatus = natsConnection_GetLocalIPAndPort(connection, &ip, &port);
    if (addressStatus == NATS_OK)
        description = QStringLiteral("%1:%2").arg(text(ip)).arg(port);
    else
        description = qstr("{could not get ip/port: %1}", statusText(addressStatus));
    std::free(ip);
    const int count = ++m_errorCount;
    if (dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[NATS] Error #%1 on connection %2 subscription %3 - %4: %5 (current conn %6)", count,
                             description, text(subscription ? natsSubscription_GetSubject(subscription) : nullptr),
                             subscription ? natsSubscription_GetID(subscription) : 0, statusText(status),
                             connection == m_connection.load().get() ? "true" : "false"));
    QMetaObject::invokeMethod(this, &MessagingController::checkStaleConnection);
}

void errorHandler(natsConnection* connection, natsSubscription* subscription, natsStatus status, void* controller)
{
    const std::lock_guard registry(g_validControllersMutex);
    if (g_validControllers.count(controller))
        static_cast<MessagingController*>(controller)->onError(connection, subscription, status);
}

void closedCB(natsConnection* connection, void* controller)
{
    if (dlog_level_enabled(INFO))
        dlog_impl(INFO, qstr("[NATS] connection closed - %1, %2", reinterpret_cast<quintptr>(connection),
                             reinterpret_cast<quintptr>(controller)));
    const std::lock_guard registry(g_validControllersMutex);
    if (g_validControllers.count(controller))
        static_cast<MessagingController*>(controller)->onClosedCB(connection);
}

void connectedStatusChangedCB(natsConnection* connection, void* controller)
{
    const std::lock_guard registry(g_validControllersMutex);
    if (g_validControllers.count(controller))
        static_cast<MessagingController*>(controller)->onConnectedStatusChangedCB(connection);
}

// ---- status queries ----

bool MessagingController::isUp(const ConnectionHandle& connection)
{
    return connection && natsConnection_Status(connection.get()) == NATS_CONN_STATUS_CONNECTED;
}

bool MessagingController::closeLibrary(std::chrono::milliseconds timeout)
{
    const natsStatus status = nats_CloseAndWait(timeout.count());
    // Never opened: nothing runs.
    if (status == NATS_NOT_INITIALIZED)
        return true;
    // A closed library frees OpenSSL's list of compression methods in its exit handler, and
    // OpenSSL frees the list again in its own: OpenSSL is left without one (it is not freed,
    // nor needed: compression is off).
    SSL_COMP_set0_compression_methods(nullptr);
    if (status != NATS_OK && dlog_level_enabled(WARN))
        dlog_impl(WARN, qstr("[NATS] the library did not close within %1 ms: %2", qint64(timeout.count()),
                             statusText(status)));
    return status == NATS_OK;
}

bool MessagingController::isUp() const
{
    return isUp(m_connection.load());
}

std::string MessagingController::localIP() const
{
    const ConnectionHandle connection = m_connection.load();
    if (!connection)
        return {};
    char* ip = nullptr;
    int port = 0;
    const natsStatus status = natsConnection_GetLocalIPAndPort(connection.get(), &ip, &port);
    if (status != NATS_OK) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("MessagingController::getLocalIP() failed with %1", statusText(status)));
        std::free(ip);
        return {};
    }
    std::string address = ip ? ip : "";
    std::free(ip);
    return address;
}

std::string MessagingController::currentMessagingUpstream() const
{
    const ConnectionHandle connection = m_connection.load();
    if (!isUp(connection))
        return {};
    char buffer[256] = {};
    const natsStatus status = natsConnection_GetConnectedUrl(connection.get(), buffer, sizeof buffer);
    if (status != NATS_OK) {
        if (dlog_level_enabled(WARN))
            dlog_impl(WARN, qstr("[%1] Error reading ConnectedURL: %2", "connectedServer", statusText(status)));
        return {};
    }
    return buffer;
}

void MessagingController::registerStatusChanged(QObject* context, std::function<void()> callback)
{
    connect(this, &MessagingController::statusChanged, context, [callback = std::move(callback)] { callback(); });
}

// ---- subscriptions ----

void MessagingController::subscribeTo(Subscription* subscription)
{
    const std::lock_guard lock(m_mutex);
    try {
        connect(subscription, &QObject::destroyed, this, &MessagingController::removeSubscription,
                Qt::DirectConnection);
        LibrarySubscription librarySubscription = natsSubscribe(subscription);
        m_subscriptions.emplace_back(subscription, std::move(librarySubscription));
    } catch (const std::exception& error) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[NATS] catastrophic error on %1: %2", "subscribeTo", error.what()));
    }
}

void MessagingController::removeSubscription(QObject* subscription)
{
    const std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [subscription](const auto& entry) { return entry.first == subscription; });
}

MessagingController::LibrarySubscription MessagingController::natsSubscribe(const Subscription* subscription)
{
    const char* const where = "natsSubscribe";
    const ConnectionHandle connection = m_connection.load();
    if (!connection)
        return nullptr;
    const std::string filter = subscription->subjectFilter().toStdString();
    natsSubscription* librarySubscription = nullptr;

    if (subscription->streamName().isEmpty()) {
        const natsStatus status
            = natsConnection_Subscribe(&librarySubscription, connection.get(), filter.c_str(), msgHandler, this);
        if (status != NATS_OK) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("[NATS] Error Subscribing to subject <%1>: %2", subscription->subjectFilter(),
                                      statusText(status)));
            return nullptr;
        }
        return LibrarySubscription(librarySubscription);
    }

    const std::string stream = subscription->streamName().toStdString();
    const std::string consumer = subscription->consumerName().toStdString();
    jsSubOptions subscribeOptions;
    natsStatus status = jsSubOptions_Init(&subscribeOptions);
    if (status != NATS_OK) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[%1] jsSubOptions_Init failed: %2", where, statusText(status)));
        return nullptr;
    }
    const std::string deliverSubject = stream + "_ds_" + consumer;
    jsErrCode errorCode = static_cast<jsErrCode>(0);
    if (!consumer.empty()) {
        jsConsumerConfig consumerConfig;
        status = jsConsumerConfig_Init(&consumerConfig);
        if (status != NATS_OK) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("[%1] jsConsumerConfig_Init failed: %2", where, statusText(status)));
            return nullptr;
        }
        consumerConfig.Durable = consumer.c_str();
        consumerConfig.AckWait = m_consumerAckWait;
        consumerConfig.DeliverSubject = deliverSubject.c_str();
        consumerConfig.InactiveThreshold = kConsumerInactiveThresholdNs;
        status = js_AddConsumer(nullptr, m_jetStream.get(), stream.c_str(), &consumerConfig, nullptr, &errorCode);
        if (status != NATS_OK) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, qstr("[%1] Error creating consumer in stream: %2, jerr = %3", where,
                                      statusText(status), errorCode));
            return nullptr;
        }
        if (dlog_level_enabled(DEBUG))
            dlog_impl(DEBUG, qstr("[%1] Consumer %2 created in stream %3", where, subscription->consumerName(),
                                  subscription->streamName()));
        subscribeOptions.Consumer = consumer.c_str();
        subscribeOptions.Config = consumerConfig;
    }
    subscribeOptions.Stream = stream.c_str();
    const std::string subject = filter.empty() ? std::string(">") : filter;
    status = js_Subscribe(&librarySubscription, m_jetStream.get(), subject.c_str(), msgHandler, this, nullptr,
                          &subscribeOptions, &errorCode);
    if (status != NATS_OK) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[NATS] js_Subscribe failed to subject '%1' stream %2 consumer %3, ns: %4, status "
                                  "text: %5, lastError: %6, jerr %7",
                                  QString::fromStdString(subject), subscription->streamName(),
                                  subscription->consumerName(), status, statusText(status),
                                  text(nats_GetLastError(nullptr)), errorCode));
        return nullptr;
    }
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[%1] Created subscription %2 to consumer %3 in stream %4", where,
                              natsSubscription_GetID(librarySubscription), subscription->consumerName(),
                              subscription->streamName()));
    return LibrarySubscription(librarySubscription);
}

void MessagingController::renewSubscriptions()
{
    const std::lock_guard lock(m_mutex);
    for (auto& entry : m_subscriptions)
        entry.second = natsSubscribe(entry.first);
}

void MessagingController::retrySubscriptions()
{
    if (!m_connection.load())
        return;
    const std::lock_guard lock(m_mutex);
    for (auto& entry : m_subscriptions) {
        if (entry.second)
            continue;
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, qstr("[NATS] Trying to subscribe again to subject '%1', stream: %2, consumer: %3",
                                 entry.first->subjectFilter(), entry.first->streamName(),
                                 entry.first->consumerName()));
        entry.second = natsSubscribe(entry.first);
    }
}

void msgHandler(natsConnection* connection, natsSubscription* subscription, natsMsg* message, void* controller)
{
    {
        // Held through the delivery, as by the other callbacks, so that a controller being
        // destroyed waits for it and a delivery after that finds nothing.
        const std::lock_guard registry(g_validControllersMutex);
        if (g_validControllers.count(controller)) {
            static_cast<MessagingController*>(controller)->onMessage(connection, subscription, message);
            return;
        }
    }
    natsMsg_Destroy(message);
}

void MessagingController::onMessage(natsConnection*, natsSubscription* librarySubscription, natsMsg* libraryMessage)
{
    const std::lock_guard lock(m_mutex);
    m_errorCount = 0;
    const auto entry = std::find_if(m_subscriptions.begin(), m_subscriptions.end(), [librarySubscription](const auto& e) {
        return e.second.get() == librarySubscription;
    });
    Subscription* subscription = entry != m_subscriptions.end() ? entry->first : nullptr;
    // The library acknowledges a stream delivery and frees it as soon as this returns.
    const Message incoming = subscription && !subscription->streamName().isEmpty()
        ? fromNatsMessage(std::shared_ptr<natsMsg>(libraryMessage, [](natsMsg*) {}))
        : fromNatsMessage(libraryMessage);
    const QByteArray replySubject = text(natsMsg_GetReply(libraryMessage)).toUtf8();
    try {
        const Message delivered = decryptMessage(incoming);
        if (subscription) {
            emit subscription->messageReceived(delivered);
        } else if (dlog_level_enabled(FATAL)) {
            dlog_impl(FATAL, qstr("[NATS] No subscription for message with subject <%1>", delivered.subject));
        }
    } catch (const CertificateRevoked& revoked) {
        const ConnectionHandle connection = m_connection.load();
        if (!replySubject.isEmpty() && connection) {
            natsMsg* answer = nullptr;
            if (natsMsg_Create(&answer, replySubject.constData(), nullptr, nullptr, 0) == NATS_OK) {
                natsMsgHeader_Set(answer, ERROR_STATUS, "1");
                natsConnection_PublishMsg(connection.get(), answer);
                natsMsg_Destroy(answer);
            }
        }
        if (dlog_level_enabled(INFO))
            dlog_impl(INFO, qstr("certificate with serial <%1> was revoked", revoked.serialNumber()));
    } catch (const std::logic_error& error) {
        if (dlog_level_enabled(FATAL))
            dlog_impl(FATAL, qstr("[NATS] MessagingController::onMessage <%1>", error.what()));
        if (!replySubject.isEmpty())
            replyWithNoResponder(replySubject);
    }
}

// ---- messages ----

void MessagingController::addEncryptedSubject(const QByteArray& subjectPattern)
{
    const std::lock_guard lock(m_mutex);
    m_encryptedSubjects.insert(subjectPattern, QRegularExpression(QString::fromUtf8(subjectPattern)));
}

Message MessagingController::decryptMessage(const Message& message) const
{
    const std::lock_guard lock(m_mutex);
    const QString subject = QString::fromUtf8(message.subject);
    bool encrypted = false;
    for (const QRegularExpression& pattern : m_encryptedSubjects) {
        if (pattern.match(subject).hasMatch()) {
            encrypted = true;
            break;
        }
    }
    if (!encrypted)
        return message;
    if (m_clientSecurityHandler)
        return m_clientSecurityHandler->decryptRequest(message);
    if (m_serverSecurityHandler)
        return m_serverSecurityHandler->decryptRequest(message);
    throw std::logic_error(
        qstr("Message %1 should be decrypted but no security handler is set", message.subject).toStdString());
}

std::shared_ptr<natsMsg> MessagingController::toNatsMessage(const Message& message)
{
    if (message.nativeHandle)
        return std::static_pointer_cast<natsMsg>(message.nativeHandle);
    natsMsg* created = nullptr;
    const natsStatus status = natsMsg_Create(&created, message.subject.constData(), nullptr, message.data.constData(),
                                             static_cast<int>(message.data.size()));
    if (status != NATS_OK)
        throw std::logic_error(qstr("Cannot create a message to %1: %2", message.subject, statusText(status))
                                   .toStdString());
    return std::shared_ptr<natsMsg>(created, &natsMsg_Destroy);
}

Message MessagingController::fromNatsMessage(natsMsg* message)
{
    return fromNatsMessage(std::shared_ptr<natsMsg>(message, &natsMsg_Destroy));
}

Message MessagingController::fromNatsMessage(const std::shared_ptr<natsMsg>& message)
{
    QByteArray subject = text(natsMsg_GetSubject(message.get())).toUtf8();
    QByteArray data(natsMsg_GetData(message.get()), natsMsg_GetDataLength(message.get()));
    return Message(std::move(subject), std::move(data), message, ucgid_t {});
}

void MessagingController::publish(const Message& message)
{
    bool failedBefore = false;
    for (int attempt = 1; attempt <= kPublishAttempts; ++attempt) {
        const ConnectionHandle connection = m_connection.load();
        if (!connection) {
            if (dlog_level_enabled(FATAL))
                dlog_impl(FATAL, QStringLiteral("MessagingController::publish: NATS is not connected"));
            return;
        }
        natsStatus status = NATS_OK;
        try {
            const std::shared_ptr<natsMsg> native = toNatsMessage(message);
            status = natsConnection_PublishMsg(connection.get(), native.get());
        } catch (const std::logic_error&) {
            status = NATS_NO_MEMORY;
        }
        if (status == NATS_OK)
            status = natsConnection_FlushTimeout(connection.get(), kPublishFlushTimeoutMs);
        if (status == NATS_OK) {
            if (failedBefore && dlog_level_enabled(INFO))
                dlog_impl(INFO, qstr("[%1] published message to subject %2 (back to normal, state is %3)", "publish",
                                     message.subject, natsConnection_Status(connection.get())));
            return;
        }
        failedBefore = true;
        const int attemptsLeft = kPublishAttempts - attempt;
        const LogLevel level = attemptsLeft > 0 ? INFO : FATAL;
        if (dlog_level_enabled(level))
            dlog_impl(level, qstr("[%1] Error publishing to NATS subject %2: %3 (retries left %4), connection state %5",
                                  "publish", message.subject, statusText(status), attemptsLeft,
                                  natsConnection_Status(connection.get())));
        if (attemptsLeft > 0)
            BV::Utilities::msleep(kPublishRetryDelayMs);
    }
}

Message MessagingController::request(const Message& request, const std::chrono::milliseconds& timeout,
                                     const Headers& headers)
{
    if (!m_clientSecurityHandler)
        throw std::logic_error("No message security handler set");
    for (int attempt = 1;; ++attempt) {
        const ConnectionHandle connection = m_connection.load();
        if (!connection)
            throw std::logic_error("Nats is not connected.");
        const auto started = std::chrono::steady_clock::now();
        std::shared_ptr<natsMsg> native;
        QByteArray replyIV;
        {
            // The encrypted body is in the library message; its other copy goes before the reply
            // comes.
            auto [encrypted, iv] = m_clientSecurityHandler->encryptRequest(request);
            native = toNatsMessage(encrypted);
            replyIV = std::move(iv);
        }
        setHeaders(native.get(), headers);
        natsMsg* reply = nullptr;
        const auto sent = std::chrono::steady_clock::now();
        const natsStatus status = natsConnection_RequestMsg(&reply, connection.get(), native.get(), timeout.count());
        if (status == NATS_OK) {
            const auto answered = std::chrono::steady_clock::now();
            // The handler reads the reply's body where the library holds it; what it hands back is
            // a copy of its own.
            const std::shared_ptr<natsMsg> replyMessage(reply, &natsMsg_Destroy);
            const Message received(text(natsMsg_GetSubject(reply)).toUtf8(),
                                   QByteArray::fromRawData(natsMsg_GetData(reply), natsMsg_GetDataLength(reply)),
                                   replyMessage, ucgid_t {});
            Message decrypted = m_clientSecurityHandler->decryptReply(received, replyIV);
            const std::less_equal<const char*> notAfter;
            const char* body = received.data.constData();
            const char* answer = decrypted.data.constData();
            if (notAfter(body, answer) && notAfter(answer, body + received.data.size()))
                decrypted.data = QByteArray(decrypted.data.constData(), decrypted.data.size());
            if (dlog_level_enabled(DEBUG)) {
                using std::chrono::microseconds;
                const auto total = std::chrono::duration_cast<microseconds>(std::chrono::steady_clock::now() - started);
                const auto onBus = std::chrono::duration_cast<microseconds>(answered - sent);
                dlog_impl(DEBUG, qstr("[NATS] request to %1 answered in %2 us (%3 us on the bus)", request.subject,
                                      qint64(total.count()), qint64(onBus.count())));
            }
            return decrypted;
        }
        if (status == NATS_TIMEOUT && attempt == 1) {
            // The flush runs here; the drop and the reconnect timer belong to the controller's
            // thread.
            if (!isStale(connection.get()))
                continue;
            if (dlog_level_enabled(WARN))
                dlog_impl(WARN, qstr("[%1] NATS detected a stale connection (with error count %2)...",
                                     "checkStaleConnection", m_errorCount.load()));
            dropConnectionLater(connection.get());
        }
        throw std::logic_error(natsStatus_GetText(status));
    }
}

void MessagingController::reply(const Message& request, const QByteArray& data, const Headers& headers)
{
    const ConnectionHandle connection = m_connection.load();
    if (!connection)
        throw std::logic_error("Nats::Message::reply: No NATS connection");
    natsMsg* native = nativeMessage(request);
    const char* replySubject = native ? natsMsg_GetReply(native) : nullptr;
    if (!replySubject || !*replySubject)
        throw std::logic_error("Nats::Message::reply: No reply subject found");
    if (!m_clientSecurityHandler && !m_serverSecurityHandler)
        throw std::logic_error("No message security handler set");

    const Message answer = m_clientSecurityHandler ? m_clientSecurityHandler->encryptReply(request, data)
                                                   : m_serverSecurityHandler->encryptReply(request, data);
    const std::shared_ptr<natsMsg> answerMessage = toNatsMessage(answer);
    setHeaders(answerMessage.get(), headers);
    if (dlog_level_enabled(DEBUG))
        dlog_impl(DEBUG, qstr("[%1] publishing encrypted reply message: %2", "reply", answer.subject));
    const natsStatus status = natsConnection_PublishMsg(connection.get(), answerMessage.get());
    if (status != NATS_OK) {
        replyWithNoResponder(QByteArray(replySubject));
        throw std::logic_error(qstr("%1: sending a fake 'no responder' reply.", statusText(status)).toStdString());
    }
}

void MessagingController::replyError(const Message& request, int code, const std::string& text, const QByteArray& data,
                                     const Headers& headers)
{
    Headers errorHeaders = headers;
    errorHeaders.emplace("Nats-Service-Error-Code", std::to_string(code));
    errorHeaders.emplace("Nats-Service-Error", text);
    reply(request, data, errorHeaders);
}

void MessagingController::replyWithNoResponder(const QByteArray& subject) const
{
    const ConnectionHandle connection = m_connection.load();
    if (!connection)
        return;
    natsMsg* answer = nullptr;
    if (natsMsg_Create(&answer, subject.constData(), nullptr, nullptr, 0) != NATS_OK)
        return;
    natsMsgHeader_Set(answer, "Status", "503");
    natsConnection_PublishMsg(connection.get(), answer);
    natsMsg_Destroy(answer);
}

std::unique_ptr<KeyValueReaderBase> MessagingController::createKeyValueReader(const QString& bucket) const
{
    const std::lock_guard lock(m_mutex);
    return makeKeyValueReader(*this, bucket, m_jetStream);
}

std::unique_ptr<KeyValueWriterBase> MessagingController::createKeyValueWriter(const QString& bucket) const
{
    const std::lock_guard lock(m_mutex);
    return makeKeyValueWriter(*this, bucket, m_jetStream);
}

} // namespace msg::nats
