#include "core/net/ClientSecurity.h"

#include "core/bus/Subjects.h"
#include "core/filesystem/FileSystem.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/BrevaneVersion.h"
#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"
#include "core/http/AuthRestClient.h"
#include "core/system/ClientFingerprint.h"
#include "platform/PlatformRoot.h"

#include <QFile>

#include <atomic>
#include <mutex>

namespace {

msg::ClientIdentity* busClientIdentity()
{
    return ClientSecurity::instance();
}

// The bus asks for the identity through this; it is linked wherever ClientSecurity is.
[[maybe_unused]] const bool g_registeredWithBus = [] {
    msg::setClientIdentityProvider(&busClientIdentity);
    return true;
}();

struct Hooks {
    std::mutex mutex;
    ClientSecurity::SettingsView settings;
    ClientSecurity::Hook disconnect;
    ClientSecurity::RecordProvider record;
};

Hooks& hooks()
{
    static Hooks instance;
    return instance;
}

std::atomic<ClientSecurity::ImagingModeSource> g_imagingModeSource { nullptr };

ClientSecurity::Settings currentSettings()
{
    ClientSecurity::SettingsView view;
    {
        const std::lock_guard lock(hooks().mutex);
        view = hooks().settings;
    }
    return view ? view() : ClientSecurity::Settings();
}

void markDisconnected()
{
    ClientSecurity::Hook hook;
    {
        const std::lock_guard lock(hooks().mutex);
        hook = hooks().disconnect;
    }
    if (hook)
        hook();
}

} // namespace

void ClientSecurity::setSettingsView(SettingsView view)
{
    const std::lock_guard lock(hooks().mutex);
    hooks().settings = std::move(view);
}

void ClientSecurity::setDisconnectHook(Hook hook)
{
    const std::lock_guard lock(hooks().mutex);
    hooks().disconnect = std::move(hook);
}

void ClientSecurity::setImagingModeSource(ImagingModeSource source)
{
    g_imagingModeSource.store(source);
}

bool ClientSecurity::imagingMode()
{
    const ImagingModeSource source = g_imagingModeSource.load();
    return source && source();
}

void ClientSecurity::setRecordProvider(RecordProvider provider)
{
    const std::lock_guard lock(hooks().mutex);
    hooks().record = std::move(provider);
}

ClientSecurity::ClientSecurity(const QString& certificateFolder)
    : Security(certificateFolder.isEmpty() ? BV::Platform::path(QStringLiteral("/private/var/Brevane"))
                                           : certificateFolder,
               QStringLiteral("client.key"), QStringLiteral("client.crt"))
{
    BV::FileSystem::makeDataFolderPath(privateKeyPath().section(QLatin1Char('/'), 0, -2), false);
    bool isPort = false;
    const uint port = qEnvironmentVariable(kCertificateServicePortVariable).toUInt(&isPort);
    if (isPort && port > 0 && port <= 65535)
        m_certificateServicePort = static_cast<quint16>(port);
    // The download manager presents this identity to boosters.
    setClientIdentity(this);
}

ClientSecurity::~ClientSecurity()
{
    if (clientIdentity() == this)
        setClientIdentity(nullptr);
}

ClientSecurity* ClientSecurity::instance()
{
    return BV::BVSingleton<ClientSecurity>::instance();
}

QMetaObject::Connection ClientSecurity::onConfigurationChanged(QObject* context, std::function<void()> slot)
{
    return connect(this, &Security::onMessagingConfigurationChanged, context,
                   [slot = std::move(slot)] { slot(); }, Qt::QueuedConnection);
}

void ClientSecurity::fallbackToUntrusted()
{
    DLOG(INFO, "Falling back to no certificate.");
    // Accepted sockets keep presenting the last identity.
    QSslConfiguration& configuration = securityContext()->sslConfiguration;
    configuration.setLocalCertificateChain({});
    configuration.setPrivateKey(QSslKey());
}

bool ClientSecurity::checkCertificateImpl()
{
    DLOG(TRACE, "Checking client SSL certificate.");
    AuthRestClient* service = AuthRestClient::instance();
    service->setHost(currentSettings().server);
    service->setPort(m_certificateServicePort);
    const bool result = fetchCertificateFromMDM();
    if (result)
        emit onMessagingConfigurationChanged(natsConfiguration());
    DLOG(TRACE, "Checking client SSL certificate, result=%1.", result);
    return result;
}

bool ClientSecurity::sendCertificateSigningRequest()
{
    if (m_enrolling.exchange(true)) {
        DLOG(WARN, "A certificate signing request is already in progress. Checking again later.");
        retryLaterCheckCertificate();
        return false;
    }
    const bool result = enrol();
    m_enrolling.store(false);
    return result;
}

bool ClientSecurity::enrol()
{
    markDisconnected();
    RecordProvider provider;
    {
        const std::lock_guard lock(hooks().mutex);
        provider = hooks().record;
    }
    BVIMacOSClient record = provider ? provider() : BVIMacOSClient();
    const QString commonName = getCommonName();
    record.setBrevane_client_name(currentSettings().clientName);
    record.setBrevane_client_version(BrevaneVersion().toString(3));
    record.setDevice_id(commonName);
    record.setEnroll_date(BV::Clock::current().now().toUTC());

    const QVariantMap request = createCertificateSigningRequest(record);
    AuthRestClient* service = AuthRestClient::instance();
    if (imagingMode()) {
        handleCSRReply(service->blockingSendCertificateSigningRequest(commonName, request));
        return false;
    }
    return handleCSRReply(service->blockingSendClientEnrollmentRequest(request));
}

void ClientSecurity::retryLaterCheckCertificate()
{
    armRecheck(std::chrono::seconds(currentSettings().tickleIntervalSeconds));
}

QString ClientSecurity::getCommonName() const
{
    return BV::BVSingleton<BV::ClientFingerprint>::instance()->getMachineFingerprint();
}

bool ClientSecurity::writeCertificateOnDiskAndUpdate(const QByteArray& certificatePem)
{
    const bool accepted = Security::writeCertificateOnDiskAndUpdate(certificatePem);
    markDisconnected();
    if (accepted)
        emit onMessagingConfigurationChanged(natsConfiguration());
    return accepted;
}

gpb_server::NatsConfiguration ClientSecurity::natsConfiguration() const
{
    const Settings settings = currentSettings();
    gpb_server::NatsConfiguration configuration;
    configuration.set_connection_name(qstr("Brevane Client %1", getCommonName()).toStdString());
    configuration.set_ca(readIdentityFile(caForClientsPath()).toStdString());
    configuration.set_expected_hostname(msg::kBoosterOrServerHostname.toStdString());
    // A bus of its own (the nodes of a cluster on other ports, say) in place of the settings'.
    const QStringList busServers
        = qEnvironmentVariable(kBusServersVariable).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString& server : busServers)
        configuration.add_servers(server.trimmed().toStdString());
    if (busServers.isEmpty()) {
        for (const QString& booster : settings.boosters)
            configuration.add_servers(qstr("tls://%1:%2", booster, msg::kNatsBoosterPort).toStdString());
        if (!settings.server.isEmpty())
            configuration.add_servers(qstr("tls://%1:%2", settings.server, msg::kNatsServerPort).toStdString());
    }
    configuration.set_client_certificate(readIdentityFile(certificatePath()).toStdString());
    configuration.set_client_private_key(readIdentityFile(privateKeyPath()).toStdString());
    return configuration;
}
