#include "tests/support/ManifestWriter.h"

#include "tests/support/TestEnvironment.h"

#include "core/transport/UserManifestTools.h"

#include <QDataStream>

#include <QtEndian>

#include <stdexcept>

namespace bvtest {

gpb_client::UserManifestFileset manifestEntry(quint32 revisionId, quint32 version, quint32 filesetId)
{
    gpb_client::UserManifestFileset entry;
    entry.set_revision_id(revisionId);
    entry.set_version(version);
    entry.set_id(filesetId);
    return entry;
}

gpb_client::UserFilesetDependency manifestDependency(quint32 revisionId, quint32 version, quint32 filesetId,
                                                     bool selectedByDefault)
{
    gpb_client::UserFilesetDependency dependency;
    dependency.set_fileset_revision_id(revisionId);
    dependency.set_version(version);
    dependency.set_fileset_id(filesetId);
    if (selectedByDefault)
        dependency.set_revision_selected_by_default(true);
    return dependency;
}

gpb_client::UserManifestSingleApplyDDMConfig singleApplyConfig(quint32 revisionId, quint32 version,
                                                               quint32 filesetId, quint32 distanceToTarget,
                                                               quint32 associationId,
                                                               std::optional<quint64> deploymentId,
                                                               const std::string& bundleId)
{
    gpb_client::UserManifestSingleApplyDDMConfig config;
    config.set_bundle_id(bundleId);
    config.set_fileset_revision_id(revisionId);
    config.set_fileset_version(version);
    config.set_fileset_id(filesetId);
    config.set_distance_to_target(distanceToTarget);
    config.set_association_id(associationId);
    if (deploymentId)
        config.set_deployment_id(*deploymentId);
    return config;
}

ManifestWriter::ManifestWriter(qint32 modelNumber, quint64 userId)
{
    manifest.set_model_number(modelNumber);
    manifest.set_user_id(userId);
}

gpb_client::UserManifestFileset& ManifestWriter::addEntry(const gpb_client::UserManifestFileset& entry)
{
    gpb_client::UserManifestFileset* added = manifest.add_filesets();
    *added = entry;
    return *added;
}

gpb_client::UserManifestFileset& ManifestWriter::addEntry(quint32 revisionId, quint32 version, quint32 filesetId)
{
    return addEntry(manifestEntry(revisionId, version, filesetId));
}

ManifestWriter& ManifestWriter::addDependency(quint32 ofRevisionId, const gpb_client::UserFilesetDependency& dependency)
{
    for (gpb_client::UserManifestFileset& entry : *manifest.mutable_filesets()) {
        if (entry.revision_id() == ofRevisionId) {
            *entry.add_dependencies() = dependency;
            return *this;
        }
    }
    throw std::logic_error("ManifestWriter::addDependency: no entry of revision " + std::to_string(ofRevisionId));
}

ManifestWriter& ManifestWriter::addExcludedDeployment(quint64 deploymentId)
{
    manifest.add_excluded_deployments(deploymentId);
    return *this;
}

ManifestWriter& ManifestWriter::addSingleApplyConfig(const gpb_client::UserManifestSingleApplyDDMConfig& config)
{
    *manifest.add_single_apply_configs() = config;
    return *this;
}

QByteArray ManifestWriter::bytes() const
{
    // Partial: required fields may be missing on purpose.
    std::string body;
    manifest.SerializePartialToString(&body);
    char length[4];
    qToBigEndian(quint32(body.size()), length);
    QByteArray content(length, 4);
    content.append(body.data(), qsizetype(body.size()));
    return content;
}

bool ManifestWriter::writeTo(const QString& path, std::optional<qsizetype> length) const
{
    QByteArray content = bytes();
    if (length)
        content.truncate(*length);
    return writeFile(path, content);
}

gpb_client::UserManifestFileset& ImagingManifestWriter::Machine::addFileset(quint32 revisionId, quint32 version,
                                                                           quint32 filesetId,
                                                                           const QString& filesetName)
{
    filesets.append(manifestEntry(revisionId, version, filesetId));
    filesets.back().set_fileset_name(filesetName.toStdString());
    return filesets.back();
}

ImagingManifestWriter::ImagingManifestWriter(qint32 model)
    : modelNumber(model)
{
}

ImagingManifestWriter::Machine& ImagingManifestWriter::addMachine(quint64 id, const QString& name,
                                                                  const QString& serial,
                                                                  const QStringList& macAddresses, bool locked)
{
    Machine machine;
    machine.id = id;
    machine.name = name;
    machine.serial = serial;
    machine.macAddresses = macAddresses;
    machine.locked = locked;
    machines.append(machine);
    return machines.back();
}

QByteArray ImagingManifestWriter::recordsOf(const Machine& machine, qint32 model)
{
    if (!machine.records.isEmpty())
        return machine.records;
    gpb_client::UserManifest manifest;
    manifest.set_model_number(model);
    manifest.set_user_id(machine.id);
    UserManifestTools::NameMap names;
    for (const gpb_client::UserManifestFileset& fileset : machine.filesets) {
        *manifest.add_imagingfilesets() = fileset;
        names[fileset.id()] = QString::fromStdString(fileset.fileset_name());
    }
    return UserManifestTools::manifestBytesFromGpb(manifest, names, {}, true);
}

QByteArray ImagingManifestWriter::bytes() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << modelNumber;
    for (const Machine& machine : machines)
        out << recordsOf(machine, modelNumber) << machine.name << machine.serial << machine.macAddresses
            << machine.locked;
    return bytes;
}

bool ImagingManifestWriter::writeTo(const QString& path) const
{
    return writeFile(path, bytes());
}

} // namespace bvtest
