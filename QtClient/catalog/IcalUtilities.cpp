#include "QtClient/catalog/IcalUtilities.h"

#include "core/foundation/Clock.h"
#include "core/foundation/DLog.h"

#include <libical/icalproperty_cxx.h>
#include <libical/icptrholder_cxx.h>
#include <libical/vcomponent_cxx.h>

#include <memory>

namespace BV {

namespace {

using PropertyHolder = ICPointerHolder<LibICal::ICalProperty>;
using ComponentHolder = ICPointerHolder<LibICal::VComponent>;

// Occurrences a rule may take to reach now. A rule from the server that recurs every second
// since long ago would otherwise hold the processing tick for hours.
constexpr int kMaximumOccurrences = 1000000;

struct RecurrenceIteratorFree {
    void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
};

bool hasTimeZone(const icaltimetype& time)
{
    return icaltime_is_utc(time) || icaltime_get_timezone(time) != nullptr;
}

QDate dateOf(const icaltimetype& time)
{
    return QDate(time.year, time.month, time.day);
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
    for (ComponentHolder event = calendar.get_first_component(ICAL_VEVENT_COMPONENT); event != nullptr;
         event = calendar.get_next_component(ICAL_VEVENT_COMPONENT)) {
        if (eventIsRunning(event, now))
            return true;
    }
    return false;
}

bool IcalUtilities::eventIsRunning(LibICal::VComponent* event, const QDateTime& now)
{
    if (!event)
        return false;
    PropertyHolder startProperty = event->get_first_property(ICAL_DTSTART_PROPERTY);
    PropertyHolder endProperty = event->get_first_property(ICAL_DTEND_PROPERTY);
    if (startProperty == nullptr || endProperty == nullptr)
        return false;
    const icaltimetype start = startProperty->get_dtstart();
    const icaltimetype end = endProperty->get_dtend();
    const icaldurationtype duration = icaltime_subtract(end, start);

    // Floating and date-only times mean the local wall clock; libical reads them as UTC.
    const QDateTime adjusted = hasTimeZone(start) ? now.toUTC() : QDateTime(now.date(), now.time(), Qt::UTC);
    const qint64 nowSeconds = adjusted.toSecsSinceEpoch();

    PropertyHolder ruleProperty = event->get_first_property(ICAL_RRULE_PROPERTY);
    if (ruleProperty != nullptr) {
        const std::unique_ptr<icalrecur_iterator, RecurrenceIteratorFree> iterator(
            icalrecur_iterator_new(ruleProperty->get_rrule(), start));
        if (!iterator)
            return false;
        for (int count = 0; count < kMaximumOccurrences; ++count) {
            const icaltimetype occurrence = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(occurrence))
                return false;
            if (icaltime_is_date(occurrence)) {
                const QDate date = dateOf(occurrence);
                if (date > adjusted.date())
                    return false;
                if (date == adjusted.date())
                    return true;
                continue;
            }
            const icaltime_span span = icaltime_span_new(occurrence, icaltime_add(occurrence, duration), 1);
            if (span.start > nowSeconds)
                return false;
            if (span.end >= nowSeconds)
                return true;
        }
        DLOG(WARN, "[%1] the recurrence rule takes more than %2 occurrences to reach now; the event counts as not running",
             __func__, kMaximumOccurrences);
        return false;
    }
    const icaltime_span span = icaltime_span_new(start, end, 1);
    return span.start <= nowSeconds && nowSeconds <= span.end;
}

} // namespace BV
