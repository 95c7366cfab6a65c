#pragma once

// The administration side's settings of one volume-purchase token, kept in the organisation
// record's field map under keys of their own; the organisation's accessors are not used. The
// token text is secret and never reaches a log.

#include "records/BVIOrganization.h"

#include <QSet>
#include <QVariant>
#include <QVariantMap>

class VPPTokenSettings : public BVIOrganization {
public:
    inline static const QString kTokenKey = QStringLiteral("token");
    inline static const QString kIdKey = QStringLiteral("id");
    inline static const QString kFilesetCountKey = QStringLiteral("fileset_count");
    inline static const QString kAutoCreateFilesetGroupKey = QStringLiteral("auto_create_fileset_group");
    // The id of settings the server has not numbered yet.
    static constexpr quint32 kNoId = 0xffffffffu;

    // Shares the map.
    static VPPTokenSettings fromVariant(const QVariantMap& map);

    QString getToken() const { return value(kTokenKey).toString(); }
    void setToken(const QString& token) { insert(kTokenKey, token); }
    // kNoId when absent.
    quint32 getId() const { return value(kIdKey, kNoId).toUInt(); }
    void setId(quint32 id) { insert(kIdKey, id); }
    int getFilesetCount() const { return value(kFilesetCountKey).toInt(); }
    void setFilesetCount(int count) { insert(kFilesetCountKey, count); }
    quint32 getAutoCreateFilesetGroupId() const { return value(kAutoCreateFilesetGroupKey).toUInt(); }
    // 0 removes the key.
    void setAutoCreateFilesetGroupId(quint32 groupId);
};

QVariant toVariant(const VPPTokenSettings& settings);

// For each user id (in decimal text), the ids of the volume-purchase tokens the user may use.
class VPPTokenAccessControlMap : public QVariantMap {
public:
    // Duplicates collapse; an absent user gives an empty set.
    QSet<quint32> getTokenIDs(quint32 userId) const;
    void setTokenIDs(quint32 userId, const QSet<quint32>& tokenIds);
};

QVariant toVariant(const VPPTokenAccessControlMap& accessControl);
