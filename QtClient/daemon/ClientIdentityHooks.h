#pragma once

// What the client identity reads of the daemon: the settings (server, boosters, tickle interval,
// client name) and the imaging flag; and a certificate check after every settings change.

class ClientSecurity;

namespace BV {

class PrefManager;

// Registers the settings and the imaging flag with the identity and connects the settings'
// change signal to its certificate check.
void connectClientIdentity(PrefManager* settings, ClientSecurity* identity);

} // namespace BV
