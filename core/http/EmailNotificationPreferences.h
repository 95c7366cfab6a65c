#pragma once

// The server's e-mail notification settings, as the inventory service's
// "notifications/configuration/" endpoint exchanges them: an SMTP server with optional
// credentials, or a Google or Microsoft 365 account authorised with OAuth. The account password
// and the OAuth client secret are carried as the server sends them and never logged.

#include <QPair>
#include <QString>
#include <QVariantMap>

class EmailNotificationPreferences {
public:
    enum Provider { None = -1, SMTP = 0, Google = 2, M365 = 3 };

    inline static const QString kSMTPProviderName = QStringLiteral("smtp");
    inline static const QString kGoogleProviderName = QStringLiteral("google");
    inline static const QString kM365ProviderName = QStringLiteral("m365");

    inline static const QString kHostKey = QStringLiteral("host");
    inline static const QString kPortKey = QStringLiteral("port");
    inline static const QString kTLSKey = QStringLiteral("tls");
    inline static const QString kUserNameKey = QStringLiteral("username");
    inline static const QString kPasswordKey = QStringLiteral("password");
    inline static const QString kFromKey = QStringLiteral("from");
    inline static const QString kProviderKey = QStringLiteral("provider");
    inline static const QString kClientIdKey = QStringLiteral("client_id");
    inline static const QString kClientSecretKey = QStringLiteral("client_secret");
    inline static const QString kTenantIdKey = QStringLiteral("tenant_id");
    inline static const QString kHasTokenKey = QStringLiteral("has_token");

    static constexpr int kDefaultPort = 25;

    // The SMTP entries; getters give the default when the key is missing.
    void setHost(const QString& host);
    QString getHost() const;
    void setPort(int port);
    int getPort() const;
    void setUseTLS(bool useTLS);
    bool getUseTLS() const;
    void setUserName(const QString& userName);
    QString getUserName() const;
    // An empty password is stored as null (sent as JSON null).
    void setUserPassword(const QString& password);
    QString getUserPassword() const;
    void setSentFrom(const QString& from);
    QString getSentFrom() const;

    int provider() const { return m_provider; }
    void setProvider(int provider) { m_provider = provider; }
    // "smtp", "google" or "m365"; empty for any other provider.
    QString providerString() const;
    // Letter case counts: anything but the three names gives None.
    void providerFromString(const QString& name);

    QString clientId() const { return m_clientId; }
    void setClientId(const QString& clientId) { m_clientId = clientId; }
    QString clientSecret() const { return m_clientSecret; }
    void setClientSecret(const QString& clientSecret) { m_clientSecret = clientSecret; }
    QString tenantId() const { return m_tenantId; }
    void setTenantId(const QString& tenantId) { m_tenantId = tenantId; }
    // Whether the server already holds an OAuth token: read, never sent.
    bool hasToken() const { return m_hasToken; }

    const QVariantMap& smtpValues() const { return m_smtp; }

    // The provider's object: ("google", client id and secret), ("m365", the same and the tenant
    // id), else an empty key and map. An empty secret is null.
    QPair<QString, QVariantMap> oauthValues() const;

    // The JSON form: the SMTP entries, "provider" when it has a name, then the provider's object.
    QVariantMap toVariant() const;
    // Resets the record, then reads the provider and that provider's parameters only.
    void fromVariant(const QVariantMap& map);

    // Every SMTP key, each with its default when missing.
    void readSMTPParams(const QVariantMap& map);
    void readGoogleParams(const QVariantMap& map);
    void readM365Params(const QVariantMap& map);

private:
    // The client id, secret and token flag of the provider's object under the key.
    QVariantMap readOAuthParams(const QVariantMap& map, const QString& key);

    QVariantMap m_smtp;
    int m_provider = None;
    QString m_clientId;
    QString m_clientSecret;
    QString m_tenantId;
    bool m_hasToken = false;
};
