#pragma once

// Whether an iCalendar text of allowed time windows allows an action now.

#include <QDateTime>

#include <string>

namespace LibICal {
class VComponent;
} // namespace LibICal

namespace BV {

class IcalUtilities {
public:
    IcalUtilities() = delete;

    // True for an empty text, a text that is not iCalendar, or one of whose events runs now
    // (the clock's local time, or its UTC time with utc).
    static bool isScheduleAllowed(const std::string& text, bool utc);

    // True when one of the VEVENTs directly inside the calendar runs at now.
    static bool calendarHasRunningEvent(LibICal::VComponent& calendar, const QDateTime& now);

    // True when an occurrence of the event covers now: DTSTART with the first RRULE, RDATE and
    // EXDATE; each from its start up to its DTEND, exclusive (all-day ones over their dates).
    // Zoned times are the instants they name, recurring in their zone; floating and all-day
    // times follow the local clock. False for a null event or one without DTSTART or DTEND.
    static bool eventIsRunning(LibICal::VComponent* event, const QDateTime& now);
};

} // namespace BV
