#include "core/transport/UserManifestTools.h"

#include "brevane/bv_gpb/BVClientMessages.pb.h"
#include "core/transport/StreamByteOrder.h"
#include "core/transport/UserManifestRecords.h"

#include "core/foundation/MachineHelpers.h"
#include "core/foundation/TextHelpers.h"

#include <QDataStream>

namespace {

QString nameOf(const UserManifestTools::NameMap& names, quint32 id)
{
    const auto it = names.find(id);
    return it == names.end() ? QString() : it->second;
}

void writeFileset(QDataStream& out, const gpb_client::UserManifestFileset& fileset, quint32 magic,
                  const QByteArray& revisionName, const QByteArray& filesetName)
{
    const quint32 count = quint32(fileset.dependencies_size());
    const quint32 length = 80 + 13 * count + quint32(revisionName.size()) + quint32(filesetName.size());
    out << magic << length << fileset.revision_id() << fileset.version() << fileset.download_time()
        << fileset.activate_time() << fileset.passive_time() << fileset.delete_time() << quint32(0)
        << quint32(fileset.kiosk() ? 1 : 0) << count << (fileset.has_applink_id() ? fileset.applink_id() : 0u)
        << quint8(fileset.license_assignment()) << quint8(fileset.has_applink_type() ? fileset.applink_type() : 0u)
        << quint8(fileset.has_critical_level() ? fileset.critical_level() : 0u)
        << quint8(fileset.revision_selected_by_default() ? 1 : 0) << fileset.reboot_deadline_time() << fileset.id()
        << magic << quint32(filesetName.size());
    for (const gpb_client::UserFilesetDependency& dependency : fileset.dependencies())
        out << dependency.fileset_revision_id() << dependency.version();
    for (const gpb_client::UserFilesetDependency& dependency : fileset.dependencies())
        out << dependency.fileset_id() << qint8(dependency.revision_selected_by_default() ? 1 : 0);
    out << fileset.distance_to_target() << fileset.association_id() << quint32(revisionName.size());
    out.writeRawData(revisionName.constData(), int(revisionName.size()));
    out.writeRawData(filesetName.constData(), int(filesetName.size()));
}

void writeRestriction(QDataStream& out, const gpb_client::UserManifestRestriction& restriction)
{
    const QByteArray bundleId = toUTF16BE(QString::fromStdString(restriction.bundle_id()));
    out << BV::kRestrictionRecordMagic << quint32(BVUserManifestRestrictionRecord::kFixedSize + bundleId.size())
        << restriction.fileset_revision_id() << restriction.fileset_version() << quint32(0) << restriction.fileset_id()
        << restriction.distance_to_target() << restriction.association_id() << BV::kRestrictionRecordMagic
        << quint32(bundleId.size());
    out.writeRawData(bundleId.constData(), int(bundleId.size()));
}

} // namespace

QString UserManifestTools::userManifestResponseKey()
{
    return QStringLiteral("bv_model_user_manifest_response");
}

QByteArray UserManifestTools::manifestBytesFromGpb(const gpb_client::UserManifest& manifest,
                                                   const NameMap& filesetNames, const NameMap& revisionNames,
                                                   bool imaging)
{
    const auto& filesets = imaging ? manifest.imagingfilesets() : manifest.filesets();
    const quint32 headerMagic = imaging ? BV::kImagingManifestMagic : BV::kUserManifestMagic;
    const quint32 recordMagic = imaging ? BV::kImagingFilesetRecordMagic : BV::kUserFilesetRecordMagic;
    const quint32 platform = clientPlatformTypeFromSystemVersion();
    quint32 idLow = 0;
    quint32 idHigh = 0;
    ucgid_t(manifest.user_id()).to_2_uint32(idLow, idHigh);

    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    BV::BigEndianScope order(out);
    out << headerMagic << quint32(1) << platform << quint32(manifest.model_number()) << idLow << platform
        << quint32(filesets.size()) << BVUserManifestHeader::kSize << quint32(manifest.restrictions_size()) << idHigh
        << quint32(0) << quint32(0) << quint32(0) << headerMagic;
    for (const gpb_client::UserManifestFileset& fileset : filesets)
        writeFileset(out, fileset, recordMagic, toUTF16BE(nameOf(revisionNames, fileset.revision_id())),
                     toUTF16BE(nameOf(filesetNames, fileset.id())));
    for (const gpb_client::UserManifestRestriction& restriction : manifest.restrictions())
        writeRestriction(out, restriction);
    return bytes;
}

void UserManifestTools::updateFilesetAndRevisionNames(gpb_client::UserManifest& manifest,
                                                      const NameMap& filesetNames, const NameMap& revisionNames)
{
    for (gpb_client::UserManifestFileset& fileset : *manifest.mutable_filesets()) {
        fileset.set_fileset_name(nameOf(filesetNames, fileset.id()).toStdString());
        fileset.set_fileset_revision_name(nameOf(revisionNames, fileset.revision_id()).toStdString());
    }
}

void UserManifestTools::updateTimeSlots(gpb_client::UserManifest& manifest, const NameMap& timeSlots)
{
    for (gpb_client::UserManifestFileset& fileset : *manifest.mutable_filesets()) {
        if (!fileset.has_allowed_timeslot_id())
            continue;
        const auto it = timeSlots.find(fileset.allowed_timeslot_id());
        if (it != timeSlots.end())
            fileset.set_allowed_timeslot(it->second.toStdString());
    }
}
