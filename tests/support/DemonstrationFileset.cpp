#include "tests/support/DemonstrationFileset.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/filesets/FilesetPropertyKeys.h"
#include "core/filesets/FilesetPropertyTools.h"
#include "core/filesystem/CRC32.h"
#include "core/plist/PListDocument.h"
#include "core/transport/FilterMatch.h"
#include "core/transport/RequestCodes.h"
#include "tests/support/FilesetContainerWriter.h"
#include "tests/support/ManifestWriter.h"

#include <QVariantList>

#include <algorithm>

namespace bvtest {

namespace {

using Fileset = DemonstrationFileset;

constexpr quint32 kRootFolder = 99;
constexpr quint32 kAppsFolder = 200;
constexpr quint32 kTopFile = Fileset::kTopFile;
constexpr quint32 kNestedFile = Fileset::kNestedFile;

ContainerFile fileOf(quint32 fileId, quint32 folderId, const QString& name, const QByteArray& data, uint mode)
{
    ContainerFile file = containerFile(fileId, folderId, name);
    file.dataSize = data.size();
    file.dataCrc = BV::CRC32().accumulateDataToCRC32(data);
    file.creationDate = 1'600'000'000;
    file.modificationDate = 1'600'000'000;
    file.mode = mode;
    return file;
}

QByteArray replyBytes(quint32 code, const QByteArray& data = {})
{
    serverReply reply;
    reply.words[0] = BV::kBoosterMagic;
    reply.words[1] = code;
    reply.words[2] = quint32(data.size());
    return FakeManagementServer::serverReplyBytes(reply, data);
}

FakeManagementServer::Answer framedAnswer(const google::protobuf::Message& message)
{
    return FakeManagementServer::Answer::send(FakeManagementServer::framed(message));
}

FakeManagementServer::Answer fileAnswer(const QByteArray& data)
{
    return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(
        BV::BR_REQUEST_DOWNLOAD_FILE_2, 0, data, BV::CRC32().accumulateDataToCRC32(data)));
}

// The services' settings into the logon or tickle reply, each that names a host.
template <class Reply>
void nameServices(Reply& reply, const DemonstrationServices& services)
{
    if (!services.inventory.host().empty())
        *reply.mutable_inventory_settings() = services.inventory;
    if (!services.mdm.host().empty())
        *reply.mutable_mdm_settings() = services.mdm;
}

gpb_client::TickleResponse tickleResponse(qint32 model, const DemonstrationServices& services)
{
    gpb_client::TickleResponse response;
    response.set_last_model_version(model);
    response.set_user_locked(false);
    nameServices(response, services);
    if (services.featureFlags.ByteSizeLong() != 0)
        *response.mutable_feature_flags() = services.featureFlags;
    if (!services.upgraderVersion.isEmpty())
        response.set_available_upgrader_version(services.upgraderVersion.toStdString());
    return response;
}

// nextContainer, when given, answers the requests for the next version's container, and
// dependencyContainer those for the dependency's.
FakeManagementServer::Answer answer(const FakeManagementServer::Request& request, const QByteArray& manifest,
                                    const QByteArray& container, qint32 model,
                                    const DemonstrationServices& services, const QByteArray& nextContainer = {},
                                    const QByteArray& dependencyContainer = {})
{
    const bool ofRevision = request.record.kind == 'F' && request.record.word4 == Fileset::kRevision;
    const bool ofDependency = !dependencyContainer.isEmpty() && request.record.kind == 'F'
        && request.record.word4 == Fileset::kDependencyRevision;
    switch (request.record.requestType) {
    case BV::BR_SERVER_LOGON_2: {
        gpb_client::LoginResponse response;
        response.set_last_model_version(model);
        response.set_user_allowed(true);
        response.set_last_user_id(Fileset::kUser);
        nameServices(response, services);
        return framedAnswer(response);
    }
    case BV::BR_SERVER_SEND_TICKLE:
        return framedAnswer(tickleResponse(model, services));
    case BV::BR_SERVER_SEND_IDENTITY: {
        QByteArray matches;
        BV::filterMatchToByteArray({}, matches, true);
        return FakeManagementServer::Answer::send(replyBytes(BV::BR_SERVER_SEND_IDENTITY, matches));
    }
    case BV::BR_SERVER_GET_RESTRICTIONS: {
        gpb_client::RestrictionsResponse response;
        PListDocument restrictions;
        restrictions.insert(QStringLiteral("payloads"), QVariantList());
        response.set_contents(restrictions.toData(false).toStdString());
        return framedAnswer(response);
    }
    case BV::BR_SERVER_SEND_FS_STATUS:
        return FakeManagementServer::Answer::send(replyBytes(request.record.requestType), services.statusDelayMs);
    case BV::BR_SERVER_SEND_FULL_STATUS_2:
        return FakeManagementServer::Answer::send(replyBytes(request.record.requestType));
    // What every run asks for the kiosk: the categories, and no download counts.
    case BV::BR_GET_KIOSK_CATEGORY_LIST:
        return framedAnswer(Fileset::kioskCategories());
    case BV::BR_GET_KIOSK_FILESET_INFO_LIST:
        return framedAnswer(gpb_client::KioskFilesetInfoList());
    case BV::BR_REQUEST_DOWNLOAD_FILE_2:
        if (request.record.kind == 'M')
            return fileAnswer(manifest);
        if (ofRevision && !nextContainer.isEmpty() && request.record.word5 == Fileset::kNextVersion)
            return fileAnswer(nextContainer);
        if (ofRevision && !services.containerMissing)
            return fileAnswer(container);
        if (ofDependency)
            return fileAnswer(dependencyContainer);
        // A booster loads the files one by one.
        if (request.record.kind == 'D' && request.record.word4 == kTopFile)
            return fileAnswer(Fileset::topData());
        if (request.record.kind == 'D' && request.record.word4 == kNestedFile)
            return fileAnswer(Fileset::nestedData());
        if (!dependencyContainer.isEmpty() && request.record.kind == 'D'
            && request.record.word4 == Fileset::kDependencyFile)
            return fileAnswer(Fileset::dependencyData());
        break;
    case BV::BR_REQUEST_FILE_INFO_2:
        // The upstream holds the revisions' files.
        if (ofRevision || ofDependency)
            return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(BV::BR_REQUEST_FILE_INFO_2, 0));
        break;
    default:
        break;
    }
    return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(request.record.requestType, -1));
}

QByteArray manifestNaming(qint32 model, quint32 version)
{
    ManifestWriter writer(model, Fileset::kUser);
    writer.addEntry(Fileset::kRevision, version, Fileset::kFilesetId);
    return writer.bytes();
}

// The container of a version with the two files, both in the root folder or in "Apps", and the
// properties given.
QByteArray containerWith(quint32 version, const ContainerFile& first, const ContainerFile& second,
                         const QByteArray& properties = {})
{
    FilesetContainerWriter writer(Fileset::kRevision, version, Fileset::kFilesetId);
    writer.properties = properties;
    writer.addFile(first);
    writer.addFile(second);
    ContainerFolder apps = containerFolder(kAppsFolder, kRootFolder, QStringLiteral("Apps"));
    apps.mode = 0755;
    writer.addFolder(apps);
    return writer.bytes();
}

} // namespace

gpb_server::DjangoServerData demonstrationMdmSettings(const FakeMdmService& service)
{
    gpb_server::DjangoServerData settings;
    settings.set_host("127.0.0.1");
    settings.set_server_ssl_port(service.port());
    settings.set_shared_secret(service.sharedSecret().toStdString());
    return settings;
}

QByteArray DemonstrationFileset::manifest()
{
    return manifestNaming(kModel, kVersion);
}

QByteArray DemonstrationFileset::container()
{
    return containerWith(kVersion, fileOf(kTopFile, kRootFolder, topPath(), topData(), kTopMode),
                         fileOf(kNestedFile, kAppsFolder, QStringLiteral("tool.sh"), nestedData(), kNestedMode));
}

QByteArray DemonstrationFileset::restartContainer()
{
    PListDocument properties;
    properties.insert(rebootKey, true);
    properties.insert(guiMessageKey, restartMessage());
    return containerWith(kVersion, fileOf(kTopFile, kRootFolder, topPath(), topData(), kTopMode),
                         fileOf(kNestedFile, kAppsFolder, QStringLiteral("tool.sh"), nestedData(), kNestedMode),
                         properties.toData(false));
}

QByteArray DemonstrationFileset::manifestWithDependency()
{
    ManifestWriter writer(kModel, kUser);
    writer.addEntry(kRevision, kVersion, kFilesetId);
    writer.addDependency(kRevision, manifestDependency(kDependencyRevision, kDependencyVersion, kDependencyFilesetId));
    return writer.bytes();
}

QByteArray DemonstrationFileset::dependencyContainer()
{
    FilesetContainerWriter writer(kDependencyRevision, kDependencyVersion, kDependencyFilesetId);
    writer.addFile(fileOf(kDependencyFile, kRootFolder, dependencyPath(), dependencyData(), kDependencyMode));
    return writer.bytes();
}

QByteArray DemonstrationFileset::nextManifest()
{
    return manifestNaming(kModel + 1, kNextVersion);
}

QByteArray DemonstrationFileset::nextContainer()
{
    return containerWith(kNextVersion, fileOf(kTopFile, kRootFolder, topPath(), changedTopData(), kTopMode),
                         fileOf(kAddedFile, kAppsFolder, QStringLiteral("added.conf"), addedData(), kAddedMode));
}

QByteArray DemonstrationFileset::kioskManifest()
{
    ManifestWriter writer(kModel, kUser);
    gpb_client::UserManifestFileset& entry = writer.addEntry(kRevision, kVersion, kFilesetId);
    entry.set_kiosk(true);
    entry.set_activate_time(kKioskAvailableSince);
    entry.set_fileset_name(kioskTitle().toStdString());
    return writer.bytes();
}

PListDocument DemonstrationFileset::kioskProperties()
{
    PListDocument properties;
    FilesetPropertyTools::setFilesetName(properties, kioskTitle());
    FilesetPropertyTools::setKioskSettings(properties, kioskTitle(), kioskDescription());
    FilesetPropertyTools::setKioskCategoryName(properties, kioskCategoryName());
    return properties;
}

gpb_kiosk::KioskCategoryResponse DemonstrationFileset::kioskCategories()
{
    gpb_kiosk::KioskCategoryResponse categories;
    gpb_kiosk::KioskCategory* tools = categories.add_categories();
    tools->set_id(kKioskCategoryId);
    tools->set_parent_id(0);
    tools->set_name(kioskCategoryName().toStdString());
    return categories;
}

void serveDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services)
{
    const QByteArray manifest = DemonstrationFileset::manifest();
    const QByteArray container = DemonstrationFileset::container();
    server.setHandler([manifest, container, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, DemonstrationFileset::kModel, services);
    });
    server.serveFork(kTopFile, 'D', DemonstrationFileset::topData());
    server.serveFork(kNestedFile, 'D', DemonstrationFileset::nestedData());
    server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
}

QByteArray BulkDemonstration::data(quint32 fileId, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = fileId * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = char(state >> 24);
    }
    return bytes;
}

QString BulkDemonstration::path(quint32 fileId)
{
    return QStringLiteral("Bulk/%1/f%2").arg((fileId - 1) / kFilesPerFolder).arg(fileId);
}

QByteArray BulkDemonstration::container() const
{
    constexpr quint32 kBulkFolder = 200;
    FilesetContainerWriter writer(Fileset::kRevision, Fileset::kVersion, Fileset::kFilesetId);
    ContainerFolder bulk = containerFolder(kBulkFolder, kRootFolder, QStringLiteral("Bulk"));
    bulk.mode = 0755;
    writer.addFolder(bulk);
    for (int folder = 0; folder * kFilesPerFolder < count; ++folder) {
        ContainerFolder part = containerFolder(kBulkFolder + 1 + quint32(folder), kBulkFolder, QString::number(folder));
        part.mode = 0755;
        writer.addFolder(part);
    }
    for (quint32 id = 1; id <= quint32(count); ++id)
        writer.addFile(fileOf(id, kBulkFolder + 1 + (id - 1) / kFilesPerFolder, QStringLiteral("f%1").arg(id),
                              data(id, size), 0644));
    return writer.bytes();
}

void serveBulkDemonstrationFileset(FakeManagementServer& server, const BulkDemonstration& bulk,
                                   const DemonstrationServices& services)
{
    const QByteArray manifest = DemonstrationFileset::manifest();
    const QByteArray container = bulk.container();
    server.setHandler([manifest, container, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, DemonstrationFileset::kModel, services);
    });
    for (quint32 id = 1; id <= quint32(bulk.count); ++id)
        server.serveFork(id, 'D', BulkDemonstration::data(id, bulk.size));
    server.scriptFilesetDownloads({ FakeManagementServer::FilesetAnswer {} });
}

void serveDemonstrationFilesetNeedingRestart(FakeManagementServer& server, const DemonstrationServices& services)
{
    serveDemonstrationFileset(server, services);
    const QByteArray manifest = DemonstrationFileset::manifest();
    const QByteArray container = DemonstrationFileset::restartContainer();
    server.setHandler([manifest, container, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, DemonstrationFileset::kModel, services);
    });
}

void serveDemonstrationFilesetWithDependency(FakeManagementServer& server)
{
    serveDemonstrationFileset(server);
    const QByteArray manifest = DemonstrationFileset::manifestWithDependency();
    const QByteArray container = DemonstrationFileset::container();
    const QByteArray dependency = DemonstrationFileset::dependencyContainer();
    server.setHandler([manifest, container, dependency](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, DemonstrationFileset::kModel, DemonstrationServices(), {},
                      dependency);
    });
    server.serveFork(DemonstrationFileset::kDependencyFile, 'D', DemonstrationFileset::dependencyData());
}

void assignDemonstrationFilesetBesideTheDependency(FakeManagementServer& server, qint32 model,
                                                   const DemonstrationServices& services)
{
    ManifestWriter writer(model, DemonstrationFileset::kUser);
    writer.addEntry(DemonstrationFileset::kRevision, DemonstrationFileset::kVersion, DemonstrationFileset::kFilesetId);
    writer.addEntry(DemonstrationFileset::kDependencyRevision, DemonstrationFileset::kDependencyVersion,
                    DemonstrationFileset::kDependencyFilesetId);
    const QByteArray manifest = writer.bytes();
    const QByteArray container = DemonstrationFileset::container();
    const QByteArray dependency = DemonstrationFileset::dependencyContainer();
    server.setHandler([manifest, container, dependency, model, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, model, services, {}, dependency);
    });
    server.serveFork(DemonstrationFileset::kDependencyFile, 'D', DemonstrationFileset::dependencyData());
    server.script(BV::BR_SERVER_SEND_TICKLE, { framedAnswer(tickleResponse(model, services)) });
}

void offerDemonstrationFilesetInKiosk(FakeManagementServer& server, const DemonstrationServices& services)
{
    serveDemonstrationFileset(server, services);
    const QByteArray manifest = DemonstrationFileset::kioskManifest();
    const QByteArray container = DemonstrationFileset::container();
    gpb_server::FilesetPropertiesList properties;
    gpb_server::FilesetProperty* property = properties.add_fs_property();
    property->set_id(DemonstrationFileset::kRevision);
    property->set_version(DemonstrationFileset::kVersion);
    property->set_found(true);
    property->set_plist_data(DemonstrationFileset::kioskProperties().toData(false).toStdString());
    gpb_client::KioskFilesetInfoList counts;
    gpb_client::KioskFilesetInfo* count = counts.add_info();
    count->set_fsid(DemonstrationFileset::kRevision);
    count->set_download_count(3);
    const gpb_kiosk::KioskCategoryResponse categories = DemonstrationFileset::kioskCategories();
    server.setHandler([=](const FakeManagementServer::Request& request) {
        switch (request.record.requestType) {
        case BV::BR_GET_KIOSK_CATEGORY_LIST:
            return framedAnswer(categories);
        case BV::BR_GET_KIOSK_FILESET_INFO_LIST:
            return framedAnswer(counts);
        case BV::BR_REQUEST_GET_FS_PROPERTIES_LIST:
            return FakeManagementServer::Answer::send(
                FakeManagementServer::messageReply(BV::BR_REQUEST_GET_FS_PROPERTIES_LIST, properties));
        default:
            return answer(request, manifest, container, DemonstrationFileset::kModel, services);
        }
    });
}

void requestDemonstrationReinstall(FakeManagementServer& server)
{
    requestDemonstrationReinstall(server, { DemonstrationFileset::kDependencyRevision });
}

void requestDemonstrationReinstall(FakeManagementServer& server, const QList<quint32>& dependencies, qint32 model,
                                   const DemonstrationServices& services)
{
    gpb_client::TickleResponse reinstall = tickleResponse(model, services);
    gpb_client::FilesetIdList* request = reinstall.add_reinstall_filesets_with_dependencies_list();
    request->set_top_fs(DemonstrationFileset::kRevision);
    for (const quint32 dependency : dependencies)
        request->add_dependencies(dependency);
    server.script(BV::BR_SERVER_SEND_TICKLE, { framedAnswer(reinstall), framedAnswer(tickleResponse(model, services)) });
}

void withdrawDemonstrationFileset(FakeManagementServer& server, qint32 model, const DemonstrationServices& services)
{
    const QByteArray manifest = ManifestWriter(model, DemonstrationFileset::kUser).bytes();
    const QByteArray container = DemonstrationFileset::container();
    server.setHandler([manifest, container, model, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, model, services);
    });
}

void updateDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services)
{
    updateDemonstrationFileset(server, services, DemonstrationFileset::nextContainer());
}

void updateDemonstrationFileset(FakeManagementServer& server, const DemonstrationServices& services,
                                const QByteArray& next)
{
    const QByteArray manifest = DemonstrationFileset::nextManifest();
    const QByteArray container = DemonstrationFileset::container();
    server.setHandler([manifest, container, next, services](const FakeManagementServer::Request& request) {
        return answer(request, manifest, container, DemonstrationFileset::kModel + 1, services, next);
    });
    server.serveFork(kTopFile, 'D', DemonstrationFileset::changedTopData());
    server.serveFork(DemonstrationFileset::kAddedFile, 'D', DemonstrationFileset::addedData());
}

void updateDemonstrationFilesetServingOnlyTheNext(FakeManagementServer& server, const DemonstrationServices& services)
{
    updateDemonstrationFileset(server, services);
    const QByteArray manifest = DemonstrationFileset::nextManifest();
    const QByteArray next = DemonstrationFileset::nextContainer();
    server.setHandler([manifest, next, services](const FakeManagementServer::Request& request) {
        if (request.record.requestType == BV::BR_REQUEST_DOWNLOAD_FILE_2 && request.record.kind == 'F'
            && request.record.word4 == Fileset::kRevision && request.record.word5 != Fileset::kNextVersion)
            return FakeManagementServer::Answer::send(FakeManagementServer::fileReply(request.record.requestType, -1));
        return answer(request, manifest, next, DemonstrationFileset::kModel + 1, services, next);
    });
}

namespace {

// The revision's statuses of the uploads and, with fullLists, of the full status lists.
QList<std::pair<quint32, int>> versionStatusesOf(const FakeManagementServer& server, quint32 revisionId, bool fullLists)
{
    QList<std::pair<quint32, int>> statuses;
    const auto take = [&](const gpb_client::FilesetStatus& status) {
        if (status.fs_revision_id() == revisionId)
            statuses.append({ status.version(), int(status.status()) });
    };
    for (const FakeManagementServer::Request& request : server.requests()) {
        if (request.record.requestType == BV::BR_SERVER_SEND_FS_STATUS) {
            gpb_client::FilesetStatus status;
            if (status.ParseFromArray(request.body.constData(), int(request.body.size())))
                take(status);
        } else if (fullLists && request.record.requestType == BV::BR_SERVER_SEND_FULL_STATUS_2) {
            gpb_client::FilesetStatusList list;
            if (list.ParseFromArray(request.body.constData(), int(request.body.size())))
                std::for_each(list.filesetstatus().cbegin(), list.filesetstatus().cend(), take);
        }
    }
    return statuses;
}

} // namespace

QList<std::pair<quint32, int>> demonstrationVersionStatuses(const FakeManagementServer& server, quint32 revisionId)
{
    return versionStatusesOf(server, revisionId, false);
}

QList<std::pair<quint32, int>> demonstrationToldStatuses(const FakeManagementServer& server, quint32 revisionId)
{
    return versionStatusesOf(server, revisionId, true);
}

QList<int> demonstrationStatuses(const FakeManagementServer& server, quint32 revisionId)
{
    QList<int> statuses;
    for (const auto& [version, status] : demonstrationVersionStatuses(server, revisionId))
        statuses.append(status);
    return statuses;
}

} // namespace bvtest
