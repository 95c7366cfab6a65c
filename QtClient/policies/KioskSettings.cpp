// The kiosk settings file that the kiosk app takes its branding from, and the two images
// beside it.

#include "QtClient/policies/PolicyManager.h"

#include "core/filesystem/FileSystem.h"
#include "core/foundation/DLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <sys/stat.h>

namespace {

// settings.json is read only up to this size; anything larger counts as an empty object.
constexpr qint64 kMaxSettingsSize = 1024 * 1024;
constexpr quint16 kKioskFileMode = 0644;

QJsonObject readSettings(const QString& path)
{
    QFile file;
    QString error;
    if (!BV::FileSystem::openRegularFileForReading(file, path, error) || file.size() > kMaxSettingsSize)
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(file.read(kMaxSettingsSize + 1));
    return document.isObject() ? document.object() : QJsonObject();
}

// Writes the decoded image, or removes it when the payload lacks the image or its file name.
void updateImage(const QString& path, bool present, const QString& base64, const char* function)
{
    if (!present) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            BV::FileSystem::deleteFileAtPath(path);
        return;
    }
    if (!BV::FileSystem::writeFileAtomically(path, QByteArray::fromBase64(base64.toLatin1()), kKioskFileMode))
        DLOG(FATAL, "[%1] Cannot open file for writing: %2", function, path);
}

} // namespace

void PolicyManager::applyKioskPolicy(const KioskPayload* payload)
{
    const QString path = kioskSettingsPath();
    if (!payload) {
        if (!QFileInfo::exists(path))
            return;
        DLOG(INFO, "[%1] No Kiosk policy associated. Deleting %2", "applyKioskPolicy", path);
        BV::FileSystem::deleteFileAtPath(path);
        return;
    }

    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder) && QDir().mkdir(folder))
        ::chmod(QFile::encodeName(folder).constData(), 0755);

    QJsonObject settings = readSettings(path);
    bool changed = false;
    updateSettingsField(settings, QStringLiteral("kiosk_app_name"), *payload, &KioskPayload::has_app_name,
                        &KioskPayload::app_name, changed);
    updateSettingsField(settings, QStringLiteral("kiosk_app_logo_filename"), *payload,
                        &KioskPayload::has_app_logo_filename, &KioskPayload::app_logo_filename, changed);
    updateSettingsField(settings, QStringLiteral("primary_color"), *payload, &KioskPayload::has_theme_color,
                        &KioskPayload::theme_color, changed);
    updateSettingsField(settings, QStringLiteral("use_color_tray_icon"), *payload,
                        &KioskPayload::has_use_color_tray_icon, &KioskPayload::use_color_tray_icon, changed);
    updateSettingsField(settings, QStringLiteral("win_shortcut_icon_filename"), *payload,
                        &KioskPayload::has_win_shortcut_icon_filename, &KioskPayload::win_shortcut_icon_filename,
                        changed);
    // Written in one step, so that a crash never loses the keys added by hand.
    if (changed) {
        if (BV::FileSystem::writeFileAtomically(path, QJsonDocument(settings).toJson(QJsonDocument::Indented),
                                                kKioskFileMode))
            DLOG(INFO, "[%1] Kiosk settings were updated from policy and will be applied at next logon",
                 "updateSettingsFile");
        else
            DLOG(FATAL, "[%1] Cannot open file for writing: %2", "updateSettingsFile", path);
    }

    const QDir dir(folder);
    updateImage(dir.filePath(QStringLiteral("logo_image")), payload->has_app_logo() && payload->has_app_logo_filename(),
                payload->app_logo(), "updateLogoFile");
    updateImage(dir.filePath(QStringLiteral("shortcut.ico")),
                payload->has_win_shortcut_icon() && payload->has_win_shortcut_icon_filename(),
                payload->win_shortcut_icon(), "updateShortcutFile");
}

QList<PolicyPayload*> createKioskPolicy(const QString& name, const QString& appName)
{
    auto* general = new PolicyGeneralPayload;
    general->set_name(name);
    auto* kiosk = new KioskPayload;
    if (!appName.isEmpty())
        kiosk->set_app_name(appName);
    return { general, kiosk };
}
