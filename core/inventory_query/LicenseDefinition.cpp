#include "core/inventory_query/LicenseDefinition.h"

#include "core/foundation/Clock.h"
#include "core/foundation/VariantHelpers.h"
#include "core/inventory_schema/ComponentFieldTypeOperators.h"
#include "core/inventory_schema/InventoryJsonKeys.h"
#include "records/BVILicensePurchaseOrder.h"

#include <QObject>

#include <algorithm>
#include <array>

namespace {

struct PlatformText {
    const char* source;
    const char* disambiguation;
    const char* icon;
};

// In the order of LicensePlatform.
constexpr std::array<PlatformText, 9> kPlatforms { {
    { QT_TRANSLATE_NOOP("QObject", "macOS"), "macOS License", ":/IDI_ICON_FILESET_VIEW_MAC" },
    { QT_TRANSLATE_NOOP("QObject", "Android"), "Android License", ":/IDI_ICON_CLIENT_VIEW_ANDROID.svg" },
    { QT_TRANSLATE_NOOP("QObject", "Windows"), "Windows License", ":/IDI_ICON_FILESET_VIEW_WIN" },
    { QT_TRANSLATE_NOOP("QObject", "Multi OS"), "Multi OS License", ":/IDI_ICON_FILESET_VIEW_EMPTY" },
    { QT_TRANSLATE_NOOP("QObject", "iOS (VPP)"), "iOS License (VPP)", ":/IDI_ICON_FILESET_VIEW_MOBILE" },
    { QT_TRANSLATE_NOOP("QObject", "macOS (VPP)"), "macOS License (VPP)", ":/IDI_ICON_FILESET_VIEW_MAC" },
    { QT_TRANSLATE_NOOP("QObject", "Book (VPP)"), "Book License (VPP)", ":/IDI_ICON_FILESET_VIEW_IBOOK" },
    { QT_TRANSLATE_NOOP("QObject", "ChromeOS"), "Chromebook License", ":/IDI_ICON_CLIENT_VIEW_CHROMEBOOK.svg" },
    { QT_TRANSLATE_NOOP("QObject", "Universal Apple (VPP)"), "Universal Apple License (VPP)",
      ":/IDI_ICON_CLIENT_GENERIC.svg" },
} };

const PlatformText& platformText(int platform)
{
    return kPlatforms[std::size_t(std::clamp(platform, 0, int(kPlatforms.size()) - 1))];
}

void collectComponents(const ExpressionOrExpressionList& node, std::unordered_set<QString>& names)
{
    if (node.kind == ExpressionOrExpressionList::KindExpression) {
        names.insert(node.expression.component);
        return;
    }
    for (const ExpressionOrExpressionList& element : node.list.expressions)
        collectComponents(element, names);
}

} // namespace

QString LicenseFilesetInfo::getFilesetName() const
{
    return m_map.value(QStringLiteral("fileset_name")).toString();
}

quint32 LicenseFilesetInfo::getFilesetId() const
{
    return m_map.value(QStringLiteral("fileset_id")).toUInt();
}

std::optional<qint64> LicenseFilesetInfo::getReservedCount() const
{
    const QVariant value = m_map.value(QStringLiteral("reserved_count"));
    if (isVariantNull(value))
        return std::nullopt;
    return value.toLongLong();
}

qint64 LicenseFilesetInfo::getUsedCount() const
{
    return m_map.value(QStringLiteral("used_count")).toLongLong();
}

qint64 LicenseFilesetInfo::getShortageCount() const
{
    return m_map.value(QStringLiteral("shortage_count")).toLongLong();
}

Query LicenseDefinition::getQuery() const
{
    return Query::fromVariant(BVILicenseDefinition::getQuery());
}

std::unordered_set<QString> LicenseDefinition::components() const
{
    std::unordered_set<QString> names;
    collectComponents(getQuery().criteria, names);
    return names;
}

bool LicenseDefinition::isFilesetDefinition() const
{
    const ExpressionOrExpressionList criteria = getQuery().criteria;
    return criteria.kind == ExpressionOrExpressionList::KindExpression
        && criteria.expression.component == QLatin1String("Fileset");
}

qint64 LicenseDefinition::purchasedCount() const
{
    // A null count is no count: the orders tell.
    if (contains(InventoryJsonKeys::kPOCount) && !isVariantNull(value(InventoryJsonKeys::kPOCount)))
        return value(InventoryJsonKeys::kPOCount).toLongLong();
    const QDate today = BV::Clock::current().now().toLocalTime().date();
    qint64 sum = 0;
    for (const BVILicensePurchaseOrder& order : getLicense_purchase_orders()) {
        const QDate expires = order.getExpiration_date();
        if (expires.isValid() && expires <= today)
            continue;
        sum += order.getCount();
    }
    return sum;
}

qint64 LicenseDefinition::installedCount() const
{
    return value(InventoryJsonKeys::kQueryCount).toLongLong();
}

int LicenseDefinition::complianceStatus(bool flagged) const
{
    const JsonObjectList<LicenseFilesetInfo> filesets = getFilesets();
    if (std::any_of(filesets.cbegin(), filesets.cend(),
                    [](const LicenseFilesetInfo& fileset) { return fileset.getShortageCount() != 0; }))
        return FilesetShortage;
    const qint64 installed = installedCount();
    const qint64 purchased = purchasedCount();
    if (installed > purchased)
        return OverLimit;
    if (flagged)
        return Flagged;
    if (purchased - installed <= getWatermark())
        return NearLimit;
    return Compliant;
}

QString LicenseDefinition::complianceIconName(bool flagged) const
{
    switch (complianceStatus(flagged)) {
    case Compliant:
        return iconNameOk;
    case OverLimit:
        return iconNameError;
    default:
        return iconNameWarning;
    }
}

bool LicenseDefinition::isDateValid() const
{
    const JsonObjectList<BVILicensePurchaseOrder> orders = getLicense_purchase_orders();
    return std::none_of(orders.cbegin(), orders.cend(), [](const BVILicensePurchaseOrder& order) {
        const QDate bought = order.getPurchase_date();
        const QDate expires = order.getExpiration_date();
        return bought.isValid() && expires.isValid() && bought >= expires;
    });
}

JsonObjectList<LicenseFilesetInfo> LicenseDefinition::getFilesets() const
{
    return JsonObjectList<LicenseFilesetInfo>::fromVariant(value(InventoryJsonKeys::kFilesets).toList());
}

void LicenseDefinition::getOSListFromExpression(const ExpressionOrExpressionList& criteria, QStringList& osList,
                                                ExpressionOrExpressionList& rest)
{
    if (criteria.kind != ExpressionOrExpressionList::KindList || criteria.list.expressions.size() != 2)
        return;
    const ExpressionOrExpressionList& inner = criteria.list.expressions[1];
    if (inner.kind != ExpressionOrExpressionList::KindList)
        return;
    for (const ExpressionOrExpressionList& element : inner.list.expressions) {
        if (element.kind == ExpressionOrExpressionList::KindExpression
            && element.expression.component == QLatin1String("OperatingSystem"))
            osList.append(element.expression.qualifier.toString());
    }
    if (!osList.isEmpty())
        rest = criteria.list.expressions[0];
}

int LicenseDefinition::platform() const
{
    const QString named = value(QStringLiteral("platform")).toString();
    if (named == QLatin1String("Universal"))
        return PlatformUniversalVpp;
    if (named == QLatin1String("Book"))
        return PlatformBookVpp;
    if (named == QLatin1String("OSX"))
        return PlatformMacOSVpp;
    if (named == QLatin1String("iOS"))
        return PlatformIOSVpp;
    if (!ComponentFieldTypeOperators::isListBuilt())
        return PlatformMultiOS;
    QStringList systems;
    ExpressionOrExpressionList rest;
    getOSListFromExpression(getQuery().criteria, systems, rest);
    if (systems.size() != 1)
        return PlatformMultiOS;
    if (systems[0] == QLatin1String("OSX"))
        return PlatformMacOS;
    if (systems[0] == QLatin1String("AND"))
        return PlatformAndroid;
    if (systems[0] == QLatin1String("CHR"))
        return PlatformChromeOS;
    return PlatformWindows;
}

QString LicenseDefinition::platformName() const
{
    const PlatformText& text = platformText(platform());
    return QObject::staticMetaObject.tr(text.source, text.disambiguation);
}

QString LicenseDefinition::platformIconName() const
{
    return QString::fromLatin1(platformText(platform()).icon);
}

QString LicenseDefinition::iTunesId() const
{
    return value(QStringLiteral("adam_id")).toString();
}

QString LicenseDefinition::pricingParam() const
{
    return value(QStringLiteral("pricing_param"), 0).toString();
}

QString LicenseDefinition::tokenName() const
{
    return value(QStringLiteral("token_name")).toString();
}

int LicenseDefinition::vppTokenId() const
{
    return value(QStringLiteral("organization_id"), 0).toInt();
}
