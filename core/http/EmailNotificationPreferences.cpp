#include "core/http/EmailNotificationPreferences.h"

#include <QVariant>

void EmailNotificationPreferences::setHost(const QString& host)
{
    m_smtp.insert(kHostKey, host);
}

QString EmailNotificationPreferences::getHost() const
{
    return m_smtp.value(kHostKey).toString();
}

void EmailNotificationPreferences::setPort(int port)
{
    m_smtp.insert(kPortKey, port);
}

int EmailNotificationPreferences::getPort() const
{
    return m_smtp.value(kPortKey, kDefaultPort).toInt();
}

void EmailNotificationPreferences::setUseTLS(bool useTLS)
{
    m_smtp.insert(kTLSKey, useTLS);
}

bool EmailNotificationPreferences::getUseTLS() const
{
    return m_smtp.value(kTLSKey, false).toBool();
}

void EmailNotificationPreferences::setUserName(const QString& userName)
{
    m_smtp.insert(kUserNameKey, userName);
}

QString EmailNotificationPreferences::getUserName() const
{
    return m_smtp.value(kUserNameKey).toString();
}

void EmailNotificationPreferences::setUserPassword(const QString& password)
{
    m_smtp.insert(kPasswordKey, password.isEmpty() ? QVariant() : QVariant(password));
}

QString EmailNotificationPreferences::getUserPassword() const
{
    return m_smtp.value(kPasswordKey).toString();
}

void EmailNotificationPreferences::setSentFrom(const QString& from)
{
    m_smtp.insert(kFromKey, from);
}

QString EmailNotificationPreferences::getSentFrom() const
{
    return m_smtp.value(kFromKey).toString();
}

QString EmailNotificationPreferences::providerString() const
{
    switch (m_provider) {
    case SMTP:
        return kSMTPProviderName;
    case Google:
        return kGoogleProviderName;
    case M365:
        return kM365ProviderName;
    default:
        return QString();
    }
}

void EmailNotificationPreferences::providerFromString(const QString& name)
{
    if (name == kGoogleProviderName)
        m_provider = Google;
    else if (name == kM365ProviderName)
        m_provider = M365;
    else if (name == kSMTPProviderName)
        m_provider = SMTP;
    else
        m_provider = None;
}

QPair<QString, QVariantMap> EmailNotificationPreferences::oauthValues() const
{
    if (m_provider != Google && m_provider != M365)
        return {};
    QVariantMap values { { kClientIdKey, m_clientId },
                         { kClientSecretKey, m_clientSecret.isEmpty() ? QVariant() : QVariant(m_clientSecret) } };
    if (m_provider == Google)
        return { kGoogleProviderName, values };
    values.insert(kTenantIdKey, m_tenantId);
    return { kM365ProviderName, values };
}

QVariantMap EmailNotificationPreferences::toVariant() const
{
    QVariantMap map = m_smtp;
    const QString name = providerString();
    if (!name.isEmpty())
        map.insert(kProviderKey, name);
    const QPair<QString, QVariantMap> oauth = oauthValues();
    if (!oauth.first.isEmpty())
        map.insert(oauth.first, oauth.second);
    return map;
}

void EmailNotificationPreferences::fromVariant(const QVariantMap& map)
{
    *this = EmailNotificationPreferences();
    providerFromString(map.value(kProviderKey).toString());
    switch (m_provider) {
    case SMTP:
        readSMTPParams(map);
        break;
    case Google:
        readGoogleParams(map);
        break;
    case M365:
        readM365Params(map);
        break;
    default:
        break;
    }
}

void EmailNotificationPreferences::readSMTPParams(const QVariantMap& map)
{
    setHost(map.value(kHostKey).toString());
    setPort(map.value(kPortKey, kDefaultPort).toInt());
    setUseTLS(map.value(kTLSKey, false).toBool());
    setUserName(map.value(kUserNameKey).toString());
    setUserPassword(map.value(kPasswordKey).toString());
    setSentFrom(map.value(kFromKey).toString());
}

QVariantMap EmailNotificationPreferences::readOAuthParams(const QVariantMap& map, const QString& key)
{
    const QVariantMap values = map.value(key).toMap();
    m_clientId = values.value(kClientIdKey).toString();
    m_clientSecret = values.value(kClientSecretKey).toString();
    m_hasToken = values.value(kHasTokenKey, false).toBool();
    return values;
}

void EmailNotificationPreferences::readGoogleParams(const QVariantMap& map)
{
    readOAuthParams(map, kGoogleProviderName);
}

void EmailNotificationPreferences::readM365Params(const QVariantMap& map)
{
    m_tenantId = readOAuthParams(map, kM365ProviderName).value(kTenantIdKey).toString();
}
