#include "records/ScheduleData.h"

ScheduleData::ScheduleData(const QString& minute, const QString& hour, const QString& day,
                           const QString& dayOfWeek, const QString& month, const QString& year)
{
    // Registered once; later constructions find it done.
    static const int typeId = qRegisterMetaType<ScheduleData>("ScheduleData");
    Q_UNUSED(typeId);

    setMinute(minute);
    setHour(hour);
    setDay(day);
    setDayOfWeek(dayOfWeek);
    setMonth(month);
    setYear(year);
}

ScheduleData ScheduleData::fromVariant(const QVariantMap& map)
{
    ScheduleData schedule;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        schedule.m_fields.insert(it.key(), it.value());
    return schedule;
}

QString ScheduleData::text(const QString& key) const
{
    const auto it = m_fields.constFind(key);
    return it == m_fields.cend() ? kAny : it.value().toString();
}

void ScheduleData::setText(const QString& key, const QString& value)
{
    m_fields.insert(key, value.isEmpty() ? kAny : value);
}

QString ScheduleData::minute() const { return text(kMinute); }
QString ScheduleData::hour() const { return text(kHour); }
QString ScheduleData::day() const { return text(kDay); }
QString ScheduleData::dayOfWeek() const { return text(kDayOfWeek); }
QString ScheduleData::month() const { return text(kMonth); }
QString ScheduleData::year() const { return text(kYear); }

void ScheduleData::setMinute(const QString& value) { setText(kMinute, value); }
void ScheduleData::setHour(const QString& value) { setText(kHour, value); }
void ScheduleData::setDay(const QString& value) { setText(kDay, value); }
void ScheduleData::setDayOfWeek(const QString& value) { setText(kDayOfWeek, value); }
void ScheduleData::setMonth(const QString& value) { setText(kMonth, value); }
void ScheduleData::setYear(const QString& value) { setText(kYear, value); }
