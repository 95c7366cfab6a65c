#pragma once

// The menu-bar (tray) icon. The platform's icon is behind a seam, since not every desktop (nor
// Xvfb) has a tray; the state machine decides when it is created, renamed or removed.

#include "kiosk/theme/UiSettingsModel.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;

namespace kiosk {

// A new time-based (version 1) UUID text.
QString timeBasedUuid();

// The platform's tray icon.
class TrayIconBackend {
public:
    virtual ~TrayIconBackend() = default;
    // Events from the icon: "click" and others.
    virtual void setEventHandler(std::function<void(const QString& event)> handler) = 0;
    // The picture as Base64 data; a template picture is drawn monochrome by the platform.
    virtual void create(const QString& id, const QString& tooltip, const QByteArray& base64Icon, bool isTemplate) = 0;
    virtual void setTooltip(const QString& id, const QString& tooltip) = 0;
    virtual void destroy(const QString& id) = 0;
};

// Over QSystemTrayIcon; a template picture is drawn in one colour.
class QtTrayIconBackend : public TrayIconBackend {
public:
    QtTrayIconBackend();
    ~QtTrayIconBackend() override;
    void setEventHandler(std::function<void(const QString& event)> handler) override;
    void create(const QString& id, const QString& tooltip, const QByteArray& base64Icon, bool isTemplate) override;
    void setTooltip(const QString& id, const QString& tooltip) override;
    void destroy(const QString& id) override;

private:
    std::function<void(const QString&)> m_handler;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    // The id of the icon shown: a late destroy of an earlier one leaves it alone.
    QString m_iconId;
};

class DesktopSystemTray {
public:
    // The "click" event of the icon calls onClick (show and focus the window).
    DesktopSystemTray(std::shared_ptr<TrayIconBackend> backend, std::function<void()> onClick);

    bool visible() const { return m_visible; }
    bool created() const { return m_created; }
    const std::optional<UiSettingsModel>& uiSettings() const { return m_uiSettings; }

    void setVisible(bool visible);
    void setUiSettings(const UiSettingsModel& settings);

    // The tray picture: the asset "assets/images/tray-icon-macos.png".
    static QByteArray iconData();

private:
    void _updateTrayIcon();

    std::shared_ptr<TrayIconBackend> m_backend;
    bool m_visible = true;
    bool m_created = false;
    std::optional<UiSettingsModel> m_uiSettings;
    QString m_id;
    // Guards the zero-delay removal against a tray that has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace kiosk
