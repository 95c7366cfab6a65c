#include "core/net/ClientSecurity.h"

#include "core/foundation/BVSingleton.h"
#include "platform/PlatformRoot.h"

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

} // namespace

ClientSecurity::ClientSecurity(const QString& certificateFolder)
    : Security(certificateFolder.isEmpty() ? BV::Platform::path(QStringLiteral("/private/var/Brevane"))
                                           : certificateFolder,
               QStringLiteral("client.key"), QStringLiteral("client.crt"))
{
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

void ClientSecurity::sendCertificateSigningRequest()
{
    // The enrolment with the certificate service starts here once the certificate life cycle
    // exists; until then there is nothing to send.
}
