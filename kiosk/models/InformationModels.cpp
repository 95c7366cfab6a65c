#include "kiosk/models/InformationModels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>

namespace kiosk {

namespace {

// Trimmed; empty when absent or null.
QString trimmedText(const QJsonObject& json, const QString& key)
{
    return optionalText(json, key).value_or(QString()).trimmed();
}

// In local time; none when absent or null.
std::optional<QDateTime> isoTime(const QJsonObject& json, const QString& key)
{
    const std::optional<QString> text = optionalText(json, key);
    if (!text)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
    if (!time.isValid())
        throw ModelFormatException(QStringLiteral("invalid date format for \"%1\": %2").arg(key, *text));
    return time.toLocalTime();
}

VppOrganization organizationOf(const QJsonObject& entry)
{
    VppOrganization organization;
    organization.organizationName = requiredText(entry, QStringLiteral("organization_name"));
    organization.inviteUrl = optionalText(entry, QStringLiteral("invite_url")).value_or(QString());
    return organization;
}

void sortByName(QList<VppOrganization>& organizations)
{
    std::stable_sort(organizations.begin(), organizations.end(), [](const VppOrganization& a, const VppOrganization& b) {
        return a.organizationName.toLower() < b.organizationName.toLower();
    });
}

} // namespace

InformationScreenModel InformationScreenModel::fromJson(const QJsonObject& json)
{
    InformationScreenModel model;
    model.organizationName = trimmedText(json, QStringLiteral("organization_name"));
    model.organizationShortName = trimmedText(json, QStringLiteral("organization_short_name"));
    model.organizationAddress = trimmedText(json, QStringLiteral("organization_address"));
    model.organizationEmail = trimmedText(json, QStringLiteral("organization_email"));
    model.organizationPhone = trimmedText(json, QStringLiteral("organization_phone"));
    model.mdmServerHost = trimmedText(json, QStringLiteral("mdm_server_host"));
    model.lastVerified = isoTime(json, QStringLiteral("last_verified"));
    return model;
}

bool InformationScreenModel::isEmpty() const
{
    return organizationName.isEmpty() && organizationShortName.isEmpty() && organizationAddress.isEmpty()
        && organizationEmail.isEmpty() && organizationPhone.isEmpty() && mdmServerHost.isEmpty() && !lastVerified;
}

OrganizationInformationModel OrganizationInformationModel::fromJson(const QJsonObject& json)
{
    OrganizationInformationModel model;
    model.lostModeMessage = trimmedText(json, QStringLiteral("OrganizationLostModeMessage"));
    model.lostModeFootnote = trimmedText(json, QStringLiteral("OrganizationLostModeFootnote"));
    model.phone = trimmedText(json, QStringLiteral("OrganizationPhone"));
    return model;
}

NotificationModel NotificationModel::fromJson(const QJsonObject& json)
{
    NotificationModel model;
    model.title = trimmedText(json, QStringLiteral("title"));
    model.body = trimmedText(json, QStringLiteral("body"));
    model.author = trimmedText(json, QStringLiteral("author"));
    model.url = trimmedText(json, QStringLiteral("url"));
    model.urlLabel = trimmedText(json, QStringLiteral("url_label"));
    model.expiresAt = isoTime(json, QStringLiteral("expires_at")).value_or(QDateTime::currentDateTime());
    return model;
}

NotificationModel NotificationModel::fromMessageText(const QString& jsonMessage)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(jsonMessage.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw ModelFormatException(QStringLiteral("notification is no JSON: ") + error.errorString());
    if (!document.isObject())
        throw ModelFormatException(QStringLiteral("notification is no JSON object"));
    return fromJson(document.object());
}

size_t qHash(const IpAddress& address, size_t seed)
{
    return ::qHash(address.address, seed) ^ ::qHash(address.interfaceName, seed);
}

VppInvitesModel VppInvitesModel::fromJson(const QJsonObject& json)
{
    VppInvitesModel model;
    model.welcomeName = requiredText(json, QStringLiteral("welcome_name"));
    const QJsonValue users = json.value(QStringLiteral("users"));
    if (!users.isArray())
        throwWrongType(QStringLiteral("users"), "a list");
    const QJsonArray entries = users.toArray();
    for (const QJsonValue& value : entries) {
        if (!value.isObject())
            throwWrongType(QStringLiteral("users"), "a list of objects");
        const QJsonObject entry = value.toObject();
        const QString status = optionalText(entry, QStringLiteral("status")).value_or(QString());
        const VppOrganization organization = organizationOf(entry);
        if (status == QLatin1String("Registered") && !organization.inviteUrl.isEmpty())
            model.invitations.append(organization);
        else if (status == QLatin1String("Retired"))
            model.retiredOrganizations.append(organization);
    }
    return model;
}

QJsonObject emptyVppInvitesJsonData()
{
    return QJsonObject { { QStringLiteral("welcome_name"), QString() }, { QStringLiteral("users"), QJsonArray() } };
}

VppInvitesModel emptyVppInvites()
{
    return VppInvitesModel::fromJson(emptyVppInvitesJsonData());
}

void VppInvites::update(VppInvitesModel model)
{
    sortByName(model.invitations);
    sortByName(model.retiredOrganizations);
    m_current = std::move(model);
    // A listener may add or remove listeners.
    const QList<std::pair<int, Listener>> listeners = m_listeners;
    for (const auto& [id, listener] : listeners) {
        if (listener)
            listener();
    }
}

int VppInvites::addListener(Listener listener)
{
    const int id = m_nextListenerId++;
    m_listeners.append({ id, std::move(listener) });
    return id;
}

void VppInvites::removeListener(int id)
{
    m_listeners.removeIf([id](const std::pair<int, Listener>& entry) { return entry.first == id; });
}

} // namespace kiosk
