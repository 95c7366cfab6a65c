#pragma once

// Shared pieces of the manifest-pass tests: a catalog on a fixed clock with a recording
// server, the worklist as short texts, and the statuses the server received.

#include "QtClient/catalog/Catalog.h"
#include "QtClient/connection/ServerConnection.h"
#include "QtClient/settings/PrefManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/transport/RequestCodes.h"
#include "tests/QtClient/catalog/CatalogFixtures.h"
#include "tests/QtClient/connection/RecordingTransport.h"
#include "tests/support/FakeTime.h"

#include <QDateTime>
#include <QStringList>

#include <gtest/gtest.h>

#include <mutex>

namespace bvtest {

constexpr quint32 kPassNow = 1'750'000'000;

inline void setManagementMode(BVIClient::EManagement_mode mode)
{
    std::lock_guard<std::recursive_mutex> lock(BV::preferencesMutex());
    BV::BVSingleton<BV::PrefManager>::instance()->managementMode = mode;
}

// "type revision@time" for every worklist entry, in worklist order.
inline QStringList worklistSummary(const BV::Catalog& catalog)
{
    QStringList texts;
    for (const BV::ActionPointer& action : catalog._worklist) {
        texts.append(QStringLiteral("%1 %2@%3")
                         .arg(BV::ActionContainer::actionString(action->type))
                         .arg(action->revisionId)
                         .arg(action->time));
    }
    return texts;
}

// "revision:status" of every status report, in order.
inline QStringList sentStatuses(const RecordingTransport& server)
{
    QStringList texts;
    for (const gpb_client::FilesetStatus& status : server.sent<gpb_client::FilesetStatus>(BV::BR_SERVER_SEND_FS_STATUS))
        texts.append(QStringLiteral("%1:%2").arg(status.fs_revision_id()).arg(status.status()));
    return texts;
}

// The only entry of that type and revision, or null.
inline BV::ActionPointer onlyAction(const BV::Catalog& catalog, quint32 revision, BV::ActionType type)
{
    const QList<BV::ActionPointer> found = catalog.getAllActions(revision, type);
    return found.size() == 1 ? found.first() : nullptr;
}

// The pass tests' server connection: the kiosk items' property requests are counted and fail
// at once, so the items stay as the pass made them.
class NoPropertiesConnection : public BV::ServerConnection {
public:
    using ServerConnection::ServerConnection;

    bool getFilesetPropertiesList(gpb_server::FilesetPropertiesList&) override
    {
        ++propertyRequests;
        return false;
    }

    int propertyRequests = 0;
};

class ManifestPassTest : public ::testing::Test {
protected:
    ManifestPassTest()
    {
        setManagementMode(BVIClient::EManagement_mode::Managed);
        catalog._serverConnection = new NoPropertiesConnection(&catalog);
    }

    FakeClock clock { QDateTime::fromSecsSinceEpoch(kPassNow) };
    RecordingTransport server;
    BV::Catalog catalog { false };
};

} // namespace bvtest
