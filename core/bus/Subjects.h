#pragma once

// Names shared with the server on the bus: subjects, streams, the bucket and its keys, the bus
// ports and the TLS host names, and the builders of per-client and per-booster subjects.

#include "core/foundation/BuildInfo.h"
#include "core/foundation/Ucgid.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace msg {

// Used by the daemon.
inline const QByteArray kTopicServerClientRequest = QByteArrayLiteral("client.server.client_request");
inline const QByteArray kTopicHttpsFilesetMetadataRequest = QByteArrayLiteral("client.server.https_filesets.metadata");
inline const QByteArray kTopicLightCRLChanged = QByteArrayLiteral("light_crl_changed");
inline const QByteArray kUserNotificationStream = QByteArrayLiteral("user-notifications-stream");
inline const QString kServerBucketName = QStringLiteral("BrevaneServer");
inline const QByteArray kServerRequestReplyPublicKey = QByteArrayLiteral("request_reply.public_key");
inline const QByteArray kServerAutopkgDataKey = QByteArrayLiteral("autopkg_data");

inline constexpr int kNatsServerPort = 20022;
inline constexpr int kNatsBoosterPort = 20026;

// TLS host names of the bus, build settings that must match the certificates the server side
// issues.
inline const QString kBoosterOrServerHostname = QStringLiteral(BV_BUS_TLS_HOSTNAME);
inline const QString kBoosterHostName = QStringLiteral(BV_BUS_BOOSTER_TLS_HOSTNAME);
inline const QString kServerHostName = QStringLiteral(BV_BUS_SERVER_TLS_HOSTNAME);

// The DNS names a client certificate may carry: the booster's, then the clients' own.
std::vector<QString> kValidClientHostNames();

QByteArray clientSubject(ucgid_t clientId);        // "client.<id>.>"
QByteArray clientStreamConsumer(ucgid_t clientId); // "client_<id>"
QByteArray boosterTopic(const QString& name);      // "booster.<name>"
QByteArray boosterCertificateChangeTopic(const QString& name);
QByteArray boosterUpgradeTopic(const QString& name);
QByteArray clientTopicForFirmwareCommands(const QByteArray& prefix, const QString& command); // "<prefix>.<command>"
QByteArray kAdminNotificationsForUser(unsigned int user); // "admin_notifications.<user>.changed"

// Published or read by other parties of the system only.
inline const QByteArray kTopicClientConflictResolved = QByteArrayLiteral("client.conflict_resolved");
inline const QByteArray kTopicServerChangePackets = QByteArrayLiteral("server.change_packets");
inline const QByteArray kTopicServerUpdateModelStarted = QByteArrayLiteral("server.update_model_started");
inline const QByteArray kTopicServerUpdateModelFinished = QByteArrayLiteral("server.update_model_finished");
inline const QByteArray kTopicServerUpdateModelStatus = QByteArrayLiteral("server.update_model_status");
inline const QByteArray kTopicServerUpdateModelFilesetsBuildFinished
    = QByteArrayLiteral("server.update_model_filesets_build_finished");
inline const QByteArray kTopicServerMDMConfigurationChanged = QByteArrayLiteral("server.mdm_configuration_changed");
inline const QByteArray kTopicServerRevertModel = QByteArrayLiteral("server.revert_model");
inline const QByteArray kTopicServerClientCertificateAdded = QByteArrayLiteral("server.client_certificate_added");
inline const QByteArray kTopicServerClientCertificateRevoked = QByteArrayLiteral("server.client_certificate_revoked");
inline const QByteArray kTopicServerClientPendingChanged = QByteArrayLiteral("server.client_pending_changed");
inline const QByteArray kTopicServerFilterDataChanged = QByteArrayLiteral("server.filter_data_changed");
inline const QByteArray kTopicServerActionRefreshAllSmartGroups
    = QByteArrayLiteral("server.action.refresh_all_smart_groups");
inline const QByteArray kTopicServerActionRefreshSmartGroup = QByteArrayLiteral("server.action.refresh_smart_group");
inline const QByteArray kTopicServerActionRestartNats = QByteArrayLiteral("server.action.restart_nats");
inline const QByteArray kTopicInventoryClientListChanged = QByteArrayLiteral("inventory.client_list_changed");
inline const QByteArray kTopicInventoryQueryChanged = QByteArrayLiteral("inventory.query_changed");
inline const QByteArray kTopicAuthUsernameChanged = QByteArrayLiteral("auth.username_changed");
inline const QByteArray kTopicLDAPUserChanged = QByteArrayLiteral("ldap.user_changed");
inline const QByteArray kTopicSetAutoAdminPassword = QByteArrayLiteral("mdm.set_auto_admin_password");
inline const QByteArray kTopicSetFirmwarePassword = QByteArrayLiteral("mdm.set_firmware_password");
inline const QByteArray kTopicVerifyFirmwarePassword = QByteArrayLiteral("mdm.verify_firmware_password");
inline const QByteArray kTopicCustomFieldsChanged = QByteArrayLiteral("inventory.custom_fields_changed");
inline const QByteArray kTopicCustomFieldUsagesChanged = QByteArrayLiteral("inventory.custom_field_usages_changed");
inline const QByteArray kTopicCustomPackageStatusChanged = QByteArrayLiteral("filesets.custom_package_status_changed");
inline const QByteArray kTopicFv2DeviceChanged = QByteArrayLiteral("mdm.fv2_device_changed");
inline const QByteArray kTopicClientStateChanged = QByteArrayLiteral("client.state_changed");
inline const QByteArray kTopicSetRecoveryLock = QByteArrayLiteral("mdm.set_recovery_lock");
inline const QByteArray kTopicVerifyRecoveryLock = QByteArrayLiteral("mdm.verify_recovery_lock");
inline const QByteArray kTopicAxMDeviceListChanged = QByteArrayLiteral("axm.device_list_changed");
inline const QByteArray kTopicAuthUserLogin = QByteArrayLiteral("auth.user.login");
inline const QByteArray kTopicAuthUserLogout = QByteArrayLiteral("auth.user.logout");
inline const QByteArray kTopicAuthUsersChanged = QByteArrayLiteral("auth.users_changed");
inline const QByteArray kTopicFilesetsReinstall = QByteArrayLiteral("filesets.reinstall");
inline const QByteArray kTopicFilesetsRevisionsChanged = QByteArrayLiteral("filesets.revisions_changed");
inline const QByteArray kTopicFilesetChanged = QByteArrayLiteral("filesets.fileset_changed");
inline const QByteArray kTopicHttpsFilesetFinished = QByteArrayLiteral("filesets.https_fileset_finished");
inline const QByteArray kTopicApiVPPTokenAccessChanged = QByteArrayLiteral("api.vpp_token_access_changed");
inline const QByteArray kTopicApiVPPUsersChanged = QByteArrayLiteral("api.vpp_users_changed");
inline const QByteArray kTopicApiAuditLog = QByteArrayLiteral("api.auditlog");
inline const QByteArray kTopicContentPackImported = QByteArrayLiteral("api.content_pack_imported");
inline const QByteArray kTopicVPPV2NotificationsChecked = QByteArrayLiteral("vppv2.notifications_checked");
inline const QByteArray kTopicCompleteCRLChanged = QByteArrayLiteral("complete_crl_changed");
inline const QByteArray kTopicServerCertRenewed = QByteArrayLiteral("server.cert_renewed");
inline const QByteArray kTopicBoosterCSRCreated = QByteArrayLiteral("bvauth.booster_csr_created");
inline const QByteArray kTopicEMMEnterpriseCreated = QByteArrayLiteral("emm.enterprise_created");
inline const QByteArray kTopicEMMEnterpriseDeleted = QByteArrayLiteral("emm.enterprise_deleted");
inline const QByteArray kTopicEMMServiceAccountModified = QByteArrayLiteral("emm.service_account_modified");
inline const QByteArray kTopicEMMNewUpstreamDevices = QByteArrayLiteral("emm.new_upstream_devices");
inline const QByteArray kTopicRestrictionStarted = QByteArrayLiteral("restrictions.operation_started");
inline const QByteArray kTopicRestrictionStopped = QByteArrayLiteral("restrictions.operation_stopped");
inline const QByteArray kAdminNotifications = QByteArrayLiteral("admin_notifications.changed");
inline const QByteArray kTopicChromebooksSyncStarted = QByteArrayLiteral("chromebooks.sync_started");
inline const QByteArray kTopicChromebooksSyncFinished = QByteArrayLiteral("chromebooks.sync_finished");
inline const QByteArray kTopicOAuthAuthorizationCompleted = QByteArrayLiteral("oauth.authorization_completed");
inline const QByteArray kModelUpdateStream = QByteArrayLiteral("model-update-stream");
inline const QByteArray kServerFilesetsSyncProgress = QByteArrayLiteral("filesets_sync_progress");
inline const QString kOptionsServersKey = QStringLiteral("servers");
inline const QString kOptionsTlsHostnameKey = QStringLiteral("tls_hostname");

} // namespace msg
