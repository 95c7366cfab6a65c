#pragma once

// The kiosk's branding: primary colour, app name, logo and tray-icon style, read from
// "settings.json" in the kiosk's custom folder, which the daemon's kiosk policy writes. The
// custom folder is the one named by BVCLD_KIOSK_CUSTOM_DIR, else "custom" beside the running
// executable (where the bundle keeps "Contents/custom").

#include "kiosk/async/Errors.h"

#include <QColor>
#include <QFuture>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace kiosk {

// A settings object whose key holds a value of the wrong type.
class UiSettingsFormatException : public KioskException {
public:
    using KioskException::KioskException;
    void raise() const override { throw *this; }
    UiSettingsFormatException* clone() const override { return new UiSettingsFormatException(*this); }
};

struct UiSettingsModel {
    static inline const QString kDefaultPrimaryColor = QStringLiteral("#0465DA");

    QColor primaryColor = QColor::fromRgba(0xFF0465DA);
    QString kioskAppName = QStringLiteral("Brevane Kiosk");
    // The file name the administrator gave the logo (the screens look at its extension).
    QString kioskAppLogoFilename;
    // Base64 image data given inline; empty for none.
    QString logoImage;
    // A colour tray icon rather than a monochrome template image.
    bool useColorTrayIcon = false;
    QString trayIconMacos = QStringLiteral("assets/images/tray-icon-macos.png");
    QString trayIconWindowsLight = QStringLiteral("assets/images/tray-icon-light.ico");
    QString trayIconWindowsDark = QStringLiteral("assets/images/tray-icon-dark.ico");

    // A primary colour that is no valid colour text gives the default; every other key its
    // value when present and not null, else the default; the asset paths are fixed. A key of
    // the wrong type throws UiSettingsFormatException.
    static UiSettingsModel fromJson(const QJsonObject& json);

    // Every field but useColorTrayIcon: that flag alone does not make settings differ.
    bool operator==(const UiSettingsModel& other) const;
};

// The built-in settings under their keys, and the model made from them.
QJsonObject defaultUiSettingsJsonData();
const UiSettingsModel& defaultUiSettingsData();

// "#" and 3, 4, 6 or 8 hexadecimal digits.
bool isValidHex(const std::optional<QString>& text);
// "#0AF" to "#00AAFF", "#0AF8" to "#00AAFF88"; other lengths as they are.
QString shortToFullHexColor(const QString& text);
// "#RRGGBB" or "#RRGGBBAA", alpha last (short forms expanded); check with isValidHex first.
QColor hexToColor(const QString& text);

// The variable that names the custom folder.
inline constexpr char kKioskCustomDirVariable[] = "BVCLD_KIOSK_CUSTOM_DIR";
// The settings file is read only if it is a regular file of at most this size.
inline constexpr qint64 kUiSettingsMaxFileSize = 1024 * 1024;

QString _getCustomDirectoryPath();
// "logo_image" in the custom folder.
QString getLogoFilePath();
// "settings.json" in the custom folder.
QString getUiSettingsFilePath();

// The settings of the file; none, with one warning, when it cannot be read ("Cannot read UI
// settings file") or is no settings object ("Cannot parse UI settings file").
QFuture<std::optional<UiSettingsModel>> getUiSettingsFromFile();

} // namespace kiosk
