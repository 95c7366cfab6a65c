#pragma once

// The binary user manifest built from a protobuf manifest, and the names and time slots filled
// into a protobuf manifest.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <unordered_map>

namespace gpb_client {
class UserManifest;
} // namespace gpb_client

class UserManifestTools {
public:
    // Fileset id, revision id or time-slot id to its text.
    using NameMap = std::unordered_map<quint32, QString>;

    // "bv_model_user_manifest_response".
    static QString userManifestResponseKey();

    // Header, fileset records (of `imagingFilesets` when imaging, else of `filesets`) and
    // restriction records. A name missing from its map is written empty.
    static QByteArray manifestBytesFromGpb(const gpb_client::UserManifest& manifest, const NameMap& filesetNames,
                                           const NameMap& revisionNames, bool imaging);

    // Every entry of `filesets` gets its fileset and revision name; a missing id gives "".
    static void updateFilesetAndRevisionNames(gpb_client::UserManifest& manifest, const NameMap& filesetNames,
                                              const NameMap& revisionNames);

    // Every entry of `filesets` with a time-slot id found in the map gets that slot's text.
    static void updateTimeSlots(gpb_client::UserManifest& manifest, const NameMap& timeSlots);
};
