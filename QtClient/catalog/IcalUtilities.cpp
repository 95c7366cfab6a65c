#include "QtClient/catalog/IcalUtilities.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <libical/ical.h>
#include <libical/icptrholder_cxx.h>
#include <libical/vcomponent_cxx.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <vector>

namespace BV {

namespace {

using ComponentHolder = ICPointerHolder<LibICal::VComponent>;

// Occurrences the rules of one text may take to reach now, all events together. A rule from
// the server that recurs every second would otherwise hold the processing tick for hours.
constexpr int kMaximumOccurrences = 1000000;

// A walk moved near now starts this much earlier than the first occurrence that can still run:
// more than any change of a zone's offset.
constexpr qint64 kJumpMargin = 3 * 3600;

struct RecurrenceIteratorFree {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

// A time property's value with the zone its TZID names: a VTIMEZONE of the text, else the
// system's zone of that name. UTC, floating and date values stay as they are.
icaltimetype withZone(icalproperty* property, icaltimetype time, icalcomponent* event)
{
    if (icaltime_is_null_time(time) || icaltime_is_utc(time) || icaltime_is_date(time))
        return time;
    icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    const char* tzid = parameter ? icalparameter_get_tzid(parameter) : nullptr;
    if (!tzid)
        return time;
    icaltimezone* zone = nullptr;
    for (icalcomponent* component = event; component && !zone; component = icalcomponent_get_parent(component))
        zone = icalcomponent_get_timezone(component, tzid);
    if (!zone)
        zone = icaltimezone_get_builtin_timezone_from_tzid(tzid);
    if (!zone)
        zone = icaltimezone_get_builtin_timezone(tzid);
    time.zone = zone;
    return time;
}

icaltimetype propertyTime(icalcomponent* event, icalproperty_kind kind)
{
    icalproperty* property = icalcomponent_get_first_property(event, kind);
    if (!property)
        return icaltime_null_time();
    const icaltimetype time = kind == ICAL_DTSTART_PROPERTY ? icalproperty_get_dtstart(property)
                                                             : icalproperty_get_dtend(property);
    return withZone(property, time, event);
}

// The wall clock of a time read as UTC seconds: its fields, whatever its zone.
qint64 wallSeconds(icaltimetype time)
{
    return static_cast<qint64>(icaltime_as_timet_with_zone(time, nullptr));
}

icaltimetype fromWallSeconds(qint64 seconds, bool date, const icaltimezone* zone)
{
    icaltimetype time = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), date ? 1 : 0, nullptr);
    time.zone = zone;
    return time;
}

// One event's times on one scale: for an event in a zone (UTC included) the instants, in
// seconds since the epoch; for a floating or all-day event the local wall clock read as UTC,
// so that "09:00" means 09:00 on the machine's clock whatever its offset.
class EventScale {
public:
    EventScale(const icaltimetype& start, const QDateTime& now)
        : m_zone(icaltime_is_date(start) ? nullptr : start.zone)
    {
        m_now = m_zone ? now.toSecsSinceEpoch() : wallOf(now);
        m_nowWall = m_zone ? wallSeconds(icaltime_from_timet_with_zone(static_cast<time_t>(m_now), 0,
                                                                       const_cast<icaltimezone*>(m_zone)))
                           : m_now;
    }

    const icaltimezone* zone() const { return m_zone; }
    qint64 now() const { return m_now; }
    // Now on the wall clock of the event's zone.
    qint64 nowWall() const { return m_nowWall; }

    // A time of the event or of its rule on this scale; a floating time within a zoned event
    // is read in the event's zone.
    qint64 seconds(const icaltimetype& time) const
    {
        const icaltimezone* own = icaltime_is_date(time) ? nullptr : time.zone;
        if (m_zone)
            return icaltime_as_timet_with_zone(time, own ? own : m_zone);
        if (!own)
            return wallSeconds(time);
        return wallOf(QDateTime::fromSecsSinceEpoch(icaltime_as_timet_with_zone(time, own)).toLocalTime());
    }

private:
    static qint64 wallOf(const QDateTime& time) { return QDateTime(time.date(), time.time(), Qt::UTC).toSecsSinceEpoch(); }

    const icaltimezone* m_zone;
    qint64 m_now = 0;
    qint64 m_nowWall = 0;
};

bool hasByParts(const icalrecurrencetype& rule)
{
    const short* lists[] = { rule.by_second, rule.by_minute,   rule.by_hour,    rule.by_day,   rule.by_month_day,
                             rule.by_year_day, rule.by_week_no, rule.by_month, rule.by_set_pos };
    return std::any_of(std::begin(lists), std::end(lists),
                       [](const short* list) { return list[0] != ICAL_RECURRENCE_ARRAY_MAX; });
}

// The wall-clock length of one step of a rule whose occurrences are its start plus whole steps;
// 0 for rules whose steps vary (months, years) or that BY parts select from.
qint64 stepSeconds(const icalrecurrencetype& rule)
{
    if (hasByParts(rule))
        return 0;
    const qint64 interval = std::max<qint64>(1, rule.interval);
    switch (rule.freq) {
    case ICAL_SECONDLY_RECURRENCE:
        return interval;
    case ICAL_MINUTELY_RECURRENCE:
        return 60 * interval;
    case ICAL_HOURLY_RECURRENCE:
        return 3600 * interval;
    case ICAL_DAILY_RECURRENCE:
        return 86400 * interval;
    case ICAL_WEEKLY_RECURRENCE:
        return 7 * 86400 * interval;
    default:
        return 0;
    }
}

// The occurrences of one event, walked in order, and whether one of them covers now.
class EventWalk {
public:
    EventWalk(icalcomponent* event, const icaltimetype& start, qint64 duration, const QDateTime& now)
        : m_event(event), m_start(start), m_duration(duration), m_scale(start, now)
    {
        for (icalproperty* exdate = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); exdate;
             exdate = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
            m_excluded.push_back(withZone(exdate, icalproperty_get_exdate(exdate), event));
    }

    // Running now: DTSTART or an occurrence of the first RRULE or an RDATE that EXDATE leaves.
    bool running(int& budget)
    {
        for (icalproperty* rdate = icalcomponent_get_first_property(m_event, ICAL_RDATE_PROPERTY); rdate;
             rdate = icalcomponent_get_next_property(m_event, ICAL_RDATE_PROPERTY)) {
            const icaldatetimeperiodtype value = icalproperty_get_rdate(rdate);
            if (!icaltime_is_null_time(value.period.start)) {
                const icaltimetype begin = withZone(rdate, value.period.start, m_event);
                const qint64 from = m_scale.seconds(begin);
                const qint64 to = icaltime_is_null_time(value.period.end)
                    ? from + icaldurationtype_as_int(value.period.duration)
                    : m_scale.seconds(withZone(rdate, value.period.end, m_event));
                if (!isExcluded(begin) && covers(from, to))
                    return true;
            } else if (occurrenceRuns(withZone(rdate, value.time, m_event))) {
                return true;
            }
        }
        icalproperty* ruleProperty = icalcomponent_get_first_property(m_event, ICAL_RRULE_PROPERTY);
        if (!ruleProperty)
            return occurrenceRuns(m_start);
        return ruleRuns(icalproperty_get_rrule(ruleProperty), budget);
    }

    bool exhausted = false;

private:
    bool covers(qint64 from, qint64 to) const { return from <= m_scale.now() && m_scale.now() < to; }

    bool isExcluded(const icaltimetype& occurrence) const
    {
        const qint64 at = m_scale.seconds(occurrence);
        return std::any_of(m_excluded.cbegin(), m_excluded.cend(), [&](const icaltimetype& excluded) {
            if (icaltime_is_date(excluded))
                return excluded.year == occurrence.year && excluded.month == occurrence.month
                    && excluded.day == occurrence.day;
            return m_scale.seconds(excluded) == at;
        });
    }

    bool occurrenceRuns(const icaltimetype& occurrence) const
    {
        const qint64 from = m_scale.seconds(occurrence);
        return !isExcluded(occurrence) && covers(from, from + m_duration);
    }

    bool ruleRuns(icalrecurrencetype rule, int& budget)
    {
        // UNTIL is a UTC time (or a date) whatever the zone of DTSTART; it is applied here.
        const icaltimetype until = rule.until;
        rule.until = icaltime_null_time();
        const bool hasUntil = !icaltime_is_null_time(until);
        const qint64 untilSeconds = !hasUntil ? 0
            : icaltime_is_date(until) && !icaltime_is_date(m_start) ? m_scale.seconds(until) + 86399
                                                                    : m_scale.seconds(until);

        // Rules made of whole steps start their walk at the last occurrence that ends well
        // before now, counting what is skipped against COUNT.
        icaltimetype origin = m_start;
        const qint64 step = stepSeconds(rule);
        if (step > 0) {
            const qint64 elapsed = m_scale.nowWall() - wallSeconds(m_start) - std::max<qint64>(m_duration, 0) - kJumpMargin;
            const qint64 steps = elapsed > 0 ? elapsed / step : 0;
            if (steps > 0) {
                if (rule.count > 0 && steps >= rule.count)
                    return false;
                if (rule.count > 0)
                    rule.count -= static_cast<int>(steps);
                origin = fromWallSeconds(wallSeconds(m_start) + steps * step, icaltime_is_date(m_start), m_start.zone);
            }
        }

        const std::unique_ptr<icalrecur_iterator, RecurrenceIteratorFree> iterator(icalrecur_iterator_new(rule, origin));
        if (!iterator)
            return false;
        for (; budget > 0; --budget) {
            icaltimetype occurrence = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(occurrence))
                return false;
            occurrence.zone = m_start.zone;
            const qint64 from = m_scale.seconds(occurrence);
            if (from > m_scale.now() || (hasUntil && from > untilSeconds))
                return false;
            if (!isExcluded(occurrence) && covers(from, from + m_duration))
                return true;
        }
        exhausted = true;
        return false;
    }

    icalcomponent* m_event;
    icaltimetype m_start;
    qint64 m_duration;
    EventScale m_scale;
    std::vector<icaltimetype> m_excluded;
};

bool eventRunsNow(LibICal::VComponent* wrapper, const QDateTime& now, int& budget)
{
    if (!wrapper)
        return false;
    icalcomponent* event = *wrapper;
    const icaltimetype start = propertyTime(event, ICAL_DTSTART_PROPERTY);
    const icaltimetype end = propertyTime(event, ICAL_DTEND_PROPERTY);
    if (icaltime_is_null_time(start) || icaltime_is_null_time(end))
        return false;
    // DTEND is exclusive: an all-day event of one day ends at the next midnight.
    const EventScale scale(start, now);
    EventWalk walk(event, start, scale.seconds(end) - scale.seconds(start), now);
    const bool running = walk.running(budget);
    if (walk.exhausted)
        DLOG(WARN, "[%1] the recurrence rule takes more than %2 occurrences to reach now; the event counts as not running",
             "eventIsRunning", kMaximumOccurrences);
    return running;
}

} // namespace

bool IcalUtilities::isScheduleAllowed(const std::string& text, bool utc)
{
    if (text.empty())
        return true;
    const QDateTime local = Clock::current().now();
    const QDateTime now = utc ? local.toUTC() : local;
    try {
        LibICal::VComponent calendar;
        calendar.new_from_string(text);
        if (!calendar.is_valid())
            return true;
        return calendarHasRunningEvent(calendar, now);
    } catch (...) {
        // The binding throws libical's error code when nothing could be parsed.
        return true;
    }
}

bool IcalUtilities::calendarHasRunningEvent(LibICal::VComponent& calendar, const QDateTime& now)
{
    int budget = kMaximumOccurrences;
    for (ComponentHolder event = calendar.get_first_component(ICAL_VEVENT_COMPONENT); event != nullptr;
         event = calendar.get_next_component(ICAL_VEVENT_COMPONENT)) {
        if (eventRunsNow(event, now, budget))
            return true;
    }
    return false;
}

bool IcalUtilities::eventIsRunning(LibICal::VComponent* event, const QDateTime& now)
{
    int budget = kMaximumOccurrences;
    return eventRunsNow(event, now, budget);
}

} // namespace BV
