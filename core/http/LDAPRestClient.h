#pragma once

// The administration side's clients of the inventory service's directory-server and notification
// settings. Every call blocks and returns the reply unexamined.

#include "core/http/DjangoRestClient.h"
#include "core/http/LDAPServerConfiguration.h"

class LDAPRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static const QString kPathPrefix; // "inv/ldap"

    LDAPRestClient();

    NetworkReply sendAuthoritativeServer(const LDAPServerConfiguration& configuration, const AdminInfo& admin);
    NetworkReply deleteAuthoritativeServer(const AdminInfo& admin);
    NetworkReply compareMDMAuthConfiguration(const LDAPServerConfiguration& configuration);
    NetworkReply setMDMAuthConfiguration(const LDAPServerConfiguration& configuration);
};

class NotificationsRestClient : public DjangoRestClient {
    Q_OBJECT

public:
    static const QString kPathPrefix; // "inv/notifications"

    NotificationsRestClient();

    // A POST with a zero-length JSON body.
    NetworkReply blockingDeletePendingAuthorization();
};

class FeatureToggle {
public:
    // CLOUD_IMAGING_ENABLED is exactly "1" or "true" in any letter case; read on every call.
    static bool cloudImagingEnabled();
};
