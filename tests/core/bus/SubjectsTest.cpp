#include "core/bus/Subjects.h"

#include <gtest/gtest.h>

TEST(Subjects, BuildersAndConstants)
{
    const struct {
        QByteArray actual;
        QByteArray expected;
    } cases[] = {
        { msg::clientSubject(42), "client.42.>" },
        { msg::clientSubject(18446744073709551615ull), "client.18446744073709551615.>" },
        { msg::clientStreamConsumer(42), "client_42" },
        { msg::kAdminNotificationsForUser(7), "admin_notifications.7.changed" },
        { msg::boosterTopic(QStringLiteral("b1")), "booster.b1" },
        { msg::boosterUpgradeTopic(QStringLiteral("b1")), "booster.b1.upgrade" },
        { msg::boosterCertificateChangeTopic(QStringLiteral("b1")), "booster.b1.certificate_change" },
        { msg::clientTopicForFirmwareCommands("p", QStringLiteral("c")), "p.c" },
        { msg::clientTopicForFirmwareCommands("client.%2", QStringLiteral("%1")), "client.%2.%1" },
        { msg::kTopicServerClientRequest, "client.server.client_request" },
        { msg::kTopicHttpsFilesetMetadataRequest, "client.server.https_filesets.metadata" },
        { msg::kTopicLightCRLChanged, "light_crl_changed" },
        { msg::kUserNotificationStream, "user-notifications-stream" },
        { msg::kServerBucketName.toUtf8(), "BrevaneServer" },
        { msg::kServerRequestReplyPublicKey, "request_reply.public_key" },
        { msg::kServerAutopkgDataKey, "autopkg_data" },
        { QByteArray::number(msg::kNatsServerPort), "20022" },
        { QByteArray::number(msg::kNatsBoosterPort), "20026" },
        { msg::kTopicServerRevertModel, "server.revert_model" },
        { msg::kTopicAuthUserLogin, "auth.user.login" },
        { msg::kTopicFilesetsRevisionsChanged, "filesets.revisions_changed" },
        { msg::kTopicApiAuditLog, "api.auditlog" },
        { msg::kTopicBoosterCSRCreated, "bvauth.booster_csr_created" },
        { msg::kTopicRestrictionStarted, "restrictions.operation_started" },
        { msg::kTopicRestrictionStopped, "restrictions.operation_stopped" },
        { msg::kAdminNotifications, "admin_notifications.changed" },
        { msg::kModelUpdateStream, "model-update-stream" },
        { msg::kServerFilesetsSyncProgress, "filesets_sync_progress" },
        { msg::kOptionsServersKey.toUtf8(), "servers" },
        { msg::kOptionsTlsHostnameKey.toUtf8(), "tls_hostname" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected);
}

TEST(Subjects, ValidClientHostNamesStartWithTheBoosters)
{
    const std::vector<QString> names = msg::kValidClientHostNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], msg::kBoosterHostName);
    EXPECT_EQ(names[1], QStringLiteral(BV_BUS_CLIENT_TLS_HOSTNAME));
    // Four distinct names, so a certificate of one kind is never taken for another.
    const QSet<QString> distinct { msg::kBoosterOrServerHostname, msg::kBoosterHostName, msg::kServerHostName,
                                   names[1] };
    EXPECT_EQ(distinct.size(), 4);
    EXPECT_FALSE(distinct.contains(QString()));
}
