#include "kiosk/protocol/BvcldProtocolTypes.h"

#include "kiosk/protocol/JsonWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>

#include <array>
#include <type_traits>

using namespace Qt::Literals::StringLiterals;

namespace kiosk::protocol {

// ---- Enum tables -----------------------------------------------------------------------------

namespace {

#define BV_ENTRY(Type, json, value) EnumEntry<Type> { QLatin1String(json), Type::value, QLatin1String(#value) }

constexpr std::array msgTypeTable {
    BV_ENTRY(MsgType, "controllerState", controllerState),
    BV_ENTRY(MsgType, "uninstallReq", uninstallReq),
    BV_ENTRY(MsgType, "installReq", installReq),
    BV_ENTRY(MsgType, "reinstallReq", reinstallReq),
    BV_ENTRY(MsgType, "getUserNotificationsReq", getUserNotificationsReq),
    BV_ENTRY(MsgType, "getUserNotificationsResp", getUserNotificationsResp),
    BV_ENTRY(MsgType, "ackUserNotificationReq", ackUserNotificationReq),
    BV_ENTRY(MsgType, "newUserNotifications", newUserNotifications),
    BV_ENTRY(MsgType, "clientStatusReq", clientStatusReq),
    BV_ENTRY(MsgType, "clientStatusResp", clientStatusResp),
    BV_ENTRY(MsgType, "verifyReq", verifyReq),
    BV_ENTRY(MsgType, "httpGetReq", httpGetReq),
    BV_ENTRY(MsgType, "httpGetResp", httpGetResp),
};

constexpr std::array filesetStatusTable {
    BV_ENTRY(KioskFilesetStatus, "NOT_INSTALLED", notInstalled),
    BV_ENTRY(KioskFilesetStatus, "WAITING_FOR_INSTALLATION", waitingForInstallation),
    BV_ENTRY(KioskFilesetStatus, "DOWNLOADING", downloading),
    BV_ENTRY(KioskFilesetStatus, "INSTALLING", installing),
    BV_ENTRY(KioskFilesetStatus, "INSTALLED", installed),
    BV_ENTRY(KioskFilesetStatus, "UNINSTALLING", uninstalling),
    BV_ENTRY(KioskFilesetStatus, "REINSTALL", reinstall),
    BV_ENTRY(KioskFilesetStatus, "INSTALL_FAILED", installFailed),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_VPP_USER_NOT_ASSOCIATED", appStoreVppUserNotAssociated),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_FATAL_ERROR", appStoreFatalError),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_LICENSE_ASSOCIATED", appStoreLicenseAssociated),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_NOT_ENOUGH_LICENSES", appStoreNotEnoughLicenses),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_NO_LICENSE_NEEDED", appStoreNoLicenseNeeded),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_NO_VPP_USER", appStoreNoVppUser),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_VPP_USER_RETIRED", appStoreVppUserRetired),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_NO_VPP_TOKEN", appStoreNoVppToken),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_INSTALLED", appStoreInstalled),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_INSTALLING", appStoreInstalling),
    BV_ENTRY(KioskFilesetStatus, "APP_STORE_ASSET_NOT_DEVICE_ASSIGNABLE", appStoreAssetNotDeviceAssignable),
    BV_ENTRY(KioskFilesetStatus, "WAITING_FOR_DOWNLOAD", waitingForDownload),
    BV_ENTRY(KioskFilesetStatus, "MDM_ENROLLMENT_MISSING", mdmEnrollmentMissing),
    BV_ENTRY(KioskFilesetStatus, "MDM_OS_UPDATE_PREPARING", mdmOsUpdatePreparing),
    BV_ENTRY(KioskFilesetStatus, "INVALID", invalid),
};

constexpr std::array installabilityTable {
    BV_ENTRY(KioskFilesetInstallability, "Installable", installable),
    BV_ENTRY(KioskFilesetInstallability, "Uninstallable", uninstallable),
    BV_ENTRY(KioskFilesetInstallability, "DeviceRequiresMDMEnrolment", deviceRequiresMDMEnrolment),
    BV_ENTRY(KioskFilesetInstallability, "DependencyIsNotInstallable", dependencyIsNotInstallable),
    BV_ENTRY(KioskFilesetInstallability, "DependentIsInstalled", dependentIsInstalled),
    BV_ENTRY(KioskFilesetInstallability, "Installed", installed),
    BV_ENTRY(KioskFilesetInstallability, "NotInstalled", notInstalled),
    BV_ENTRY(KioskFilesetInstallability, "NotUninstallable", notUninstallable),
    BV_ENTRY(KioskFilesetInstallability, "Reinstallable", reinstallable),
    BV_ENTRY(KioskFilesetInstallability, "VPPNotReinstallable", vppIsNotReinstallable),
};

constexpr std::array rebootModeTable {
    BV_ENTRY(KioskFilesetRebootMode, "None", none),
    BV_ENTRY(KioskFilesetRebootMode, "Soft", soft),
    BV_ENTRY(KioskFilesetRebootMode, "Hard", hard),
};

constexpr std::array filesetTypeTable {
    BV_ENTRY(KioskInfoFilesetType, "TypeNormalFileset", normalFileset),
    BV_ENTRY(KioskInfoFilesetType, "TypeAppStoreMacApp", appStoreMacApp),
    BV_ENTRY(KioskInfoFilesetType, "TypeAppStoreiOSApp", appStoreiOSApp),
    BV_ENTRY(KioskInfoFilesetType, "TypeAppStoreBook", appStoreBook),
    BV_ENTRY(KioskInfoFilesetType, "TypeAppStoreUniversalApp", appStoreUniversalApp),
    BV_ENTRY(KioskInfoFilesetType, "TypeProfile", profile),
    BV_ENTRY(KioskInfoFilesetType, "TypeOSUpdate", osUpdate),
    BV_ENTRY(KioskInfoFilesetType, "TypeAutopkg", autoPkg),
    BV_ENTRY(KioskInfoFilesetType, "TypeWinget", winget),
};

constexpr std::array licenseAssignmentTable {
    BV_ENTRY(LicenseAssignmentType, "kAssignLicenseToUser", assignLicenseToUser),
    BV_ENTRY(LicenseAssignmentType, "kAssignLicenseToDevice", assignLicenseToDevice),
    BV_ENTRY(LicenseAssignmentType, "kAssignLicenseToDeviceIfPossible", assignLicenseToDeviceIfPossible),
};

constexpr std::array trackingStateTable {
    BV_ENTRY(TrackingState, "Untracked", untracked),
    BV_ENTRY(TrackingState, "Tracked", tracked),
    BV_ENTRY(TrackingState, "Missing", missing),
};

#undef BV_ENTRY

template <typename E, std::size_t N>
std::span<const EnumEntry<E>> table(const std::array<EnumEntry<E>, N>& entries)
{
    return entries;
}

template <typename E, std::size_t N>
QString textForm(const char* typeName, const std::array<EnumEntry<E>, N>& entries, E value)
{
    for (const EnumEntry<E>& entry : entries) {
        if (entry.value == value)
            return QLatin1String(typeName) + QLatin1Char('.') + entry.valueName;
    }
    return QLatin1String(typeName) + QLatin1Char('.') + QString::number(static_cast<int>(value));
}

} // namespace

MsgType msgTypeFromString(const QString& name)
{
    return mapGetOrDefault(table(msgTypeTable), name, MsgType::controllerState);
}

std::optional<QString> msgTypeToString(MsgType value)
{
    return mapKeyOfValue(table(msgTypeTable), value);
}

KioskFilesetStatus filesetStatusFromString(const QString& name)
{
    return mapGetOrDefault(table(filesetStatusTable), name, KioskFilesetStatus::invalid);
}

std::optional<QString> filesetStatusToString(KioskFilesetStatus value)
{
    return mapKeyOfValue(table(filesetStatusTable), value);
}

std::optional<KioskFilesetInstallability> filesetInstallabilityFromString(const QString& name)
{
    return mapFind(table(installabilityTable), name);
}

std::optional<QString> filesetInstallabilityToString(KioskFilesetInstallability value)
{
    return mapKeyOfValue(table(installabilityTable), value);
}

std::optional<KioskFilesetRebootMode> rebootModeFromString(const QString& name)
{
    return mapFind(table(rebootModeTable), name);
}

std::optional<QString> rebootModeToString(KioskFilesetRebootMode value)
{
    return mapKeyOfValue(table(rebootModeTable), value);
}

KioskInfoFilesetType filesetTypeFromString(const QString& name)
{
    return mapGetOrDefault(table(filesetTypeTable), name, KioskInfoFilesetType::normalFileset);
}

std::optional<QString> filesetTypeToString(KioskInfoFilesetType value)
{
    return mapKeyOfValue(table(filesetTypeTable), value);
}

LicenseAssignmentType licenseAssignmentFromString(const QString& name)
{
    return mapGetOrDefault(table(licenseAssignmentTable), name, LicenseAssignmentType::assignLicenseToUser);
}

std::optional<QString> licenseAssignmentToString(LicenseAssignmentType value)
{
    return mapKeyOfValue(table(licenseAssignmentTable), value);
}

std::optional<TrackingState> trackingStateFromString(const QString& name)
{
    return mapFind(table(trackingStateTable), name);
}

std::optional<QString> trackingStateToString(TrackingState value)
{
    return mapKeyOfValue(table(trackingStateTable), value);
}

QString toText(MsgType value)
{
    return textForm("MsgType", msgTypeTable, value);
}

QString toText(KioskFilesetStatus value)
{
    return textForm("KioskFilesetStatus", filesetStatusTable, value);
}

QString toText(KioskFilesetInstallability value)
{
    return textForm("KioskFilesetInstallability", installabilityTable, value);
}

QString toText(KioskFilesetRebootMode value)
{
    return textForm("KioskFilesetRebootMode", rebootModeTable, value);
}

QString toText(KioskInfoFilesetType value)
{
    return textForm("KioskInfoFilesetType", filesetTypeTable, value);
}

QString toText(LicenseAssignmentType value)
{
    return textForm("LicenseAssignmentType", licenseAssignmentTable, value);
}

QString toText(TrackingState value)
{
    return textForm("TrackingState", trackingStateTable, value);
}

// ---- Reading ---------------------------------------------------------------------------------

namespace {

QString jsonTypeName(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Parses JSON text that must hold an object.
QJsonObject parseObjectText(const QString& text, const QString& what)
{
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw JsonFormatException(what + QStringLiteral(": ") + error.errorString());
    if (!document.isObject())
        throw JsonFormatException(what + QStringLiteral(": not a JSON object"));
    return document.object();
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The members of one object of a class, read by the rules of this file.
class Reader {
public:
    Reader(const QJsonObject& json, const char* type)
        : m_json(json)
        , m_type(type)
    {
    }

    std::optional<qint64> integer(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isDouble())
            fail(name, "an integer", value);
        // A whole number that fits is held as one; anything else has no integer of the same value.
        const qint64 number = value.toInteger();
        if (static_cast<double>(number) != value.toDouble())
            fail(name, "an integer", value);
        return number;
    }

    std::optional<double> real(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isDouble())
            fail(name, "a number", value);
        return value.toDouble();
    }

    std::optional<QString> text(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isString())
            fail(name, "text", value);
        return value.toString();
    }

    std::optional<bool> boolean(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isBool())
            fail(name, "a boolean", value);
        return value.toBool();
    }

    std::optional<QJsonObject> object(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isObject())
            fail(name, "an object", value);
        return value.toObject();
    }

    template <typename T>
    std::optional<T> message(QLatin1String name) const
    {
        const std::optional<QJsonObject> json = object(name);
        if (!json)
            return std::nullopt;
        return T::fromJson(*json);
    }

    template <typename T>
    QList<T> list(QLatin1String name) const
    {
        const QJsonValue value = m_json.value(name);
        QList<T> items;
        if (isAbsent(value))
            return items;
        if (!value.isArray())
            fail(name, "an array", value);
        const QJsonArray array = value.toArray();
        items.reserve(array.size());
        for (const QJsonValue element : array) {
            if (!element.isObject())
                fail(name, "an array of objects", element);
            items.append(T::fromJson(element.toObject()));
        }
        return items;
    }

    // Enums travel as their JSON names; absent, or a lookup that finds none, gives none.
    template <typename Lookup>
    auto enumValue(QLatin1String name, const Lookup& lookup) const
    {
        using Found = std::invoke_result_t<Lookup, const QString&>;
        using Result = std::conditional_t<IsOptional<Found>::value, Found, std::optional<Found>>;
        const std::optional<QString> jsonName = text(name);
        if (!jsonName)
            return Result();
        return Result(lookup(*jsonName));
    }

    qint64 requiredInteger(QLatin1String name) const { return required(name, integer(name)); }
    QString requiredText(QLatin1String name) const { return required(name, text(name)); }
    QJsonObject requiredObject(QLatin1String name) const { return required(name, object(name)); }

    // A member that must be absent, null or an object; nothing of it is kept.
    void checkObject(QLatin1String name) const { (void)object(name); }

    [[noreturn]] void fail(QLatin1String name, const char* expected, const QJsonValue& found) const
    {
        throw JsonFormatException(QStringLiteral("%1.%2: expected %3, found %4")
                                      .arg(QLatin1String(m_type), name, QLatin1String(expected), jsonTypeName(found)));
    }

    QString where(QLatin1String name) const { return QLatin1String(m_type) + QLatin1Char('.') + name; }

private:
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

    template <typename T>
    T required(QLatin1String name, std::optional<T> value) const
    {
        if (!value)
            throw JsonFormatException(QStringLiteral("%1: required member missing").arg(where(name)));
        return std::move(*value);
    }

    const QJsonObject& m_json;
    const char* m_type;
};

} // namespace

KioskInfoSize KioskInfoSize::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskInfoSize");
    KioskInfoSize size;
    const QJsonValue value = json.value("value"_L1);
    if (value.isString()) {
        bool ok = false;
        size.value = value.toString().toLongLong(&ok, 10);
        if (!ok)
            read.fail("value"_L1, "a decimal integer", value);
    } else {
        size.value = read.integer("value"_L1).value_or(0);
    }
    size.displayValue = read.text("displayValue"_L1).value_or(QString());
    return size;
}

KioskInfo KioskInfo::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskInfo");
    return KioskInfo {
        .categoryId = read.integer("categoryId"_L1),
        .title = read.text("title"_L1),
        .iconData = read.text("iconData"_L1),
        .description = read.text("description"_L1),
        .rating = read.real("rating"_L1),
        .itunesStoreUrl = read.text("itunesStoreUrl"_L1),
        .filesetType = read.enumValue("filesetType"_L1, filesetTypeFromString),
        .mdmIconId = read.integer("mdmIconId"_L1),
        .publisher = read.text("publisher"_L1),
        .releaseDate = read.text("releaseDate"_L1),
        .version = read.text("version"_L1),
        .size = read.message<KioskInfoSize>("size"_L1),
    };
}

KioskFilesetDependency KioskFilesetDependency::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskFilesetDependency");
    return KioskFilesetDependency {
        .filesetRevisionId = read.integer("filesetRevisionId"_L1).value_or(-1),
        .version = read.integer("version"_L1).value_or(0),
        .filesetId = read.integer("filesetId"_L1),
    };
}

KioskFileset KioskFileset::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskFileset");
    return KioskFileset {
        .filesetId = read.integer("filesetId"_L1).value_or(-1),
        .filesetRevisionId = read.integer("filesetRevisionId"_L1).value_or(-1),
        .status = read.enumValue("status"_L1, filesetStatusFromString)
                      .value_or(KioskFilesetStatus::invalid),
        .statusTime = read.integer("statusTime"_L1),
        .progress = read.real("progress"_L1),
        .version = read.integer("version"_L1),
        .downloadCount = read.integer("downloadCount"_L1),
        .package = read.boolean("package"_L1),
        .update = read.boolean("update"_L1),
        .updateAvailable = read.boolean("updateAvailable"_L1),
        .isVpp = read.boolean("isVpp"_L1),
        .kioskInfo = KioskInfo::fromJson(read.requiredObject("kioskInfo"_L1)),
        .errorMessage = read.text("errorMessage"_L1),
        .packageUninstallable = read.boolean("packageUninstallable"_L1),
        .installability = read.enumValue("installability"_L1,
                                                                     filesetInstallabilityFromString),
        .uninstallability = read.enumValue("uninstallability"_L1,
                                                                       filesetInstallabilityFromString),
        .reinstallability = read.enumValue("reinstallability"_L1,
                                                                       filesetInstallabilityFromString),
        .rebootMode = read.enumValue("rebootMode"_L1, rebootModeFromString),
        .dependencies = read.list<KioskFilesetDependency>("dependencies"_L1),
        .dependentFilesetInstalled = read.boolean("dependentFilesetInstalled"_L1),
        .licenseAssignment = read.enumValue("licenseAssignment"_L1, licenseAssignmentFromString)
                                 .value_or(LicenseAssignmentType::assignLicenseToUser),
        .rebootDeadlineDate = read.integer("rebootDeadlineDate"_L1),
        .triggerAssociationId = read.integer("triggerAssociationId"_L1),
        .distance = read.integer("distance"_L1),
    };
}

KioskCategory KioskCategory::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskCategory");
    return KioskCategory {
        .id = read.integer("id"_L1).value_or(-1),
        .parentId = read.integer("parentId"_L1).value_or(-1),
        .name = read.text("name"_L1).value_or(QString()),
        .iconData = read.text("iconData"_L1),
        .description = read.text("description"_L1),
    };
}

KioskCategoryResponse KioskCategoryResponse::fromJson(const QJsonObject& json)
{
    const Reader read(json, "KioskCategoryResponse");
    return KioskCategoryResponse { .categories = read.list<KioskCategory>("categories"_L1) };
}

ModelProfile ModelProfile::fromJson(const QJsonObject& json)
{
    const Reader read(json, "ModelProfile");
    return ModelProfile {
        .profileId = read.text("profileId"_L1).value_or(QString()),
        .fsId = read.integer("fsId"_L1).value_or(-1),
        .version = read.integer("version"_L1).value_or(0),
        .reinstall = read.boolean("reinstall"_L1),
        .forceReinstallCount = read.integer("forceReinstallCount"_L1),
    };
}

DjangoServerData DjangoServerData::fromJson(const QJsonObject& json)
{
    const Reader read(json, "DjangoServerData");
    return DjangoServerData {
        .host = read.text("host"_L1),
        .serverSslPort = read.integer("serverSslPort"_L1),
        .sharedSecret = read.text("sharedSecret"_L1),
        .enableServer = read.boolean("enableServer"_L1),
        .uuid = read.text("uuid"_L1),
        .userData = read.text("userData"_L1),
        .machineId = read.text("machineId"_L1),
    };
}

ControllerState ControllerState::fromJson(const QJsonObject& json)
{
    const Reader read(json, "ControllerState");
    ControllerState state {
        .fileset = read.list<KioskFileset>("fileset"_L1),
        .shouldReboot = read.boolean("shouldReboot"_L1),
        .statusText = read.text("statusText"_L1),
        .progress = read.real("progress"_L1),
        .message = read.text("message"_L1),
        .messageDetail = read.text("messageDetail"_L1),
        .categoryResponse = read.message<KioskCategoryResponse>("categoryResponse"_L1),
        .itunesVppUrl = read.text("itunesVppUrl"_L1),
        .allowUserDataCollection = read.boolean("allowUserDataCollection"_L1),
        .profiles = read.list<ModelProfile>("profiles"_L1),
        .connected = read.boolean("connected"_L1),
        .inventorySettings = read.message<DjangoServerData>("inventorySettings"_L1),
        .mdmSettings = read.message<DjangoServerData>("mdmSettings"_L1),
        .vppOrganizationName = read.text("vppOrganizationName"_L1),
        .ignoreProfilesInfo = read.boolean("ignoreProfilesInfo"_L1),
        .lockedStatus = read.boolean("lockedStatus"_L1),
        .enrolled = read.boolean("enrolled"_L1),
        .softRebootDeadline = read.integer("softRebootDeadline"_L1),
        .forcedRebootDeadline = read.integer("forcedRebootDeadline"_L1),
        .deviceId = read.text("deviceId"_L1),
        .trackingState = TrackingState::untracked,
    };
    if (const std::optional<QString> name = read.text("trackingState"_L1))
        state.trackingState = trackingStateFromString(*name);
    return state;
}

InstallRequest InstallRequest::fromJson(const QJsonObject& json)
{
    return InstallRequest { Reader(json, "InstallRequest").list<KioskFileset>("filesets"_L1) };
}

UninstallRequest UninstallRequest::fromJson(const QJsonObject& json)
{
    return UninstallRequest { Reader(json, "UninstallRequest").list<KioskFileset>("filesets"_L1) };
}

ReinstallRequest ReinstallRequest::fromJson(const QJsonObject& json)
{
    return ReinstallRequest { Reader(json, "ReinstallRequest").list<KioskFileset>("filesets"_L1) };
}

HttpGetRequest HttpGetRequest::fromJson(const QJsonObject& json)
{
    const Reader read(json, "HttpGetRequest");
    return HttpGetRequest { read.requiredInteger("requestId"_L1), read.requiredText("kind"_L1) };
}

UserNotificationMessage UserNotificationMessage::fromJson(const QJsonObject& json)
{
    const Reader read(json, "UserNotificationMessage");
    return UserNotificationMessage {
        .messageId = read.integer("messageId"_L1).value_or(0),
        .jsonMessage = read.text("jsonMessage"_L1).value_or(QString()),
    };
}

GetUserNotificationsResponse GetUserNotificationsResponse::fromJson(const QJsonObject& json)
{
    const Reader read(json, "GetUserNotificationsResponse");
    return GetUserNotificationsResponse {
        .requestId = read.integer("requestId"_L1).value_or(0),
        .notifications = read.list<UserNotificationMessage>("notifications"_L1),
    };
}

ClientStatusResponse ClientStatusResponse::fromJson(const QJsonObject& json)
{
    const Reader read(json, "ClientStatusResponse");
    const qint64 requestId = read.requiredInteger("requestId"_L1);
    return ClientStatusResponse {
        .requestId = requestId,
        .clientStatusJson = parseObjectText(read.requiredText("clientStatusJson"_L1), read.where("clientStatusJson"_L1)),
    };
}

HttpGetResponse HttpGetResponse::fromJson(const QJsonObject& json)
{
    const Reader read(json, "HttpGetResponse");
    const qint64 requestId = read.requiredInteger("requestId"_L1);
    QString error = read.text("error"_L1).value_or(QString());
    return HttpGetResponse {
        .requestId = requestId,
        .error = std::move(error),
        .body = parseObjectText(read.text("body"_L1).value_or(QStringLiteral("{}")), read.where("body"_L1)),
    };
}

MsgWrapper MsgWrapper::fromJson(const QJsonObject& json)
{
    const Reader read(json, "MsgWrapper");
    MsgWrapper envelope {
        .msgType = msgTypeFromString(read.requiredText("msgType"_L1)),
        .controllerState = read.message<ControllerState>("controllerState"_L1),
        .uninstallReq = read.message<UninstallRequest>("uninstallReq"_L1),
        .installReq = read.message<InstallRequest>("installReq"_L1),
        .reinstallReq = read.message<ReinstallRequest>("reinstallReq"_L1),
        .getUserNotificationsReq = std::nullopt,
        .getUserNotificationsResp = read.message<GetUserNotificationsResponse>("getUserNotificationsResp"_L1),
        .ackUserNotificationReq = std::nullopt,
        .clientStatusReq = std::nullopt,
        .clientStatusResp = read.message<ClientStatusResponse>("clientStatusResp"_L1),
        .httpGetReq = read.message<HttpGetRequest>("httpGetReq"_L1),
        .httpGetResp = read.message<HttpGetResponse>("httpGetResp"_L1),
    };
    read.checkObject("newUserNotifications"_L1);
    return envelope;
}

// ---- Writing ---------------------------------------------------------------------------------

namespace {

template <typename E>
void writeEnum(JsonWriter& writer, QLatin1String name, const std::optional<E>& value,
               std::optional<QString> (*toString)(E))
{
    writer.key(name);
    if (value)
        writer.value(toString(*value));
    else
        writer.null();
}

template <typename T>
void writeMessage(JsonWriter& writer, QLatin1String name, const std::optional<T>& value)
{
    writer.key(name);
    if (value)
        value->writeJson(writer);
    else
        writer.null();
}

// An id the daemon holds as an unsigned number; the -1 that stands for one not read is written
// as absent, which the daemon takes, rather than as a number it refuses.
void writeUnsignedId(JsonWriter& writer, QLatin1String name, qint64 id)
{
    writer.key(name);
    if (id >= 0)
        writer.value(id);
    else
        writer.null();
}

// The object of the compact text.
template <typename T>
QJsonObject jsonObjectOf(const T& message)
{
    JsonWriter writer;
    message.writeJson(writer);
    return QJsonDocument::fromJson(writer.text()).object();
}

template <typename T>
void writeList(JsonWriter& writer, QLatin1String name, const QList<T>& items)
{
    writer.key(name);
    writer.beginArray();
    for (const T& item : items)
        item.writeJson(writer);
    writer.endArray();
}

} // namespace

void KioskInfoSize::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("value"_L1, value);
    writer.member("displayValue"_L1, displayValue);
    writer.endObject();
}

void KioskInfo::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("categoryId"_L1, categoryId);
    writer.member("title"_L1, title);
    writer.member("iconData"_L1, iconData);
    writer.member("description"_L1, description);
    writer.member("rating"_L1, rating);
    writer.member("itunesStoreUrl"_L1, itunesStoreUrl);
    writeEnum(writer, "filesetType"_L1, filesetType, filesetTypeToString);
    writer.member("mdmIconId"_L1, mdmIconId);
    writer.member("publisher"_L1, publisher);
    writer.member("releaseDate"_L1, releaseDate);
    writer.member("version"_L1, version);
    writeMessage(writer, "size"_L1, size);
    writer.endObject();
}

void KioskFilesetDependency::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeUnsignedId(writer, "filesetRevisionId"_L1, filesetRevisionId);
    writer.member("version"_L1, version);
    writer.member("filesetId"_L1, filesetId);
    writer.endObject();
}

void KioskFileset::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeUnsignedId(writer, "filesetId"_L1, filesetId);
    writeUnsignedId(writer, "filesetRevisionId"_L1, filesetRevisionId);
    writeEnum(writer, "status"_L1, std::optional(status), filesetStatusToString);
    writer.member("statusTime"_L1, statusTime);
    writer.member("progress"_L1, progress);
    writer.member("version"_L1, version);
    writer.member("downloadCount"_L1, downloadCount);
    writer.member("package"_L1, package);
    writer.member("update"_L1, update);
    writer.member("updateAvailable"_L1, updateAvailable);
    writer.member("isVpp"_L1, isVpp);
    writer.key("kioskInfo"_L1);
    kioskInfo.writeJson(writer);
    writer.member("errorMessage"_L1, errorMessage);
    writer.member("packageUninstallable"_L1, packageUninstallable);
    writeEnum(writer, "installability"_L1, installability, filesetInstallabilityToString);
    writeEnum(writer, "uninstallability"_L1, uninstallability, filesetInstallabilityToString);
    writeEnum(writer, "reinstallability"_L1, reinstallability, filesetInstallabilityToString);
    writeEnum(writer, "rebootMode"_L1, rebootMode, rebootModeToString);
    writeList(writer, "dependencies"_L1, dependencies);
    writer.member("dependentFilesetInstalled"_L1, dependentFilesetInstalled);
    writeEnum(writer, "licenseAssignment"_L1, std::optional(licenseAssignment), licenseAssignmentToString);
    writer.member("rebootDeadlineDate"_L1, rebootDeadlineDate);
    writer.member("triggerAssociationId"_L1, triggerAssociationId);
    writer.member("distance"_L1, distance);
    writer.endObject();
}

void KioskCategory::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("id"_L1, id);
    writer.member("parentId"_L1, parentId);
    writer.member("name"_L1, name);
    writer.member("iconData"_L1, iconData);
    writer.member("description"_L1, description);
    writer.endObject();
}

void KioskCategoryResponse::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeList(writer, "categories"_L1, categories);
    writer.endObject();
}

void ModelProfile::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("profileId"_L1, profileId);
    writer.member("fsId"_L1, fsId);
    writer.member("version"_L1, version);
    writer.member("reinstall"_L1, reinstall);
    writer.member("forceReinstallCount"_L1, forceReinstallCount);
    writer.endObject();
}

void DjangoServerData::writeJson(JsonWriter& writer, bool withSecret) const
{
    writer.beginObject();
    writer.member("host"_L1, host);
    writer.member("serverSslPort"_L1, serverSslPort);
    if (withSecret)
        writer.member("sharedSecret"_L1, sharedSecret);
    writer.member("enableServer"_L1, enableServer);
    writer.member("uuid"_L1, uuid);
    writer.member("userData"_L1, userData);
    writer.member("machineId"_L1, machineId);
    writer.endObject();
}

void ControllerState::writeJson(JsonWriter& writer, bool withSecrets) const
{
    const auto writeSettings = [&](QLatin1String name, const std::optional<DjangoServerData>& settings) {
        writer.key(name);
        if (settings)
            settings->writeJson(writer, withSecrets);
        else
            writer.null();
    };
    writer.beginObject();
    writeList(writer, "fileset"_L1, fileset);
    writer.member("shouldReboot"_L1, shouldReboot);
    writer.member("statusText"_L1, statusText);
    writer.member("progress"_L1, progress);
    writer.member("message"_L1, message);
    writer.member("messageDetail"_L1, messageDetail);
    writeMessage(writer, "categoryResponse"_L1, categoryResponse);
    writer.member("itunesVppUrl"_L1, itunesVppUrl);
    writer.member("allowUserDataCollection"_L1, allowUserDataCollection);
    writeList(writer, "profiles"_L1, profiles);
    writer.member("connected"_L1, connected);
    writeSettings("inventorySettings"_L1, inventorySettings);
    writeSettings("mdmSettings"_L1, mdmSettings);
    writer.member("vppOrganizationName"_L1, vppOrganizationName);
    writer.member("ignoreProfilesInfo"_L1, ignoreProfilesInfo);
    writer.member("lockedStatus"_L1, lockedStatus);
    writer.member("enrolled"_L1, enrolled);
    writer.member("softRebootDeadline"_L1, softRebootDeadline);
    writer.member("forcedRebootDeadline"_L1, forcedRebootDeadline);
    writer.member("deviceId"_L1, deviceId);
    writeEnum(writer, "trackingState"_L1, trackingState, trackingStateToString);
    writer.endObject();
}

QString ControllerState::toLogText() const
{
    JsonWriter writer;
    writeJson(writer, false);
    return QString::fromUtf8(writer.text());
}

void InstallRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeList(writer, "filesets"_L1, filesets);
    writer.endObject();
}

void UninstallRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeList(writer, "filesets"_L1, filesets);
    writer.endObject();
}

void ReinstallRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writeList(writer, "filesets"_L1, filesets);
    writer.endObject();
}

void GetUserNotificationsRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("requestId"_L1, requestId);
    writer.member("username"_L1, username);
    writer.endObject();
}

void AckUserNotificationRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("username"_L1, username);
    writer.member("messageId"_L1, messageId);
    writer.endObject();
}

void ClientStatusRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("requestId"_L1, requestId);
    writer.endObject();
}

void HttpGetRequest::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("requestId"_L1, requestId);
    writer.member("kind"_L1, kind);
    writer.endObject();
}

void MsgWrapper::writeJson(JsonWriter& writer) const
{
    writer.beginObject();
    writer.member("msgType"_L1, msgTypeToString(msgType).value_or(QString()));
    writeMessage(writer, "controllerState"_L1, controllerState);
    writeMessage(writer, "installReq"_L1, installReq);
    writeMessage(writer, "uninstallReq"_L1, uninstallReq);
    writeMessage(writer, "reinstallReq"_L1, reinstallReq);
    writeMessage(writer, "getUserNotificationsReq"_L1, getUserNotificationsReq);
    writeMessage(writer, "ackUserNotificationReq"_L1, ackUserNotificationReq);
    writeMessage(writer, "clientStatusReq"_L1, clientStatusReq);
    writeMessage(writer, "httpGetReq"_L1, httpGetReq);
    writer.endObject();
}

QJsonObject KioskFileset::toJson() const
{
    return jsonObjectOf(*this);
}

QJsonObject MsgWrapper::toJson() const
{
    return jsonObjectOf(*this);
}

QByteArray MsgWrapper::toJsonText() const
{
    JsonWriter writer;
    writeJson(writer);
    return writer.take();
}

} // namespace kiosk::protocol
