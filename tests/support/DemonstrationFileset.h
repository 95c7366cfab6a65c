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

#include <utility>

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

    // The next version of the revision: the top-level file changed, the Apps file removed and
    // a file added in Apps.
    static constexpr quint32 kNextVersion = kVersion + 1;
    static QByteArray changedTopData() { return QByteArrayLiteral("the top-level file, changed\n"); }
    static QString addedPath() { return QStringLiteral("Apps/added.conf"); }
    static QByteArray addedData() { return QByteArrayLiteral("added in the next version\n"); }
    static constexpr uint kAddedMode = 0600;
    static constexpr quint32 kTopFile = 1;
    static constexpr quint32 kNestedFile = 2;
    static constexpr quint32 kAddedFile = 3;
    static QByteArray nextManifest();
    static QByteArray nextContainer();
};

// Answers every request of the exchange (a handler and the served files); unknown requests
// get a status -1 reply. The logon and the tickles carry the inventory settings when they name
// a host.
void serveDemonstrationFileset(FakeManagementServer& server,
                               const gpb_server::DjangoServerData& inventory = gpb_server::DjangoServerData());

// From now on the server's model is the next one, whose manifest names no revision: the
// client withdraws the demonstration fileset.
void withdrawDemonstrationFileset(FakeManagementServer& server);

// From now on the server's model is the next one, whose manifest names the next version of the
// revision; the server serves both versions' containers and the changed and added files.
void updateDemonstrationFileset(FakeManagementServer& server);

// The statuses of the uploads for the revision, in order.
QList<int> demonstrationStatuses(const FakeManagementServer& server);
// The same with the version each names.
QList<std::pair<quint32, int>> demonstrationVersionStatuses(const FakeManagementServer& server);

} // namespace bvtest
