// The server connection's manifest download (the bus first, then the legacy file download) and
// the profile download from the inventory service.

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/PathTool.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/http/InventoryClient.h"
#include "core/system/ClientFingerprint.h"
#include "core/transport/RequestCodes.h"

#include <QFile>

namespace BV {

using client::FileDownloadRequest;

namespace {

constexpr QFileDevice::Permissions kManifestMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner
    | QFileDevice::ReadGroup | QFileDevice::ReadOther;
// Profiles may carry secrets.
constexpr QFileDevice::Permissions kProfileMode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

} // namespace

int ServerConnection::downloadManifestFileDirectlyFromServer(const QString& path, ucgid_t id, char kind, uint flag)
{
    FileDownloadRequest request(id.value(), 0, kind);
    request.targetFilePath = path;
    request.manifestFlag = flag;
    BoosterRequest record;
    record << request;

    if (const Device device = sendRequestViaNats(record, QByteArray())) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate, kManifestMode)) {
            BoosterReply reply(record);
            // Only a successful answer to this request carries the manifest.
            if (readResponse(device, reply) && reply.magic == kBoosterMagic
                && reply.requestType == BR_REQUEST_DOWNLOAD_FILE_2 && reply.status == 0) {
                const qint32 length = qint32(reply.dataLengthLow);
                if (device->bytesAvailable() == length) {
                    const QByteArray data = device->read(length);
                    if (file.write(data) == length && file.flush()) {
                        DLOG(DEBUG, "Downloaded Manifest %1 via NATS (size %2 bytes).", id, reply.dataLength());
                        return 0;
                    }
                }
            }
        }
    }
    return downloadFile(request);
}

int ServerConnection::downloadProfileFile(const QString& profileId, unsigned int fileId, const QString& userName)
{
    const QString fingerprint = BVSingleton<ClientFingerprint>::instance()->getMachineFingerprint();
    const NetworkReply reply = InventoryClient::instance()->blockingDownloadMacProfile(profileId, fingerprint, userName);
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "error receiving profile id %1, status code is %2", profileId, reply.statusCode);
        return reply.statusCode;
    }
    const QString path = PathTool::getPassivePathForFile(fileId);
    // A new file, so that it gets the profile's mode whatever an earlier copy had.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kProfileMode)) {
        DLOG(FATAL, "failed to open file %1 to write profile id %2", path, profileId);
        return -1;
    }
    if (file.write(reply.body) < reply.body.size() || !file.flush()) {
        DLOG(FATAL, "failed to write %1 bytes to file %2 for profile id %3", reply.body.size(), path, profileId);
        return -1;
    }
    return 0;
}

} // namespace BV
