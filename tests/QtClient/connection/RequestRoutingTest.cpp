#include "QtClient/connection/RequestRouting.h"

#include "core/foundation/FourCharCode.h"
#include "core/transport/BoosterRecords.h"
#include "core/transport/RequestCodes.h"

#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

namespace {

using BV::client::kDestinationCurrentUpstream;
using BV::client::kDestinationServer;
using BV::client::RequestDestination;
using BV::client::RequestRouting;
using BV::client::RequestRoutingDefs;

struct RouteCase {
    quint32 code;
    char kind;
    bool boosterRouting;
    RequestDestination expected;
};

TEST(RequestRoutingTest, RoutesEachCodeByTableAndKind)
{
    const RouteCase cases[] = {
        { fourCharCode("dlFI"), 'M', false, kDestinationServer },
        { fourCharCode("dlFI"), 'I', false, kDestinationServer },
        { fourCharCode("dlFI"), 'S', false, kDestinationServer },
        { fourCharCode("dlFI"), 'F', false, kDestinationCurrentUpstream },
        { fourCharCode("dlFI"), 'D', false, kDestinationCurrentUpstream },
        { fourCharCode("dlFI"), 'R', false, kDestinationCurrentUpstream },
        { fourCharCode("dlFi"), 'M', false, kDestinationServer },
        { fourCharCode("dlFI"), 'M', true, kDestinationCurrentUpstream },
        { fourCharCode("dlFI"), 'F', true, kDestinationCurrentUpstream },
        { fourCharCode("dlFI"), 'S', true, kDestinationCurrentUpstream },
        { fourCharCode("BVtk"), 0, false, kDestinationServer },
        { fourCharCode("BVtk"), 0, true, kDestinationCurrentUpstream },
        { fourCharCode("FSpt"), 'P', false, kDestinationCurrentUpstream },
        { fourCharCode("dLAF"), 'D', false, kDestinationCurrentUpstream },
        { fourCharCode("ssV2"), 0, false, kDestinationServer },
        { fourCharCode("BVBg"), 0, false, kDestinationServer },
        { fourCharCode("XyZw"), 0, false, kDestinationServer },
        { fourCharCode("XyZw"), 0, true, kDestinationCurrentUpstream },
    };
    for (const RouteCase& c : cases) {
        RequestRouting routing;
        routing.boosterRoutingActive(c.boosterRouting);
        BoosterRequest request;
        request.requestType = c.code;
        request.kind = quint8(c.kind);
        EXPECT_EQ(routing.destination(request), c.expected) << convert4CharToString(c.code).toStdString() << " " << c.kind << " " << c.boosterRouting;
        EXPECT_EQ(routing.destination(request.requestType, c.kind), c.expected) << convert4CharToString(c.code).toStdString() << " " << c.kind;
    }
}

TEST(RequestRoutingTest, DefaultFollowsBoosterRoutingAndLogsChanges)
{
    bvtest::LogCapture log;
    RequestRouting routing;
    EXPECT_FALSE(routing.isBoosterRoutingActive());
    EXPECT_EQ(routing.defaultDestination(), kDestinationServer);
    routing.boosterRoutingActive(true);
    routing.boosterRoutingActive(true);
    EXPECT_EQ(routing.defaultDestination(), kDestinationCurrentUpstream);
    routing.boosterRoutingActive(false);
    EXPECT_EQ(log.messagesOf(QStringLiteral("INFO")),
              QStringList({ "RequestRouting: boosterRoutingActive=0 defaultDestination=server",
                            "RequestRouting: boosterRoutingActive=1 defaultDestination=booster",
                            "RequestRouting: boosterRoutingActive=0 defaultDestination=server" }));
    EXPECT_EQ(BV::client::toArg(RequestDestination(2)), QString());
}

TEST(RequestRoutingTest, TableHoldsEveryCodeOnce)
{
    EXPECT_TRUE(RequestRouting::defs_().validate());
    const RequestRoutingDefs twice({ BV::BR_SERVER_SEND_TICKLE }, { BV::BR_SERVER_LOGON_2 }, {},
                                   { BV::BR_SERVER_SEND_TICKLE });
    EXPECT_FALSE(twice.validate());
    RequestRoutingDefs::Codes seen { BV::BR_SESSION_INIT };
    EXPECT_TRUE(RequestRoutingDefs::validate(seen, { BV::BR_SERVER_LOGON_2 }));
    EXPECT_FALSE(RequestRoutingDefs::validate(seen, { BV::BR_SERVER_LOGON_2, BV::BR_SERVER_SEND_TICKLE }));
    EXPECT_TRUE(seen.contains(BV::BR_SERVER_SEND_TICKLE));
}

} // namespace
