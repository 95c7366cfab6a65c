#include "core/http/LDAPRestClient.h"

#include "core/foundation/DLog.h"

const QString LDAPRestClient::kPathPrefix = QStringLiteral("inv/ldap");
const QString NotificationsRestClient::kPathPrefix = QStringLiteral("inv/notifications");

LDAPRestClient::LDAPRestClient()
    : DjangoRestClient(QString(), 0, kPathPrefix, true)
{
}

NetworkReply LDAPRestClient::sendAuthoritativeServer(const LDAPServerConfiguration& configuration,
                                                     const AdminInfo& admin)
{
    return blockingPut(QStringLiteral("configuration/"), configuration, admin);
}

NetworkReply LDAPRestClient::deleteAuthoritativeServer(const AdminInfo& admin)
{
    return blockingDelete(QStringLiteral("configuration/"), admin);
}

NetworkReply LDAPRestClient::compareMDMAuthConfiguration(const LDAPServerConfiguration& configuration)
{
    return blockingPut(QStringLiteral("compare_mdm_auth_configuration/"), configuration);
}

NetworkReply LDAPRestClient::setMDMAuthConfiguration(const LDAPServerConfiguration& configuration)
{
    return blockingPut(QStringLiteral("mdm_auth_configuration/"), configuration);
}

NotificationsRestClient::NotificationsRestClient()
    : DjangoRestClient(QString(), 0, kPathPrefix, true)
{
}

NetworkReply NotificationsRestClient::blockingDeletePendingAuthorization()
{
    return blockingPost(QStringLiteral("configuration/delete-pending-auth"), QByteArray(), kJsonContentType);
}

bool FeatureToggle::cloudImagingEnabled()
{
    const QString value = qEnvironmentVariable("CLOUD_IMAGING_ENABLED");
    if (value != QLatin1String("1") && value.toLower() != QLatin1String("true"))
        return false;
    DLOG(DEBUG, "Cloud Imaging is enabled.");
    return true;
}
