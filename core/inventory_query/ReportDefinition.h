#pragma once

// An inventory report definition with a typed schedule, and the display attributes of a report
// (translations and sort). Attributes are read from a definition's getAttributes() and written
// back with setAttributes(attributes.toVariant()).

#include "records/BVIReportDefinition.h"
#include "records/ScheduleData.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

class ReportDefinition : public BVIReportDefinition {
public:
    ReportDefinition() = default;
    explicit ReportDefinition(const BVIReportDefinition& record);

    static ReportDefinition fromVariant(const QVariantMap& map);

    void setSchedule(const ScheduleData& schedule);
    // "*" in every part the record's schedule does not give, all of them without a schedule.
    ScheduleData getSchedule() const;
};

class ReportAttributes {
public:
    ReportAttributes() = default;
    explicit ReportAttributes(const QVariantMap& attributes);

    const QVariantMap& toVariant() const { return m_attributes; }

    void setTranslations(const QMap<QString, QString>& translations);
    QMap<QString, QString> translations() const;

    // An empty column removes the sort column.
    void setSortColum(const QString& column);
    QString sortColumn() const;

    void setSortOrderAsc(bool ascending);
    // Ascending unless the order is given and is not exactly "asc".
    bool sortOrderAsc() const;

private:
    QVariantMap m_attributes;
};
