#pragma once

// The payload classes of a policy: typed views over the dictionaries the server sends.

#include "QtClient/policies/Policy.h"
#include "QtClient/policies/PolicyPayloadTypes.h"

#include <QMap>
#include <QString>
#include <QStringList>

// The script whose non-zero exit holds the daemon's processing back.
class BlockerScriptPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kBlockerScript; }
    QString bundleId() const override;

    QString script() const;
    QString scriptExtension() const;
    QStringList arguments() const;
    // The stored values converted to text, in key order.
    QMap<QString, QString> environment() const;
};

// The software-update settings of one fileset, kept whole.
class SoftwareUpdatePayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kSoftwareUpdate; }
    QString bundleId() const override;
    bool isUnique() const override { return false; }
};

// The kiosk's appearance. A presence test is true when the key is there, whatever its value;
// a getter gives the empty value for an absent key.
class KioskPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kKiosk; }
    QString bundleId() const override;

    bool has_app_name() const;
    QString app_name() const;
    void set_app_name(const QString& name);
    bool has_app_logo_filename() const;
    QString app_logo_filename() const;
    bool has_theme_color() const;
    QString theme_color() const;
    bool has_use_color_tray_icon() const;
    bool use_color_tray_icon() const;
    bool has_win_shortcut_icon_filename() const;
    QString win_shortcut_icon_filename() const;
    // Base64 image data.
    bool has_app_logo() const;
    QString app_logo() const;
    bool has_win_shortcut_icon() const;
    QString win_shortcut_icon() const;
};

// The general settings of the policy.
class PolicyGeneralPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kPolicyGeneral; }
    QString bundleId() const override;
    QString name() const;
    void set_name(const QString& name);
};

// Declarative device management, general settings.
class DDMGeneralPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kDDMGeneral; }
    QString bundleId() const override;
    QString name() const;
};

// Declarative device management asset, general settings.
class DDMAssetGeneralPayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kDDMAssetGeneral; }
    QString bundleId() const override;
    QString name() const;
};

// A geofence; kept in the policy file, not applied.
class GeofencePayload : public PolicyPayload {
public:
    using PolicyPayload::PolicyPayload;
    static QString _bundleId() { return PolicyPayloadTypes::kGeofence; }
    QString bundleId() const override;
};
