#include "kiosk/theme/UiSettingsModel.h"

#include "kiosk/async/Futures.h"
#include "kiosk/async/RegularFile.h"
#include "kiosk/log/KioskLog.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>

namespace kiosk {

namespace {

const QString kPrimaryColorKey = QStringLiteral("primary_color");
const QString kAppNameKey = QStringLiteral("kiosk_app_name");
const QString kLogoFilenameKey = QStringLiteral("kiosk_app_logo_filename");
const QString kLogoImageKey = QStringLiteral("logo_image");
const QString kColorTrayIconKey = QStringLiteral("use_color_tray_icon");

[[noreturn]] void wrongType(const QString& key, const char* expected)
{
    throw UiSettingsFormatException(
        QStringLiteral("expected the key \"%1\" to be %2").arg(key, QLatin1String(expected)));
}

QString textOr(const QJsonObject& json, const QString& key, const QString& fallback)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isString())
        wrongType(key, "a string");
    return value.toString();
}

bool flagOr(const QJsonObject& json, const QString& key, bool fallback)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isBool())
        wrongType(key, "a boolean");
    return value.toBool();
}

} // namespace

UiSettingsModel UiSettingsModel::fromJson(const QJsonObject& json)
{
    UiSettingsModel model;
    const QString color = textOr(json, kPrimaryColorKey, kDefaultPrimaryColor);
    model.primaryColor = hexToColor(isValidHex(color) ? color : kDefaultPrimaryColor);
    model.kioskAppName = textOr(json, kAppNameKey, model.kioskAppName);
    model.kioskAppLogoFilename = textOr(json, kLogoFilenameKey, model.kioskAppLogoFilename);
    model.logoImage = textOr(json, kLogoImageKey, model.logoImage);
    model.useColorTrayIcon = flagOr(json, kColorTrayIconKey, model.useColorTrayIcon);
    return model;
}

bool UiSettingsModel::operator==(const UiSettingsModel& other) const
{
    return primaryColor == other.primaryColor && kioskAppName == other.kioskAppName
        && kioskAppLogoFilename == other.kioskAppLogoFilename && logoImage == other.logoImage
        && trayIconMacos == other.trayIconMacos && trayIconWindowsLight == other.trayIconWindowsLight
        && trayIconWindowsDark == other.trayIconWindowsDark;
}

QJsonObject defaultUiSettingsJsonData()
{
    const UiSettingsModel defaults;
    return QJsonObject {
        { kPrimaryColorKey, UiSettingsModel::kDefaultPrimaryColor },
        { kAppNameKey, defaults.kioskAppName },
        { kLogoFilenameKey, defaults.kioskAppLogoFilename },
        { kLogoImageKey, defaults.logoImage },
        { kColorTrayIconKey, defaults.useColorTrayIcon },
        { QStringLiteral("tray_icon_macos"), defaults.trayIconMacos },
        { QStringLiteral("tray_icon_windows_light"), defaults.trayIconWindowsLight },
        { QStringLiteral("tray_icon_windows_dark"), defaults.trayIconWindowsDark },
    };
}

const UiSettingsModel& defaultUiSettingsData()
{
    static const UiSettingsModel defaults = UiSettingsModel::fromJson(defaultUiSettingsJsonData());
    return defaults;
}

bool isValidHex(const std::optional<QString>& text)
{
    static const QRegularExpression pattern(QStringLiteral("^#(?:(?:[0-9a-fA-F]{3}){1,2}|(?:[0-9a-fA-F]{4}){1,2})$"));
    return text && pattern.match(*text).hasMatch();
}

QString shortToFullHexColor(const QString& text)
{
    QString digits = text;
    const qsizetype hash = digits.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        digits.remove(hash, 1);
    if (digits.size() == 3 || digits.size() == 4) {
        QString full;
        for (const QChar digit : std::as_const(digits))
            full += QString(2, digit);
        digits = full;
    }
    return QLatin1Char('#') + digits;
}

QColor hexToColor(const QString& text)
{
    QString digits = shortToFullHexColor(text).mid(1);
    QString alpha = QStringLiteral("ff");
    if (digits.size() == 8) {
        alpha = digits.right(2);
        digits = digits.left(6);
    }
    bool ok = false;
    const uint argb = (alpha + digits).toUInt(&ok, 16);
    return ok ? QColor::fromRgba(argb) : QColor();
}

QString _getCustomDirectoryPath()
{
    const QString configured = qEnvironmentVariable(kKioskCustomDirVariable);
    if (!configured.isEmpty())
        return configured;
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QFileInfo(executable).absolutePath() + QStringLiteral("/custom");
}

QString getLogoFilePath()
{
    return _getCustomDirectoryPath() + QStringLiteral("/logo_image");
}

QString getUiSettingsFilePath()
{
    return _getCustomDirectoryPath() + QStringLiteral("/settings.json");
}

QFuture<std::optional<UiSettingsModel>> getUiSettingsFromFile()
{
    QByteArray bytes;
    try {
        bytes = readRegularFile(getUiSettingsFilePath(), kUiSettingsMaxFileSize);
    } catch (...) {
        logger().w(QStringLiteral("Cannot read UI settings file"), LoggedError::fromException(std::current_exception()));
        return readyFuture(std::optional<UiSettingsModel>());
    }
    try {
        if (!QByteArrayView(bytes).isValidUtf8())
            throw UiSettingsFormatException(QStringLiteral("malformed UTF-8 sequence"));
        QJsonParseError error {};
        const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
        if (error.error != QJsonParseError::NoError)
            throw UiSettingsFormatException(error.errorString());
        if (!document.isObject())
            throw UiSettingsFormatException(QStringLiteral("the settings are no JSON object"));
        return readyFuture(std::optional<UiSettingsModel>(UiSettingsModel::fromJson(document.object())));
    } catch (...) {
        logger().w(QStringLiteral("Cannot parse UI settings file"), LoggedError::fromException(std::current_exception()));
        return readyFuture(std::optional<UiSettingsModel>());
    }
}

} // namespace kiosk
