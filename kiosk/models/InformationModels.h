#pragma once

// The models of the information, lost-mode, notification and device pages, read from the JSON
// documents the daemon fetches from the server and from the daemon's own status. Texts are
// trimmed, empty when absent or null; a member of the wrong type, or a time that is no ISO
// 8601 text, fails the reading with ModelFormatException.

#include "kiosk/models/JsonFields.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace kiosk {

// The body of "get_general_information".
struct InformationScreenModel {
    QString organizationName;
    QString organizationShortName;
    QString organizationAddress;
    QString organizationEmail;
    QString organizationPhone;
    QString mdmServerHost;
    std::optional<QDateTime> lastVerified;

    static InformationScreenModel fromJson(const QJsonObject& json);
    // All six texts empty and no last verification.
    bool isEmpty() const;
    bool operator==(const InformationScreenModel&) const = default;
};

// The body of "get_organization_information", shown on a locked or missing device.
struct OrganizationInformationModel {
    QString lostModeMessage;
    QString lostModeFootnote;
    QString phone;

    static OrganizationInformationModel fromJson(const QJsonObject& json);
    bool operator==(const OrganizationInformationModel&) const = default;
};

// One user notification, from the JSON object of its message text.
struct NotificationModel {
    QString title;
    QString body;
    QString author;
    QString url;
    QString urlLabel;
    // The time of reading when the notification names none.
    QDateTime expiresAt;

    static NotificationModel fromJson(const QJsonObject& json);
    // From a notification's message text, which must hold a JSON object.
    static NotificationModel fromMessageText(const QString& jsonMessage);
    bool operator==(const NotificationModel&) const = default;
};

// The operating-system notification the user clicked; 0 when the system gives no id.
struct NotificationResponseModel {
    qint64 messageId = 0;
    bool operator==(const NotificationResponseModel&) const = default;
};

// One of the machine's addresses with its interface's display name ("" when the shell gives
// none).
struct IpAddress {
    QString address;
    QString interfaceName;
    bool operator==(const IpAddress&) const = default;
};
size_t qHash(const IpAddress& address, size_t seed = 0);

// The facts of the device-information page.
struct DesktopInformationModel {
    // "host:port" of every configured booster, in the order 1 to 5.
    QList<QString> boosters;
    // "server:primaryPort".
    QString server;
    QString clientName;
    QString currentStatus;
    bool connectedToServer = false;
    bool updatesFound = false;
    std::optional<QDateTime> lastConnected;
    QList<IpAddress> ipAddresses;
    QString version;
    QString platform;
    qint64 modelNumber = 0;
    bool isArchived = false;
    // Seconds.
    qint64 tickleInterval = 0;
    // Seconds.
    qint64 fileCheckInterval = 0;

    bool operator==(const DesktopInformationModel&) const = default;
};

// One row of an information table; detail is an address row's interface name.
struct InformationItem {
    QString label;
    QString value;
    std::optional<QString> detail;
    // Set by the screens: the row continues the one above.
    bool continuation = false;

    bool operator==(const InformationItem&) const = default;
};

struct VppOrganization {
    // Required.
    QString organizationName;
    QString inviteUrl;

    bool operator==(const VppOrganization&) const = default;
};

// The body of "get_users_to_invite".
struct VppInvitesModel {
    // Required.
    QString welcomeName;
    // The "Registered" entries with an invitation address.
    QList<VppOrganization> invitations;
    // The "Retired" entries.
    QList<VppOrganization> retiredOrganizations;

    static VppInvitesModel fromJson(const QJsonObject& json);
    bool operator==(const VppInvitesModel&) const = default;
};

// An empty welcome name and an empty "users" list, and the model of it.
QJsonObject emptyVppInvitesJsonData();
VppInvitesModel emptyVppInvites();

// The current invitations for the whole app; listeners hear of every update.
class VppInvites {
public:
    using Listener = std::function<void()>;

    const VppInvitesModel& current() const { return m_current; }

    // Sorts both lists by organisation name in lower case, keeps the model and tells every
    // listener, also when the model equals the last one.
    void update(VppInvitesModel model);

    // An id for removeListener.
    int addListener(Listener listener);
    void removeListener(int id);

private:
    VppInvitesModel m_current = emptyVppInvites();
    QList<std::pair<int, Listener>> m_listeners;
    int m_nextListenerId = 1;
};

} // namespace kiosk
