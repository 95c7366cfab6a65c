#pragma once

// Writes user and smart-filter manifest files for tests: a 32-bit big-endian length followed by
// the binary form of one gpb_client::UserManifest. The message is serialised partially, so a
// test can leave out required fields; a length cut writes short forms.

#include "brevane/bv_gpb/BVClientMessages.pb.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>
#include <string>

namespace bvtest {

// An entry of revision, version and fileset id; every other field unset.
gpb_client::UserManifestFileset manifestEntry(quint32 revisionId, quint32 version, quint32 filesetId);
gpb_client::UserFilesetDependency manifestDependency(quint32 revisionId, quint32 version, quint32 filesetId,
                                                     bool selectedByDefault = false);
gpb_client::UserManifestSingleApplyDDMConfig singleApplyConfig(quint32 revisionId, quint32 version,
                                                               quint32 filesetId, quint32 distanceToTarget,
                                                               quint32 associationId,
                                                               std::optional<quint64> deploymentId = std::nullopt,
                                                               const std::string& bundleId = "com.example.config");

class ManifestWriter {
public:
    ManifestWriter(qint32 modelNumber, quint64 userId);

    // Appends the entry and returns the stored copy, for further fields.
    gpb_client::UserManifestFileset& addEntry(const gpb_client::UserManifestFileset& entry);
    gpb_client::UserManifestFileset& addEntry(quint32 revisionId, quint32 version, quint32 filesetId);
    // Appends a dependency to the stored entry of that revision (which must exist).
    ManifestWriter& addDependency(quint32 ofRevisionId, const gpb_client::UserFilesetDependency& dependency);
    ManifestWriter& addExcludedDeployment(quint64 deploymentId);
    ManifestWriter& addSingleApplyConfig(const gpb_client::UserManifestSingleApplyDDMConfig& config);

    // The whole file; the length word counts the body as serialised.
    QByteArray bytes() const;
    // Writes bytes() (or its first `length` bytes) to path, creating the folder; false on failure.
    bool writeTo(const QString& path, std::optional<qsizetype> length = std::nullopt) const;

    // The message as written; clear_model_number() and the like make incomplete files.
    gpb_client::UserManifest manifest;
};

// Writes imaging manifests: the model number, then per machine a byte array holding its records
// (a "BVIm" header and one record per imaging fileset) followed by its name, serial number,
// MAC addresses and locked flag, all in Qt's data-stream form.
class ImagingManifestWriter {
public:
    struct Machine {
        quint64 id = 0;
        // Revision, version, fileset id, times, critical level and fileset name are written.
        QList<gpb_client::UserManifestFileset> filesets;
        QString name;
        QString serial;
        QStringList macAddresses;
        bool locked = false;
        // Written instead of the records built from the filesets when not empty.
        QByteArray records;

        gpb_client::UserManifestFileset& addFileset(quint32 revisionId, quint32 version, quint32 filesetId,
                                                    const QString& filesetName = {});
    };

    explicit ImagingManifestWriter(qint32 modelNumber);

    Machine& addMachine(quint64 id, const QString& name, const QString& serial, const QStringList& macAddresses,
                        bool locked = false);
    // The record bytes of one machine as bytes() writes them.
    static QByteArray recordsOf(const Machine& machine, qint32 modelNumber);

    QByteArray bytes() const;
    bool writeTo(const QString& path) const;

    qint32 modelNumber;
    QList<Machine> machines;
};

} // namespace bvtest
