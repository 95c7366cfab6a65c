#pragma once

// One client's whole exchange with the fake management server: the logon allows it, tickles
// keep the model number, identities and restrictions are empty, the user manifest names one
// revision whose container holds two files (one at the top of the root, one in "Apps"), the
// upstream has the files, and every status upload is acknowledged.
//
//     bvtest::FakeManagementServer server(certificates);
//     bvtest::serveDemonstrationFileset(server);

#include "tests/support/FakeManagementServer.h"
#include "tests/support/FakeMdmService.h"

#include "brevane/bv_gpb/BVServerMessages.pb.h"
#include "brevane/bv_gpb/KioskProtocol.pb.h"
#include "core/plist/PListDocument.h"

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

    // A dependency of the revision, with one file at the top of the root, for the server that
    // serves both.
    static constexpr quint32 kDependencyRevision = 4200;
    static constexpr quint32 kDependencyVersion = 1;
    static constexpr quint32 kDependencyFilesetId = 42;
    static constexpr quint32 kDependencyFile = 4;
    static QString dependencyPath() { return QStringLiteral("dependency.txt"); }
    static QByteArray dependencyData() { return QByteArrayLiteral("the file of the dependency\n"); }
    static constexpr uint kDependencyMode = 0644;
    // The manifest whose entry names the dependency, and the dependency's container.
    static QByteArray manifestWithDependency();
    static QByteArray dependencyContainer();

    // The revision offered in the kiosk instead of assigned: the manifest's entry is a kiosk item
    // (available since kKioskAvailableSince), its properties give its title, description and the
    // name of its category, and the server's category list holds that category.
    static constexpr quint32 kKioskAvailableSince = 1'600'000'000;
    static constexpr quint32 kKioskCategoryId = 7;
    static QString kioskTitle() { return QStringLiteral("Demonstration tool"); }
    static QString kioskDescription() { return QStringLiteral("<p>Two files: <b>top.txt</b> and Apps/tool.sh.</p>"); }
    static QString kioskCategoryName() { return QStringLiteral("Tools"); }
    static QByteArray kioskManifest();
    static PListDocument kioskProperties();
    static gpb_kiosk::KioskCategoryResponse kioskCategories();

    // The revision whose installation needs a logout and a restart: its container's properties
    // ask for both and give the message the agent shows while it is installed.
    static QString restartMessage() { return QStringLiteral("Installing the demonstration tool"); }
    static QByteArray restartContainer();
};

// The demonstration revision made larger: count files of size bytes each (contents made from
// the file id, mode 0644), ids 1 to count, spread over folders of at most kFilesPerFolder files:
// "Bulk/<n>/f<id>" under the platform root.
struct BulkDemonstration {
    static constexpr int kFilesPerFolder = 1000;
    int count = 0;
    int size = 0;
    static QByteArray data(quint32 fileId, int size);
    static QString path(quint32 fileId);
    QByteArray container() const;
};

// The web services the logon and the tickle replies name, each when it names a host, the
// feature switches the tickle replies carry (none when all are left as they are) and the
// upgrader version the tickle replies make available (none when empty). With containerMissing
// the revision's container is answered "not found": its download cannot complete. Each
// fileset status upload is answered after statusDelayMs.
struct DemonstrationServices {
    gpb_server::DjangoServerData inventory;
    gpb_server::DjangoServerData mdm;
    gpb_server::FeatureFlags featureFlags;
    QString upgraderVersion;
    bool containerMissing = false;
    int statusDelayMs = 0;
};

// The MDM settings naming the service: 127.0.0.1, its port and its shared secret.
gpb_server::DjangoServerData demonstrationMdmSettings(const FakeMdmService& service);

// Answers every request of the exchange (a handler and the served files); unknown requests
// get a status -1 reply. The logon and the tickles name the services.
void serveDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services = {});

// The same exchange serving the larger revision in place of the two-file one.
void serveBulkDemonstrationFileset(FakeManagementServer& server, const BulkDemonstration& bulk,
                                   const DemonstrationServices& services = {});

// The same exchange with the container of restartContainer().
void serveDemonstrationFilesetNeedingRestart(FakeManagementServer& server, const DemonstrationServices& services = {});

// The same exchange where the revision depends on the dependency revision, which the server
// serves too.
void serveDemonstrationFilesetWithDependency(FakeManagementServer& server);

// The same exchange with the revision offered in the kiosk: nothing is assigned until a kiosk
// client asks for it. The server also answers the category list ("FKCL"), the fileset
// properties ("FSpt") and the download counts ("FSil").
void offerDemonstrationFilesetInKiosk(FakeManagementServer& server, const DemonstrationServices& services = {});

// From now on the server's model is the one given, whose manifest names the revision and, as a
// revision of its own, the dependency revision, which the server serves too; the tickles name
// that model.
void assignDemonstrationFilesetBesideTheDependency(FakeManagementServer& server, qint32 model,
                                                   const DemonstrationServices& services = {});

// The next tickle reply asks for the revision and its dependency to be installed again; the
// later ones ask nothing. The server's model stays the first one.
void requestDemonstrationReinstall(FakeManagementServer& server);
// The same with the dependencies given, the tickles keeping the model and naming the services.
void requestDemonstrationReinstall(FakeManagementServer& server, const QList<quint32>& dependencies,
                                   qint32 model = DemonstrationFileset::kModel,
                                   const DemonstrationServices& services = {});

// From now on the server's model is the one given (the next one by default), whose manifest
// names no revision: the client withdraws the demonstration fileset.
void withdrawDemonstrationFileset(FakeManagementServer& server, qint32 model = DemonstrationFileset::kModel + 1,
                                  const DemonstrationServices& services = {});

// From now on the server's model is the next one, whose manifest names the next version of the
// revision; the server serves both versions' containers and the changed and added files.
void updateDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services = {});
// The same with the next version's container given.
void updateDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services,
                                const QByteArray& nextContainer);
// The same, where the server no longer serves the container of the installed version.
void updateDemonstrationFilesetServingOnlyTheNext(FakeManagementServer& server,
                                                  const DemonstrationServices& services = {});

// The statuses of the uploads for the revision (or the one named), in order.
QList<int> demonstrationStatuses(const FakeManagementServer& server,
                                 quint32 revisionId = DemonstrationFileset::kRevision);
// The same with the version each names.
QList<std::pair<quint32, int>> demonstrationVersionStatuses(const FakeManagementServer& server,
                                                            quint32 revisionId = DemonstrationFileset::kRevision);
// What the server was told of the revision, in order, each with its version: the status uploads
// and the revision's entries of the full status lists.
QList<std::pair<quint32, int>> demonstrationToldStatuses(const FakeManagementServer& server,
                                                         quint32 revisionId = DemonstrationFileset::kRevision);

} // namespace bvtest
