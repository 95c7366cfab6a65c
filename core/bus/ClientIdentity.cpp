#include "core/bus/ClientIdentity.h"

#include <atomic>

namespace msg {

namespace {

std::atomic<ClientIdentityProvider> g_provider { nullptr };

} // namespace

void setClientIdentityProvider(ClientIdentityProvider provider)
{
    g_provider.store(provider);
}

ClientIdentity* clientIdentity()
{
    const ClientIdentityProvider provider = g_provider.load();
    return provider ? provider() : nullptr;
}

} // namespace msg
