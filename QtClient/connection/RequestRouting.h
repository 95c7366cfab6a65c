#pragma once

// Where each legacy request goes: to the current upstream (a booster, or the server when no
// booster is usable) or always to the server. With booster routing on, everything goes to the
// current upstream.

#include <QString>
#include <QtGlobal>

#include <set>

class BoosterRequest;

namespace BV::client {

enum RequestDestination : int {
    kDestinationCurrentUpstream = 0,
    kDestinationServer = 1,
};

// "booster" and "server"; empty for any other value.
QString toArg(RequestDestination destination);

// The routing table: four sets of request codes.
class RequestRoutingDefs {
public:
    using Codes = std::set<quint32>;

    RequestRoutingDefs();
    RequestRoutingDefs(Codes booster, Codes server, Codes kindDependent, Codes other);

    // True when no code is in more than one set.
    bool validate() const;
    // Adds the set's codes to seen; false when one of them was there already.
    static bool validate(Codes& seen, const Codes& codes);

    // Routed to the current upstream.
    Codes boosterCodes;
    // Routed to the server.
    Codes serverCodes;
    // Routed by their kind letter.
    Codes kindDependentCodes;
    // Known and routed by the default.
    Codes otherCodes;
};

class RequestRouting {
public:
    RequestRouting();

    void boosterRoutingActive(bool active);
    bool isBoosterRoutingActive() const { return boosterRoutingActive_; }
    RequestDestination defaultDestination() const { return defaultDestination_; }

    RequestDestination destination(const BoosterRequest& request) const;
    RequestDestination destination(quint32 code) const;
    RequestDestination destination(quint32 code, char kind) const;

    static const RequestRoutingDefs& defs_();

private:
    void logState() const;

    bool boosterRoutingActive_ = false;
    RequestDestination defaultDestination_ = kDestinationServer;
};

} // namespace BV::client
