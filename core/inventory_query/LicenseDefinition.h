#pragma once

// A software-licence definition of the inventory: the licences owned (purchase orders, or the
// count the service computed) and the inventory query whose rows count as installations, with
// what a compliance view derives from them.

#include "core/inventory_query/Query.h"
#include "records/BVILicenseDefinition.h"
#include "records/JsonObjectList.h"

#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>
#include <unordered_set>

// One fileset that hands out the licence.
class LicenseFilesetInfo {
public:
    LicenseFilesetInfo() = default;
    explicit LicenseFilesetInfo(const QVariantMap& map)
        : m_map(map)
    {
    }
    static LicenseFilesetInfo fromVariant(const QVariantMap& map) { return LicenseFilesetInfo(map); }
    QVariantMap toVariant() const { return m_map; }

    QString getFilesetName() const;
    quint32 getFilesetId() const;
    // Absent when missing or null.
    std::optional<qint64> getReservedCount() const;
    qint64 getUsedCount() const;
    qint64 getShortageCount() const;

private:
    QVariantMap m_map;
};

enum LicenseComplianceStatus { Compliant = 0, NearLimit = 1, OverLimit = 2, Flagged = 3, FilesetShortage = 4 };

enum LicensePlatform {
    PlatformMacOS = 0,
    PlatformAndroid = 1,
    PlatformWindows = 2,
    PlatformMultiOS = 3,
    PlatformIOSVpp = 4,
    PlatformMacOSVpp = 5,
    PlatformBookVpp = 6,
    PlatformChromeOS = 7,
    PlatformUniversalVpp = 8,
};

class LicenseDefinition : public BVILicenseDefinition {
public:
    inline static const QString iconNameOk = QStringLiteral(":/status-available.png");
    inline static const QString iconNameWarning = QStringLiteral(":/status-warning.png");
    inline static const QString iconNameError = QStringLiteral(":/status-error.png");

    LicenseDefinition() = default;
    explicit LicenseDefinition(const BVILicenseDefinition& record)
        : BVILicenseDefinition(record)
    {
    }
    static LicenseDefinition fromVariant(const QVariantMap& map)
    {
        return LicenseDefinition(BVILicenseDefinition::fromVariant(map));
    }

    Query getQuery() const;
    std::unordered_set<QString> components() const;
    // The criteria are one expression on the component "Fileset".
    bool isFilesetDefinition() const;

    qint64 purchasedCount() const;
    qint64 installedCount() const;
    int complianceStatus(bool flagged) const;
    QString complianceIconName(bool flagged) const;
    // No purchase order is bought on or after the day it expires.
    bool isDateValid() const;
    JsonObjectList<LicenseFilesetInfo> getFilesets() const;

    int platform() const;
    QString platformName() const;
    QString platformIconName() const;

    QString iTunesId() const;
    QString pricingParam() const;
    QString tokenName() const;
    int vppTokenId() const;

    // The operating systems a licence query is limited to: the qualifiers of the "OperatingSystem"
    // expressions of the inner list of a two-element list, appended to osList; rest then becomes
    // the outer list's first element.
    static void getOSListFromExpression(const ExpressionOrExpressionList& criteria, QStringList& osList,
                                        ExpressionOrExpressionList& rest);
};
