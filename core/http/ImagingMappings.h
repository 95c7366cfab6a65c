#pragma once

// What an imaging appliance should do with one device, as the inventory service's
// "imaging/mappings/" endpoint lists it: one JSON object, kept whole (keys this class does not
// know pass through).

#include "core/foundation/Ucgid.h"
#include "core/http/VariantMapModel.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariantList>

inline const QString IMAGE_TYPE_KEY = QStringLiteral("image_type");
inline const QString MAC_ADDRESS_KEY = QStringLiteral("mac_address");
inline const QString FILESET_IDS_KEY = QStringLiteral("fileset_ids");
inline const QString LAST_IMAGE_DATE_KEY = QStringLiteral("last_image_date");
inline const QString CLIENT_ID_KEY = QStringLiteral("client_id");
inline const QString ENABLED_KEY = QStringLiteral("enabled");

class ImagingMappings : public VariantMapModel<ImagingMappings> {
public:
    int imageType() const { return get<int>(IMAGE_TYPE_KEY); }
    void setImageType(int imageType) { set(IMAGE_TYPE_KEY, imageType); }
    QStringList macAddresses() const { return get<QStringList>(MAC_ADDRESS_KEY); }
    // Stored as a list, in the set's order.
    void setMacAddresses(const QSet<QString>& macAddresses);
    // Each element as an id; one that is not a number reads 0.
    QList<quint32> filesetIds() const;
    // Stored as given.
    void setFilesetIds(const QVariantList& filesetIds) { set(FILESET_IDS_KEY, filesetIds); }
    QDateTime lastImageDate() const { return get<QDateTime>(LAST_IMAGE_DATE_KEY); }
    void setLastImageDate(const QDateTime& lastImageDate) { set(LAST_IMAGE_DATE_KEY, lastImageDate); }
    ucgid_t clientId() const { return ucgid_t(get<qulonglong>(CLIENT_ID_KEY)); }
    // Id 0 is stored as null.
    void setClientId(ucgid_t clientId) { set(CLIENT_ID_KEY, clientId.toVariant()); }
    bool enabled() const { return get<bool>(ENABLED_KEY); }
    void setEnabled(bool enabled) { set(ENABLED_KEY, enabled); }

    // A device to image: a client id and at least one MAC address.
    bool isValid() const { return clientId() != ucgid_t() && !macAddresses().isEmpty(); }
};
