#include "core/net/ClientSecurity.h"

#include "core/foundation/BVSingleton.h"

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

ClientSecurity::ClientSecurity() = default;

ClientSecurity* ClientSecurity::instance()
{
    return BV::BVSingleton<ClientSecurity>::instance();
}

void ClientSecurity::sendCertificateSigningRequest()
{
    // The enrolment with the certificate service starts here once the certificate life cycle
    // exists; until then there is nothing to send.
}
