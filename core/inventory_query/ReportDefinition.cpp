#include "core/inventory_query/ReportDefinition.h"

#include <QVariant>

namespace {

const QString kTranslations = QStringLiteral("translations");
const QString kSortColumn = QStringLiteral("sort_column");
const QString kSortOrder = QStringLiteral("sort_order");
const QString kAscending = QStringLiteral("asc");
const QString kDescending = QStringLiteral("desc");

} // namespace

ReportDefinition::ReportDefinition(const BVIReportDefinition& record)
    : BVIReportDefinition(record)
{
}

ReportDefinition ReportDefinition::fromVariant(const QVariantMap& map)
{
    return ReportDefinition(BVIReportDefinition::fromVariant(map));
}

void ReportDefinition::setSchedule(const ScheduleData& schedule)
{
    BVIReportDefinition::setSchedule(schedule.fieldMap());
}

ScheduleData ReportDefinition::getSchedule() const
{
    return ScheduleData::fromVariant(BVIReportDefinition::getSchedule());
}

ReportAttributes::ReportAttributes(const QVariantMap& attributes)
    : m_attributes(attributes)
{
}

void ReportAttributes::setTranslations(const QMap<QString, QString>& translations)
{
    QVariantMap stored;
    for (auto translation = translations.cbegin(); translation != translations.cend(); ++translation)
        stored.insert(translation.key(), translation.value());
    m_attributes.insert(kTranslations, stored);
}

QMap<QString, QString> ReportAttributes::translations() const
{
    QMap<QString, QString> translations;
    const QVariantMap stored = m_attributes.value(kTranslations).toMap();
    for (auto translation = stored.cbegin(); translation != stored.cend(); ++translation)
        translations.insert(translation.key(), translation.value().toString());
    return translations;
}

void ReportAttributes::setSortColum(const QString& column)
{
    if (column.isEmpty())
        m_attributes.remove(kSortColumn);
    else
        m_attributes.insert(kSortColumn, column);
}

QString ReportAttributes::sortColumn() const
{
    return m_attributes.value(kSortColumn).toString();
}

void ReportAttributes::setSortOrderAsc(bool ascending)
{
    m_attributes.insert(kSortOrder, ascending ? kAscending : kDescending);
}

bool ReportAttributes::sortOrderAsc() const
{
    return m_attributes.value(kSortOrder, kAscending).toString() == kAscending;
}
