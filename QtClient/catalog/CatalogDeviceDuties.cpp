// Duties of the catalog towards the device rather than one fileset: the server's restrictions,
// the remote wipe and the identities of the logged-on users.

#include "QtClient/catalog/Catalog.h"

#include "QtClient/connection/ServerConnection.h"
#include "QtClient/filesets/ControllerServices.h"
#include "QtClient/filesets/PathTool.h"
#include "QtClient/filesets/StatusServer.h"
#include "QtClient/policies/PolicyManager.h"
#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/plist/PListDocument.h"
#include "core/transport/RequestCodes.h"
#include "platform/PlatformRoot.h"

#include <QDir>
#include <QFileInfo>

namespace BV {

namespace {

constexpr quint32 kRemoteWipeRevision = 66;
constexpr FilesetStatusValue kRemoteWipeExecuted = 666;

} // namespace

bool Catalog::checkRestrictions()
{
    DLOG(INFO, "about to download payload with restrictions");
    gpb_client::RestrictionsRequest request;
    request.set_user_id(_userId.value());
    gpb_client::RestrictionsResponse response;
    if (!_serverConnection->sendRequestWithGpb(BR_SERVER_GET_RESTRICTIONS, request, response, "checkRestrictions")) {
        DLOG(FATAL, "Can't get payload with restrictions from server to process");
        return false;
    }

    const PListDocument contents(QByteArray::fromStdString(response.contents()));
    PolicyManager* policies = _serverConnection->policyManager();
    policies->newPolicy(Policy::fromVariant(contents.value(QStringLiteral("payloads")).toList()));
    _serverConnection->setBlocked(policies->executeBlockerScript(true));
    return true;
}

bool Catalog::remoteWipeMayDelete(const QString& root)
{
    const QString cleaned = QDir::cleanPath(root);
    const QString canonical = QFileInfo(cleaned).canonicalFilePath();
    return !cleaned.isEmpty() && cleaned != QLatin1String("/") && canonical != QLatin1String("/");
}

void Catalog::executeRemoteWipe()
{
    DLOG(FATAL, "Executing Remote Wipe...");
    StatusServer* status = BVSingleton<StatusServer>::instance();
    status->setMoreDescriptiveStatusText(tr("This computer will be shut down once its data is erased"));
    status->setStatusText(tr("Executing Remote Wipe"));
    sendFilesetStatus(kRemoteWipeExecuted, kRemoteWipeRevision, 1, 0, 0, __FILE__, __LINE__);

    // The macOS file-system root is the platform root; on a host whose platform root is "/"
    // (not a Mac) nothing is deleted. The walk follows no link.
    const QString root = Platform::root();
    if (remoteWipeMayDelete(root)) {
        const QDir rootFolder(root);
        PathTool::deletePathRecursively(rootFolder.filePath(QStringLiteral("Users")), true, true);
        PathTool::deletePathRecursively(rootFolder.filePath(QStringLiteral("Documents and Settings")), true, true);
        PathTool::deletePathRecursively(root, true, true);
    } else {
        DLOG(FATAL, "Remote Wipe: the platform root %1 is the host's own root, nothing is deleted", root);
    }
    if (ControllerServices* controller = ControllerServices::registered())
        controller->rebootNow(false);
}

bool Catalog::sendLoggedInUsersToServer()
{
    if (_userId == ucgid_t(0)) {
        DLOG(DEBUG, "[%1] No user-id yet, so identities for this client will not be sent to the server",
             "sendLoggedInUsersToServer");
        return false;
    }
    return _serverConnection->fetchAndSendIdentities();
}

} // namespace BV
