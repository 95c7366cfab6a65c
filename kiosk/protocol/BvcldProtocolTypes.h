#pragma once

// The kiosk's own model of the envelopes it exchanges with the daemon, and their JSON forms.
//
// Reading (fromJson): an absent or null member takes its default (none for an optional); a
// member of another JSON type than its field's, or a required member that is absent, makes the
// whole envelope unreadable (JsonFormatException). Unknown members are ignored.
// Writing (writeJson): every member in declaration order, none written as null, enums by name.

#include "kiosk/async/Errors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <optional>
#include <span>

namespace kiosk::protocol {

class JsonWriter;

// An envelope, or a part of one, that cannot be read.
class JsonFormatException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    JsonFormatException* clone() const override { return new JsonFormatException(*this); }
};

// ---- Enums -----------------------------------------------------------------------------------

// One row of an enum's table: its JSON name, its value, and the value's own name for text forms.
template <typename E>
struct EnumEntry {
    QLatin1String jsonName;
    E value;
    QLatin1String valueName;
};

// The value of a JSON name, or the default when the table has no such name.
template <typename E>
E mapGetOrDefault(std::span<const EnumEntry<E>> table, const QString& name, E defaultValue)
{
    for (const EnumEntry<E>& entry : table) {
        if (name == entry.jsonName)
            return entry.value;
    }
    return defaultValue;
}

// The value for a JSON name when the table has it.
template <typename E>
std::optional<E> mapFind(std::span<const EnumEntry<E>> table, const QString& name)
{
    for (const EnumEntry<E>& entry : table) {
        if (name == entry.jsonName)
            return entry.value;
    }
    return std::nullopt;
}

// The first JSON name of a value, in table order; none when no row has it.
template <typename E>
std::optional<QString> mapKeyOfValue(std::span<const EnumEntry<E>> table, E value)
{
    for (const EnumEntry<E>& entry : table) {
        if (entry.value == value)
            return QString(entry.jsonName);
    }
    return std::nullopt;
}

enum class MsgType {
    controllerState,
    uninstallReq,
    installReq,
    reinstallReq,
    getUserNotificationsReq,
    getUserNotificationsResp,
    ackUserNotificationReq,
    newUserNotifications,
    clientStatusReq,
    clientStatusResp,
    verifyReq,
    httpGetReq,
    httpGetResp,
};

enum class KioskFilesetStatus {
    notInstalled,
    waitingForInstallation,
    downloading,
    installing,
    installed,
    uninstalling,
    reinstall,
    installFailed,
    appStoreVppUserNotAssociated,
    appStoreFatalError,
    appStoreLicenseAssociated,
    appStoreNotEnoughLicenses,
    appStoreNoLicenseNeeded,
    appStoreNoVppUser,
    appStoreVppUserRetired,
    appStoreNoVppToken,
    appStoreInstalled,
    appStoreInstalling,
    appStoreAssetNotDeviceAssignable,
    waitingForDownload,
    mdmEnrollmentMissing,
    mdmOsUpdatePreparing,
    invalid,
};

enum class KioskFilesetInstallability {
    installable,
    uninstallable,
    deviceRequiresMDMEnrolment,
    dependencyIsNotInstallable,
    dependentIsInstalled,
    installed,
    notInstalled,
    notUninstallable,
    reinstallable,
    vppIsNotReinstallable,
};

enum class KioskFilesetRebootMode { none, soft, hard };

enum class KioskInfoFilesetType {
    normalFileset,
    appStoreMacApp,
    appStoreiOSApp,
    appStoreBook,
    appStoreUniversalApp,
    profile,
    osUpdate,
    autoPkg,
    winget,
};

enum class LicenseAssignmentType { assignLicenseToUser, assignLicenseToDevice, assignLicenseToDeviceIfPossible };

enum class TrackingState { untracked, tracked, missing };

// Unknown names: controllerState.
MsgType msgTypeFromString(const QString& name);
std::optional<QString> msgTypeToString(MsgType value);
// Unknown names: invalid.
KioskFilesetStatus filesetStatusFromString(const QString& name);
std::optional<QString> filesetStatusToString(KioskFilesetStatus value);
// Unknown names: none.
std::optional<KioskFilesetInstallability> filesetInstallabilityFromString(const QString& name);
std::optional<QString> filesetInstallabilityToString(KioskFilesetInstallability value);
std::optional<KioskFilesetRebootMode> rebootModeFromString(const QString& name);
std::optional<QString> rebootModeToString(KioskFilesetRebootMode value);
// Unknown names: normalFileset.
KioskInfoFilesetType filesetTypeFromString(const QString& name);
std::optional<QString> filesetTypeToString(KioskInfoFilesetType value);
// Unknown names: assignLicenseToUser.
LicenseAssignmentType licenseAssignmentFromString(const QString& name);
std::optional<QString> licenseAssignmentToString(LicenseAssignmentType value);
// Unknown names: none.
std::optional<TrackingState> trackingStateFromString(const QString& name);
std::optional<QString> trackingStateToString(TrackingState value);

// The text forms of log lines: the type name, ".", the value name ("KioskFilesetStatus.installed").
QString toText(MsgType value);
QString toText(KioskFilesetStatus value);
QString toText(KioskFilesetInstallability value);
QString toText(KioskFilesetRebootMode value);
QString toText(KioskInfoFilesetType value);
QString toText(LicenseAssignmentType value);
QString toText(TrackingState value);
// "null" for none.
template <typename E>
QString toText(const std::optional<E>& value)
{
    return value ? toText(*value) : QStringLiteral("null");
}

// ---- Messages --------------------------------------------------------------------------------

struct KioskInfoSize {
    // Read from a number or from decimal text (the daemon sends 64-bit values as text).
    qint64 value = 0;
    QString displayValue {};

    static KioskInfoSize fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const KioskInfoSize&) const = default;
};

struct KioskInfo {
    std::optional<qint64> categoryId {};
    std::optional<QString> title {};
    // Base64 text as received.
    std::optional<QString> iconData {};
    std::optional<QString> description {};
    std::optional<double> rating {};
    std::optional<QString> itunesStoreUrl {};
    // Absent: none; present with an unknown name: normalFileset.
    std::optional<KioskInfoFilesetType> filesetType {};
    std::optional<qint64> mdmIconId {};
    std::optional<QString> publisher {};
    std::optional<QString> releaseDate {};
    std::optional<QString> version {};
    std::optional<KioskInfoSize> size {};

    static KioskInfo fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const KioskInfo&) const = default;
};

struct KioskFilesetDependency {
    qint64 filesetRevisionId = -1;
    qint64 version = 0;
    std::optional<qint64> filesetId {};

    static KioskFilesetDependency fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const KioskFilesetDependency&) const = default;
};

// One offered item. Sent back to the daemon as it was read, defaults filled in; an id that was
// not read (-1) is written as absent.
struct KioskFileset {
    qint64 filesetId = -1;
    qint64 filesetRevisionId = -1;
    KioskFilesetStatus status = KioskFilesetStatus::invalid;
    std::optional<qint64> statusTime {};
    std::optional<double> progress {};
    std::optional<qint64> version {};
    std::optional<qint64> downloadCount {};
    std::optional<bool> package {};
    std::optional<bool> update {};
    std::optional<bool> updateAvailable {};
    std::optional<bool> isVpp {};
    // Required.
    KioskInfo kioskInfo {};
    std::optional<QString> errorMessage {};
    std::optional<bool> packageUninstallable {};
    std::optional<KioskFilesetInstallability> installability {};
    std::optional<KioskFilesetInstallability> uninstallability {};
    std::optional<KioskFilesetInstallability> reinstallability {};
    std::optional<KioskFilesetRebootMode> rebootMode {};
    QList<KioskFilesetDependency> dependencies {};
    std::optional<bool> dependentFilesetInstalled {};
    LicenseAssignmentType licenseAssignment = LicenseAssignmentType::assignLicenseToUser;
    std::optional<qint64> rebootDeadlineDate {};
    std::optional<qint64> triggerAssociationId {};
    std::optional<qint64> distance {};

    static KioskFileset fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    // The object writeJson writes.
    QJsonObject toJson() const;
    bool operator==(const KioskFileset&) const = default;
};

struct KioskCategory {
    qint64 id = -1;
    qint64 parentId = -1;
    QString name {};
    std::optional<QString> iconData {};
    std::optional<QString> description {};

    static KioskCategory fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const KioskCategory&) const = default;
};

struct KioskCategoryResponse {
    QList<KioskCategory> categories {};

    static KioskCategoryResponse fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const KioskCategoryResponse&) const = default;
};

// A configuration profile that belongs to an item.
struct ModelProfile {
    QString profileId {};
    qint64 fsId = -1;
    qint64 version = 0;
    std::optional<bool> reinstall {};
    std::optional<qint64> forceReinstallCount {};

    static ModelProfile fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ModelProfile&) const = default;
};

// The daemon's connection data of the inventory or MDM service. The shared secret never
// reaches a log line.
struct DjangoServerData {
    std::optional<QString> host {};
    std::optional<qint64> serverSslPort {};
    std::optional<QString> sharedSecret {};
    std::optional<bool> enableServer {};
    std::optional<QString> uuid {};
    std::optional<QString> userData {};
    std::optional<QString> machineId {};

    static DjangoServerData fromJson(const QJsonObject& json);
    // Without the shared secret when withSecret is false.
    void writeJson(JsonWriter& writer, bool withSecret = true) const;
    bool operator==(const DjangoServerData&) const = default;
};

// The state the daemon pushes.
struct ControllerState {
    QList<KioskFileset> fileset {};
    std::optional<bool> shouldReboot {};
    std::optional<QString> statusText {};
    std::optional<double> progress {};
    std::optional<QString> message {};
    std::optional<QString> messageDetail {};
    std::optional<KioskCategoryResponse> categoryResponse {};
    std::optional<QString> itunesVppUrl {};
    std::optional<bool> allowUserDataCollection {};
    QList<ModelProfile> profiles {};
    // None counts as false.
    std::optional<bool> connected {};
    std::optional<DjangoServerData> inventorySettings {};
    std::optional<DjangoServerData> mdmSettings {};
    std::optional<QString> vppOrganizationName {};
    std::optional<bool> ignoreProfilesInfo {};
    // None counts as false.
    std::optional<bool> lockedStatus {};
    // None counts as false.
    std::optional<bool> enrolled {};
    std::optional<qint64> softRebootDeadline {};
    std::optional<qint64> forcedRebootDeadline {};
    std::optional<QString> deviceId {};
    // Absent: untracked; present with an unknown name: none.
    std::optional<TrackingState> trackingState = TrackingState::untracked;

    static ControllerState fromJson(const QJsonObject& json);
    // withSecrets false leaves out the shared secrets of both service settings.
    void writeJson(JsonWriter& writer, bool withSecrets = true) const;
    // The compact JSON form for a log line: without the shared secrets.
    QString toLogText() const;
    bool operator==(const ControllerState&) const = default;
};

struct InstallRequest {
    QList<KioskFileset> filesets {};

    static InstallRequest fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const InstallRequest&) const = default;
};

struct UninstallRequest {
    QList<KioskFileset> filesets {};

    static UninstallRequest fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const UninstallRequest&) const = default;
};

struct ReinstallRequest {
    QList<KioskFileset> filesets {};

    static ReinstallRequest fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const ReinstallRequest&) const = default;
};

struct GetUserNotificationsRequest {
    qint64 requestId = 0;
    QString username {};

    void writeJson(JsonWriter& writer) const;
    bool operator==(const GetUserNotificationsRequest&) const = default;
};

struct AckUserNotificationRequest {
    QString username {};
    qint64 messageId = 0;

    void writeJson(JsonWriter& writer) const;
    bool operator==(const AckUserNotificationRequest&) const = default;
};

struct ClientStatusRequest {
    qint64 requestId = 0;

    void writeJson(JsonWriter& writer) const;
    bool operator==(const ClientStatusRequest&) const = default;
};

struct HttpGetRequest {
    // Both required when read.
    qint64 requestId = 0;
    QString kind {};

    static HttpGetRequest fromJson(const QJsonObject& json);
    void writeJson(JsonWriter& writer) const;
    bool operator==(const HttpGetRequest&) const = default;
};

struct UserNotificationMessage {
    qint64 messageId = 0;
    // The notification itself, as JSON text.
    QString jsonMessage {};

    static UserNotificationMessage fromJson(const QJsonObject& json);
    bool operator==(const UserNotificationMessage&) const = default;
};

struct GetUserNotificationsResponse {
    qint64 requestId = 0;
    QList<UserNotificationMessage> notifications {};

    static GetUserNotificationsResponse fromJson(const QJsonObject& json);
    bool operator==(const GetUserNotificationsResponse&) const = default;
};

struct ClientStatusResponse {
    // Required.
    qint64 requestId = 0;
    // Required: the daemon's status map, received as the JSON text of an object.
    QJsonObject clientStatusJson {};

    static ClientStatusResponse fromJson(const QJsonObject& json);
    bool operator==(const ClientStatusResponse&) const = default;
};

struct HttpGetResponse {
    // Required.
    qint64 requestId = 0;
    QString error {};
    // Received as the JSON text of an object; "{}" when absent.
    QJsonObject body {};

    static HttpGetResponse fromJson(const QJsonObject& json);
    bool operator==(const HttpGetResponse&) const = default;
};

// The envelope of every message on the kiosk socket.
struct MsgWrapper {
    // Required.
    MsgType msgType = MsgType::controllerState;
    std::optional<ControllerState> controllerState {};
    std::optional<UninstallRequest> uninstallReq {};
    std::optional<InstallRequest> installReq {};
    std::optional<ReinstallRequest> reinstallReq {};
    // Written only.
    std::optional<GetUserNotificationsRequest> getUserNotificationsReq {};
    // Read only.
    std::optional<GetUserNotificationsResponse> getUserNotificationsResp {};
    // Written only.
    std::optional<AckUserNotificationRequest> ackUserNotificationReq {};
    // Written only.
    std::optional<ClientStatusRequest> clientStatusReq {};
    // Read only.
    std::optional<ClientStatusResponse> clientStatusResp {};
    std::optional<HttpGetRequest> httpGetReq {};
    // Read only.
    std::optional<HttpGetResponse> httpGetResp {};

    static MsgWrapper fromJson(const QJsonObject& json);
    // msgType, then controllerState, installReq, uninstallReq, reinstallReq,
    // getUserNotificationsReq, ackUserNotificationReq, clientStatusReq, httpGetReq.
    void writeJson(JsonWriter& writer) const;
    // The object writeJson writes.
    QJsonObject toJson() const;
    // The compact UTF-8 text of writeJson.
    QByteArray toJsonText() const;
    bool operator==(const MsgWrapper&) const = default;
};

} // namespace kiosk::protocol
