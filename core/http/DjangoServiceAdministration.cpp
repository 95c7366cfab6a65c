// The MDM web service's calls of the administration side, and its dashboard calls.

#include "core/http/DjangoService.h"

#include "core/foundation/BVSingleton.h"
#include "core/foundation/DLog.h"
#include "core/foundation/Qstr.h"
#include "core/transport/GPBUtilities.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QStringList>
#include <QUrlQuery>

#include <algorithm>

namespace BV {

namespace {

bool succeeded(const NetworkReply& reply)
{
    return reply.errorString.isEmpty();
}

bool statusIsSuccess(const NetworkReply& reply)
{
    return reply.statusCode >= 200 && reply.statusCode <= 299;
}

void logFatal(const QString& text)
{
    dlog_impl(FATAL, text);
}

QHttpPart textPart(const QByteArray& name, const QString& text)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArray("form-data; name=\"") + name + '"');
    part.setBody(text.toUtf8());
    return part;
}

// A part streamed from the file, owned by the multipart body; false when it cannot be opened.
bool appendFilePart(QHttpMultiPart* multiPart, const QByteArray& name, const QString& path)
{
    auto* file = new QFile(path, multiPart);
    if (!file->open(QIODevice::ReadOnly)) {
        delete file;
        return false;
    }
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentTypeHeader, RestClient::kOctetStreamContentType);
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QByteArray("form-data; name=\"") + name + "\"; filename=\"" + QFileInfo(path).fileName().toUtf8() + '"');
    part.setBodyDevice(file);
    multiPart->append(part);
    return true;
}

// A "text/csv" body of the file; empty, after the FATAL line naming the operation, when it cannot
// be opened.
SharedHttpData csvBody(const char* operation, const QString& path)
{
    QFile file(path);
    QByteArray content;
    if (file.open(QIODevice::ReadOnly))
        content = file.readAll();
    else if (dlog_level_enabled(FATAL))
        logFatal(qstr("[%1] Error opening file %2", operation, path));
    return SharedHttpData(content, QByteArrayLiteral("text/csv"));
}

} // namespace

const QByteArray DjangoService::protobufContentType = QByteArrayLiteral("application/x-protobuf");

bool DjangoService::supportActivationLock(const QString& id)
{
    const NetworkReply reply = blockingGet(QStringLiteral("apple/support_activation_lock/%1").arg(id), CertAndPKey());
    return succeeded(reply) && reply.json.toBool();
}

NetworkReply DjangoService::setWINMDMInformation(const QString& id, const QVariantMap& information)
{
    return blockingPost(QStringLiteral("windows/management/mdm_information/%1").arg(id), information);
}

NetworkReply DjangoService::putIOSIcon(const bv_rest_server::IOSIcon& icon)
{
    return blockingPost(QStringLiteral("api/ios_icon/upload"), GPBUtilities::convertToByteArray(icon), protobufContentType);
}

NetworkReply DjangoService::sendFingerprint(const QString& fingerprint)
{
    return blockingPut(QStringLiteral("api/fingerprint"), fingerprint);
}

bool DjangoService::hasValidFingerprint()
{
    const NetworkReply reply = blockingGet(QStringLiteral("api/valid_fingerprint"), CertAndPKey());
    if (!succeeded(reply)) {
        // Kept as the administration side expects: an unreachable server does not lock it out.
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("Unable to check the fingerprint validity: assuming it is valid. Error was: %1", reply.errorMessage()));
        return true;
    }
    return reply.json.toBool();
}

NetworkReply DjangoService::validateFingerprint()
{
    return blockingPost(QStringLiteral("api/valid_fingerprint"), QVariant());
}

NetworkReply DjangoService::blockingAutoEnrollEMMDevices(const bv_rest_server::EMMBVAutoEnrolledDevices& devices, unsigned id)
{
    return blockingPost(QStringLiteral("android/emm/auto_enroll_devices/%1").arg(id), GPBUtilities::convertToByteArray(devices),
                        protobufContentType);
}

JsonObjectList<VPPTokenSettings> DjangoService::getVPPServiceTokens()
{
    const NetworkReply reply = blockingGet(QStringLiteral("api/fetch_vpp_service_tokens"), CertAndPKey());
    if (!succeeded(reply))
        return {};
    return JsonObjectList<VPPTokenSettings>::fromVariant(reply.json.toList());
}

QSet<unsigned> DjangoService::blockingGetDeviceAssignables(const QList<unsigned>& ids)
{
    const NetworkReply reply = blockingPost(QStringLiteral("api/vppv2/device_assignables"), ids);
    QSet<unsigned> result;
    if (!succeeded(reply)) {
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("[%1] Error getting DeviceAssignable status: %2", "blockingGetDeviceAssignables", reply.errorMessage()));
        return result;
    }
    for (const QVariant& element : reply.json.toList())
        result.insert(element.toUInt());
    return result;
}

void DjangoService::triggerSyncLDAP()
{
    blockingPost(QStringLiteral("api/vppv2/trigger_sync_ldap"), QVariant());
}

NetworkReply DjangoService::setLDAPSyncInterval(int interval)
{
    return blockingPut(QStringLiteral("api/ldap_sync_interval"), interval);
}

NetworkReply DjangoService::setKeyValuePrefs(const QVariantMap& preferences)
{
    return blockingPut(QStringLiteral("api/key_value_preferences"), preferences);
}

void DjangoService::setMDMServerHostPort(const QString& host, int port)
{
    blockingPut(QStringLiteral("api/set_mdm_host_and_port"),
                QVariantMap { { QStringLiteral("mdm_server_host"), host }, { QStringLiteral("mdm_server_port"), port } });
}

void DjangoService::setIgnoreNotification(bool ignore)
{
    blockingPost(QStringLiteral("api/set_ignore_notification"), QVariantMap { { QStringLiteral("mdm_apn"), ignore } });
}

NetworkReply DjangoService::blockingGetAdminLockoutParams()
{
    return blockingGet(QStringLiteral("auth/admin-lockout-params"), CertAndPKey());
}

NetworkReply DjangoService::blockingSetAdminLockoutParams(const QVariantMap& parameters)
{
    return blockingPut(QStringLiteral("auth/admin-lockout-params"), parameters);
}

NetworkReply DjangoService::setDefaultGroupForAutomaticSoftwareUpdateFilesets(unsigned groupId, QString groupName)
{
    return blockingPut(QStringLiteral("api/default_group_for_software_update_filesets_automation"),
                       QVariantMap { { QStringLiteral("default_group_id"), groupId },
                                     { QStringLiteral("default_group_name"), groupName } });
}

unsigned DjangoService::getBlockingDefaultSoftwareUpdateAutomationGroup()
{
    const NetworkReply reply
        = blockingGet(QStringLiteral("api/default_group_for_software_update_filesets_automation"), CertAndPKey());
    if (!succeeded(reply)) {
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("[%1] Error getting default group for software update automation: %2",
                          "getBlockingDefaultSoftwareUpdateAutomationGroup", reply.errorMessage()));
        return 0;
    }
    return reply.json.toMap().value(QStringLiteral("default_group_id")).toUInt();
}

QSet<unsigned> DjangoService::getFilesetSoftwareUpdateAutomationGroups(const QSet<unsigned>& ids, bool& failed)
{
    QStringList texts;
    for (unsigned id : ids)
        texts.append(QString::number(id));
    const NetworkReply reply = blockingGet(
        QStringLiteral("api/fileset-groups-for-software-update-automation?group_ids=%1").arg(texts.join(QStringLiteral(", "))),
        CertAndPKey());
    QSet<unsigned> result;
    if (!succeeded(reply)) {
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("[%1] Error getting FilesetCreationGroups: %2", "getFilesetSoftwareUpdateAutomationGroups",
                          reply.errorMessage()));
        failed = true;
        return result;
    }
    for (const QVariant& element : reply.json.toList()) {
        bool ok = false;
        const unsigned id = element.toUInt(&ok);
        if (ok)
            result.insert(id);
    }
    return result;
}

void DjangoService::retargetSoftwareUpdateAutomationToDefaultGroup(const QVariantMap& body, bool& failed)
{
    const NetworkReply reply = blockingPut(QStringLiteral("api/fileset-groups-for-software-update-automation"), body);
    if (!succeeded(reply)) {
        failed = true;
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("[%1] Error retargeting software update automation to default group: %2",
                          "retargetSoftwareUpdateAutomationToDefaultGroup", reply.errorMessage()));
    } else if (dlog_level_enabled(INFO)) {
        dlog_impl(INFO, qstr("[%1] Successfully retargeted software update automation to default group",
                             "retargetSoftwareUpdateAutomationToDefaultGroup"));
    }
}

NetworkReply DjangoService::setInviteEmailAttributes(const EmailInvitationTemplatePreferences& preferences)
{
    return blockingPut(QStringLiteral("api/invite_email_attributes"), preferences.toVariant());
}

EmailInvitationTemplatePreferencesVPP DjangoService::getBlockingInviteEmailAttributes()
{
    const NetworkReply reply = blockingGet(QStringLiteral("api/invite_email_attributes"), CertAndPKey());
    if (!succeeded(reply))
        return EmailInvitationTemplatePreferencesVPP(QString(), QString());
    return EmailInvitationTemplatePreferencesVPP::fromVariant(reply.json.toMap());
}

NetworkReply DjangoService::setEMMFRPEmailAttributes(const EmailInvitationTemplatePreferences& preferences)
{
    return blockingPut(QStringLiteral("android/emm/frp_verification_email_attributes"), preferences.toVariant());
}

EmailInvitationTemplatePreferencesEMM DjangoService::getBlockingEMMFRPEmailAttributes()
{
    const NetworkReply reply = blockingGet(QStringLiteral("android/emm/frp_verification_email_attributes"), CertAndPKey());
    if (!statusIsSuccess(reply)) {
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("[Blocking network request] Unable to retrieve EMM FRP preferences from server.  Server response "
                          "(%1): %2",
                          reply.statusCode, reply.errorMessage()));
        return EmailInvitationTemplatePreferencesEMM(QString(), QString());
    }
    return EmailInvitationTemplatePreferencesEMM::fromVariant(reply.json.toMap());
}

NetworkReply DjangoService::deleteBlockingEMMFRPVerificationEmail(const QString& email)
{
    return blockingDelete(QStringLiteral("android/emm/frp_emails/%1").arg(encodedUrlPart(email)));
}

NetworkReply DjangoService::putBlockingEMMFRPVerificationEmails(const QList<QString>& emails)
{
    return blockingPut(QStringLiteral("android/emm/frp_emails"),
                       QVariantMap { { QStringLiteral("emails_to_verify"), QStringList(emails) } });
}

NetworkReply DjangoService::setOrganizationInfo(const OrganizationInfo& info)
{
    return blockingPut(QStringLiteral("api/organization_info"), info.toVariant());
}

OrganizationInfo DjangoService::getOrganizationInfo()
{
    const NetworkReply reply = blockingGet(QStringLiteral("api/organization_info"), CertAndPKey());
    if (!succeeded(reply))
        return OrganizationInfo();
    return OrganizationInfo::fromVariant(reply.json.toMap());
}

QString DjangoService::getBlockingOrganizationPhone()
{
    return getOrganizationInfo().organizationPhone();
}

void DjangoService::classroomGenerateEducationProfiles()
{
    // An empty body, sent as JSON.
    NetworkManager::post(request(QStringLiteral("apple/classroom/assign_profile"), kJsonContentType, CertAndPKey(), AdminInfo()),
                         this, [](const NetworkReply&) {}, SharedHttpData());
}

bool DjangoService::classroomCreateOneToOneMapping(ucgid_t id, const QString& sisId)
{
    return succeeded(blockingPost(QStringLiteral("apple/classroom/create_one_to_one_mapping/"),
                                  QVariantMap { { QStringLiteral("brevane_id"), id.toVariant() },
                                                { QStringLiteral("sis_id"), sisId } }));
}

bool DjangoService::classroomCreateCartClassMappings(const QList<QString>& carts, const QList<QString>& classes)
{
    return succeeded(blockingPost(QStringLiteral("apple/classroom/create_cart_class_mapping/"),
                                  QVariantMap { { QStringLiteral("carts"), QStringList(carts) },
                                                { QStringLiteral("classes"), QStringList(classes) } }));
}

NetworkReply DjangoService::setClassroomSettings(const QVariantMap& settings)
{
    return blockingPut(QStringLiteral("apple/classroom/settings"), settings);
}

void DjangoService::sisSetLicenseData(const QVariantMap& data)
{
    put(QStringLiteral("sis/preferences/license_data"), this, [](const NetworkReply&) {}, data);
}

bool DjangoService::checkGoogleEnterpriseAvailable()
{
    const NetworkReply reply = blockingGet(QStringLiteral("android/emm/enterprise"), CertAndPKey());
    return succeeded(reply) && !reply.json.toList().isEmpty();
}

bool DjangoService::checkEMMServiceAccountEnabled()
{
    const NetworkReply reply = blockingGet(QStringLiteral("android/emm/serviceAccount"), CertAndPKey());
    const QVariantList accounts = reply.json.toList();
    if (!succeeded(reply) || accounts.isEmpty())
        return false;
    return !accounts.first().toMap().value(QStringLiteral("disabled")).toBool();
}

bool DjangoService::checkChromebookAccountAvailable()
{
    const NetworkReply reply = blockingGet(QStringLiteral("chrome/service_account"), CertAndPKey());
    return reply.statusCode == 200 && succeeded(reply);
}

NetworkReply DjangoService::queueMoveChromebooks(const QList<QVariant>* chromebooks, const QString& newParent)
{
    return blockingPut(QStringLiteral("chrome/move"),
                       QVariantMap { { QStringLiteral("chromebooks"), chromebooks ? *chromebooks : QVariantList() },
                                     { QStringLiteral("newParent"), newParent } });
}

QVariantList DjangoService::listPendingChromebookMoves()
{
    const NetworkReply reply = blockingGet(QStringLiteral("chrome/move"), CertAndPKey());
    if (!statusIsSuccess(reply)) {
        if (dlog_level_enabled(FATAL))
            logFatal(qstr("Unable to retrieve list of pending Chromebook moves from server.  Server response (%1): %2",
                          reply.statusCode, reply.errorMessage()));
        return {};
    }
    return reply.json.toList();
}

NetworkReply DjangoService::blockingUpdateGSuiteOU(const QVariantMap& update)
{
    return blockingPatch(QStringLiteral("chrome/manage_ous/pending"), update);
}

NetworkReply DjangoService::setChromebooksSyncInterval(int interval)
{
    return blockingPut(QStringLiteral("chrome/sync-interval"), interval);
}

NetworkReply DjangoService::blockingStartOperation(const ObjectKey& key, const QString& action)
{
    return blockingPost(QStringLiteral("restrictions/operations/"),
                        QVariantMap { { QStringLiteral("resource"), key.toRestrictionResource() },
                                      { QStringLiteral("action"), action } });
}

NetworkReply DjangoService::blockingStopOperation(unsigned long long id)
{
    return blockingDelete(QStringLiteral("restrictions/operations/%1/").arg(id));
}

SharedHttpData DjangoService::prepareSendIOSFile(const QString& path, const bv_rest_server::IOSFileUpload& upload)
{
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart message;
    message.setHeader(QNetworkRequest::ContentTypeHeader, RestClient::kOctetStreamContentType);
    message.setHeader(QNetworkRequest::ContentDispositionHeader, QByteArrayLiteral("form-data; name=\"gpb\""));
    message.setBody(GPBUtilities::convertToByteArray(upload));
    multiPart->append(message);
    if (!path.isEmpty())
        appendFilePart(multiPart, "file-contents", path);
    return SharedHttpData(multiPart);
}

SharedHttpData DjangoService::prepareAxMAPIAccountFormData(const QString& name, const QString& privateKeyPath,
                                                           const QString& clientId, const QString& keyId)
{
    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    multiPart->append(textPart("name", name));
    multiPart->append(textPart("client_id", clientId));
    multiPart->append(textPart("key_id", keyId));
    if (!privateKeyPath.isEmpty() && !appendFilePart(multiPart, "private_key", privateKeyPath)
        && dlog_level_enabled(FATAL))
        logFatal(qstr("Failed to open private key file: %1", privateKeyPath));
    return SharedHttpData(multiPart);
}

SharedHttpData DjangoService::prepareClassroomImportOneToOneMappings(const QString& path)
{
    return csvBody("prepareClassroomImportOneToOneMappings", path);
}

SharedHttpData DjangoService::prepareClassroomImportCartsMappings(const QString& path)
{
    return csvBody("prepareClassroomImportCartsMappings", path);
}

QList<QVariant> DjangoService::getSortedUIntIdentifiers(const QList<QVariant>& identifiers)
{
    QList<QVariant> sorted = identifiers;
    std::sort(sorted.begin(), sorted.end(), [](const QVariant& a, const QVariant& b) { return a.toUInt() < b.toUInt(); });
    return sorted;
}

QString DjangoService::buildQueryParameterString(const std::map<QString, QString>& parameters)
{
    QUrlQuery query;
    for (const auto& [key, value] : parameters)
        query.addQueryItem(key, value);
    return query.toString(QUrl::PrettyDecoded);
}

NetworkReply DjangoService::blockingCreateDashboardSingleAnnotation(const QList<QString>& tags, const QString& description,
                                                                    long long time)
{
    return blockingPost(QStringLiteral("dashboard_datasource/create_single_annotation"),
                        QVariantMap { { QStringLiteral("tags"), QStringList(tags) },
                                      { QStringLiteral("description"), description },
                                      { QStringLiteral("time"), qint64(time) } });
}

NetworkReply DjangoService::blockingUpdateDashboardAnnotationToRegion(const QList<QString>& tags,
                                                                      const QString& description, long long timeEnd,
                                                                      long long annotationId)
{
    return blockingPost(QStringLiteral("dashboard_datasource/update_annotation"),
                        QVariantMap { { QStringLiteral("tags"), QStringList(tags) },
                                      { QStringLiteral("description"), description },
                                      { QStringLiteral("timeEnd"), qint64(timeEnd) },
                                      { QStringLiteral("annotation_id"), qint64(annotationId) } });
}

void DjangoService::refreshDashboardAssociations(const QString& message)
{
    post(QStringLiteral("dashboard_datasource/refresh_dashboard_association"), this, [](const NetworkReply&) {},
         QVariantMap { { QStringLiteral("msg"), message } });
}

void UpdateLicenseAllowUserDataCollection::collect(bool allow)
{
    BVSingleton<DjangoService>::instance()->setLicenseAllowUserDataCollection(allow, this,
                                                                               &UpdateLicenseAllowUserDataCollection::onReply);
}

void UpdateLicenseAllowUserDataCollection::onReply(const NetworkReply& reply)
{
    if (!reply.errorString.isEmpty() && dlog_level_enabled(FATAL))
        logFatal(qstr("Error while sending license allow user data collection to mdm : %1 - %2", reply.errorMessage(),
                      reply.json.toString()));
}

} // namespace BV
