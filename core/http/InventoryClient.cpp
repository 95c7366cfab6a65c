#include "core/http/InventoryClient.h"

#include "core/foundation/DLog.h"
#include "core/inventory_schema/ComponentClass.h"
#include "core/inventory_schema/ComponentFieldTypeOperators.h"
#include "records/InventoryReportMetadata.h"

#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

namespace {

const QString kUnusableProfileSegment = QStringLiteral("profile request not sent: a value is empty, \".\" or \"..\"");

// "." and ".." move along the path whether encoded or not (URLs decode "%2E"), and an empty
// segment may be folded away: none of them can stand for a value.
bool isUsableSegment(const QString& text)
{
    return !text.isEmpty() && text != QLatin1String(".") && text != QLatin1String("..");
}

// True when a read of the schema download succeeded; otherwise the FATAL line.
bool schemaReadSucceeded(const NetworkReply& reply, const char* what)
{
    if (reply.errorString.isEmpty())
        return true;
    DLOG(FATAL, "Error %1 while retrieving %2 from server: %3", reply.statusCode, what, reply.errorMessage());
    return false;
}

} // namespace

InventoryClient::InventoryClient()
    : DjangoRestClient(QString::fromLatin1(kDefaultHost), kDefaultPort, QString::fromLatin1(kPathPrefix), true)
{
}

InventoryClient::~InventoryClient() = default;

QString InventoryClient::clientPath(const BVIClient& client)
{
    return QStringLiteral("client/%1").arg(encodedUrlPart(client.getDevice_id()));
}

NetworkReply InventoryClient::blockingUpdateClient(const BVIClient& client)
{
    return blockingPatch(clientPath(client), client.fieldMap());
}

NetworkReply InventoryClient::blockingUpdateOrCreateClients(const JsonObjectList<BVIClient>& clients,
                                                            const QString& modelName, const QString& iosType,
                                                            bool alreadyLocked)
{
    const QString path = QStringLiteral("client/update_or_create/?model_name=%1&ios_type=%2&already_locked=%3")
                             .arg(encodedUrlPart(modelName), encodedUrlPart(iosType),
                                  QString::number(alreadyLocked ? 1 : 0));
    return blockingPost(path, clients);
}

NetworkReply InventoryClient::blockingSendFilesets(const JsonObjectList<BVIFileset>& filesets)
{
    return blockingPost(QStringLiteral("filesets"), filesets);
}

NetworkReply InventoryClient::sendAnalytics(const QString& name, const QVariantMap& values)
{
    return blockingPost(QStringLiteral("analytics/%1/").arg(encodedUrlPart(name)), values);
}

std::optional<QString> InventoryClient::macProfilePath(const QString& profileId, const QString& fingerprint,
                                                      const QString& userName)
{
    if (!isUsableSegment(profileId) || !isUsableSegment(fingerprint)
        || (!userName.isEmpty() && !isUsableSegment(userName)))
        return std::nullopt;
    QString path = QStringLiteral("mac_profile/%1/%2").arg(encodedUrlPart(profileId), encodedUrlPart(fingerprint));
    if (!userName.isEmpty())
        path += QLatin1Char('/') + encodedUrlPart(userName);
    return path;
}

NetworkReply InventoryClient::blockingDownloadMacProfile(const QString& profileId, const QString& fingerprint,
                                                         const QString& userName)
{
    const std::optional<QString> path = macProfilePath(profileId, fingerprint, userName);
    if (!path)
        return NetworkReply::cancelled(kUnusableProfileSegment);
    return blockingGet(*path);
}

NetworkReply InventoryClient::downloadMacProfile(const QString& profileId, const QString& fingerprint,
                                                 const QString& userName, std::chrono::milliseconds timeout)
{
    const std::optional<QString> path = macProfilePath(profileId, fingerprint, userName);
    if (!path)
        return NetworkReply::cancelled(kUnusableProfileSegment);
    QNetworkRequest prepared = request(*path, QByteArray(), CertAndPKey(), AdminInfo());
    prepared.setTransferTimeout(int(timeout.count()));
    // The caller's next attempt is its next state; a resend would multiply the wait.
    prepared.setAttribute(NetworkPrivate::kNoResendAttribute, true);

    QEventLoop loop;
    std::optional<NetworkReply> result;
    // Its destruction aborts the request if it is still under way.
    auto receiver = std::make_unique<QObject>();
    const NetworkReply notSent = NetworkManager::operate(
        prepared, "GET", receiver.get(),
        [&](const NetworkReply& reply) {
            result = reply;
            loop.quit();
        },
        SharedHttpData(), false, {});
    if (!notSent.errorString.isEmpty())
        return notSent;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeout);
    if (!result)
        loop.exec();
    receiver.reset();
    if (result)
        return *result;
    return NetworkReply::cancelled(QStringLiteral("no answer within %1 seconds").arg(timeout.count() / 1000.0));
}

BrevaneVersion InventoryClient::clientVersion(const QString& deviceId)
{
    if (deviceId.isEmpty())
        return BrevaneVersion();
    const NetworkReply reply = blockingGet(QStringLiteral("client/bvVersion/%1").arg(encodedUrlPart(deviceId)));
    if (!reply.errorString.isEmpty())
        return BrevaneVersion();
    return BrevaneVersion(QString::fromUtf8(reply.body));
}

bool InventoryClient::blockingSetNotificationPreferences(const EmailNotificationPreferences& preferences)
{
    const NetworkReply reply = blockingPut(QStringLiteral("notifications/configuration/"), preferences.toVariant());
    if (reply.errorString.isEmpty())
        return true;
    DLOG(FATAL, "Error %1 while putting notification settings: %2", reply.statusCode, reply.errorMessage());
    return false;
}

EmailNotificationPreferences InventoryClient::blockingGetNotificationPreferences()
{
    const NetworkReply reply = blockingGet(QStringLiteral("notifications/configuration/"));
    EmailNotificationPreferences preferences;
    if (!reply.errorString.isEmpty()) {
        DLOG(FATAL, "Error %1 while retrieving notification settings: %2", reply.statusCode, reply.errorMessage());
        return preferences;
    }
    preferences.fromVariant(reply.json.toMap());
    return preferences;
}

QList<ImagingMappings> InventoryClient::blockingGetImagingMappings(const QList<int>& imageTypes, bool* ok)
{
    QStringList query;
    query.reserve(imageTypes.size());
    for (int type : imageTypes)
        query.append(QStringLiteral("image_types=%1").arg(type));
    const NetworkReply reply = blockingGet(QStringLiteral("imaging/mappings/?%1").arg(query.join(QLatin1Char('&'))));
    QList<ImagingMappings> mappings;
    if (!reply.errorString.isEmpty()) {
        if (ok)
            *ok = false;
        DLOG(FATAL, "Error %1 while getting Imaging Mappings: %2", reply.statusCode, reply.errorMessage());
        return mappings;
    }
    const QVariantList elements = reply.json.toList();
    for (const QVariant& element : elements) {
        const ImagingMappings mapping = ImagingMappings::fromVariant(element.toMap());
        if (mapping.isValid())
            mappings.append(mapping);
    }
    if (ok)
        *ok = true;
    return mappings;
}

void InventoryClient::runIfOnline()
{
    buildMetadata();
}

void InventoryClient::buildMetadata()
{
    if (!isOnline())
        return;
    getComponents(this, &InventoryClient::slotGetComponentsReply);
}

void InventoryClient::slotGetComponentsReply(const NetworkReply& reply)
{
    if (!schemaReadSucceeded(reply, "component information"))
        return;
    ComponentClass::setAllFromVariant(reply.json);
    getFieldType(this, &InventoryClient::slotGetFieldTypeReply);
}

void InventoryClient::slotGetFieldTypeReply(const NetworkReply& reply)
{
    if (!schemaReadSucceeded(reply, "component information"))
        return;
    ComponentFieldTypeOperators::buildAllFromVariant(reply.json);
    getReportMetadata(this, &InventoryClient::slotGetReportDefinitionReply);
}

void InventoryClient::slotGetReportDefinitionReply(const NetworkReply& reply)
{
    if (!schemaReadSucceeded(reply, "report definition"))
        return;
    InventoryReportMetadata::buildListFromVariant(reply.json);
    emit buildMetadataFinished();
}
