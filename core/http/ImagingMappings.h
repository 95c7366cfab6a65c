#pragma once

// What an imaging appliance should do with one device, as the inventory service's
// "imaging/mappings/" endpoint lists it: one JSON object, kept whole (keys this class does not
// know pass through).

#include "core/foundation/Ucgid.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

inline const QString IMAGE_TYPE_KEY = QStringLiteral("image_type");
inline const QString MAC_ADDRESS_KEY = QStringLiteral("mac_address");
inline const QString FILESET_IDS_KEY = QStringLiteral("fileset_ids");
inline const QString LAST_IMAGE_DATE_KEY = QStringLiteral("last_image_date");
inline const QString CLIENT_ID_KEY = QStringLiteral("client_id");
inline const QString ENABLED_KEY = QStringLiteral("enabled");

class ImagingMappings {
public:
    ImagingMappings() = default;

    // Holds the map unchanged, unchecked.
    static ImagingMappings fromVariant(const QVariantMap& map);
    QVariantMap toVariant() const { return m_map; }

    // 0 when absent or not a number.
    ucgid_t clientId() const;
    QStringList macAddresses() const;

    // A device to image: a client id and at least one MAC address.
    bool isValid() const;

private:
    QVariantMap m_map;
};
