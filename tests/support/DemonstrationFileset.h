#pragma once

// One client's whole exchange with the fake management server: the logon allows it, tickles
// keep the model number, identities and restrictions are empty, the user manifest names one
// revision whose container holds two files (one at the top of the root, one in "Apps"), the
// upstream has the files, and every status upload is acknowledged.
//
//     bvtest::FakeManagementServer server(certificates);
//     bvtest::serveDemonstrationFileset(server);

#include "tests/support/FakeManagementServer.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace bvtest {

struct DemonstrationFileset {
    static constexpr quint64 kUser = (quint64(3) << 32) | 11;
    static constexpr qint32 kModel = 5;
    static constexpr quint32 kRevision = 4100;
    static constexpr quint32 kVersion = 2;
    static constexpr quint32 kFilesetId = 41;

    // The two files: paths under the platform root, contents and modes.
    static QString topPath() { return QStringLiteral("top.txt"); }
    static QString nestedPath() { return QStringLiteral("Apps/tool.sh"); }
    static QByteArray topData() { return QByteArrayLiteral("top-level file\n"); }
    static QByteArray nestedData() { return QByteArrayLiteral("a file in the Apps folder\n"); }
    static constexpr uint kTopMode = 0640;
    static constexpr uint kNestedMode = 0755;

    // The manifest file and the container file as the server sends them.
    static QByteArray manifest();
    static QByteArray container();
};

// Answers every request of the exchange (a handler and the served files); unknown requests
// get a status -1 reply. The logon and the tickles carry the inventory settings when they name
// a host.
void serveDemonstrationFileset(FakeManagementServer& server,
                               const gpb_server::DjangoServerData& inventory = gpb_server::DjangoServerData());

// From now on the server's model is the next one, whose manifest names no revision: the
// client withdraws the demonstration fileset.
void withdrawDemonstrationFileset(FakeManagementServer& server);

// The statuses of the uploads for the revision, in order.
QList<int> demonstrationStatuses(const FakeManagementServer& server);

} // namespace bvtest
