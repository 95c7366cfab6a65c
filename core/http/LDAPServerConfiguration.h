#pragma once

// The settings of one directory (LDAP) server as the administration side exchanges them. The
// bind password travels only in the JSON body sent to the server.

#include "core/http/VariantMapModel.h"

class LDAPServerConfiguration : public VariantMapModel<LDAPServerConfiguration> {
public:
    inline static const QString kSafetyKey = QStringLiteral("safety");
    inline static const QString kKeepRemovedKey = QStringLiteral("keep_removed");
    inline static const QString kHostnameKey = QStringLiteral("hostname");
    inline static const QString kPortKey = QStringLiteral("port");
    inline static const QString kBaseDNKey = QStringLiteral("base_dn");
    inline static const QString kUsernameKey = QStringLiteral("username");
    inline static const QString kPasswordKey = QStringLiteral("password");
    inline static const QString kServerTypeKey = QStringLiteral("server_type");
    inline static const QString kProtocolKey = QStringLiteral("protocol");
    inline static const QString kServerCertCheckKey = QStringLiteral("server_cert_check");

    // The two limits are read as int and handed back unsigned.
    quint32 orphanChangeLimit() const { return static_cast<quint32>(get<int>(kSafetyKey)); }
    void setOrphanChangeLimit(quint32 limit) { set(kSafetyKey, limit); }
    quint32 keepRemoved() const { return static_cast<quint32>(get<int>(kKeepRemovedKey)); }
    void setKeepRemoved(quint32 keepRemoved) { set(kKeepRemovedKey, keepRemoved); }
    QString host() const { return get<QString>(kHostnameKey); }
    void setHost(const QString& host) { set(kHostnameKey, host); }
    quint32 port() const { return get<quint32>(kPortKey); }
    void setPort(quint32 port) { set(kPortKey, port); }
    QString baseDN() const { return get<QString>(kBaseDNKey); }
    void setBaseDN(const QString& baseDN) { set(kBaseDNKey, baseDN); }
    QString user() const { return get<QString>(kUsernameKey); }
    void setUser(const QString& user) { set(kUsernameKey, user); }
    QString password() const { return get<QString>(kPasswordKey); }
    void setPassword(const QString& password) { set(kPasswordKey, password); }
    // gpb_server::LDAPServerType: ActiveDirectory 0, OpenDirectory 1, NovelleDirectory 2,
    // SambaLDAP 3.
    int serverType() const { return get<int>(kServerTypeKey); }
    void setServerType(int serverType) { set(kServerTypeKey, serverType); }
    // gpb_server::LDAPProtocol: LDAP 0, LDAPS 1, STARTTLS 2.
    int protocol() const { return get<int>(kProtocolKey); }
    void setProtocol(int protocol) { set(kProtocolKey, protocol); }
    // gpb_server::LDAPServerCertCheck: CHECK_VALIDITY 0, CHECK_NONE 1.
    int serverCertCheck() const { return get<int>(kServerCertCheckKey); }
    void setServerCertCheck(int serverCertCheck) { set(kServerCertCheckKey, serverCertCheck); }
};
